#include "tables/levels.h"

#include "platform/processor.h"
#include "platform/processor_replay.h"
#include "velquorn/cpuinfo.h"

namespace {

// The registers that the levels read, each from subleaf 0.
enum Word { kLeaf1Edx, kLeaf1Ecx, kLeaf7Ebx, kExtendedEcx, kExtendedEdx, kWords };

// Bits of one register; all must be set.
struct CpuidBits {
  Word word;
  uint32_t mask;
};

// CPUID.1:EDX
constexpr uint32_t kFpu = 1u << 0, kCx8 = 1u << 8, kCmov = 1u << 15, kMmx = 1u << 23,
                   kFxsr = 1u << 24, kSse = 1u << 25, kSse2 = 1u << 26;
// CPUID.1:ECX
constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kFma = 1u << 12, kCx16 = 1u << 13,
                   kSse41 = 1u << 19, kSse42 = 1u << 20, kMovbe = 1u << 22, kPopcnt = 1u << 23,
                   kOsxsave = 1u << 27, kAvx = 1u << 28, kF16c = 1u << 29;
// CPUID.(EAX=7,ECX=0):EBX
constexpr uint32_t kBmi1 = 1u << 3, kAvx2 = 1u << 5, kBmi2 = 1u << 8, kAvx512f = 1u << 16,
                   kAvx512dq = 1u << 17, kAvx512cd = 1u << 28, kAvx512bw = 1u << 30,
                   kAvx512vl = 1u << 31;
// CPUID.80000001h:ECX and EDX
constexpr uint32_t kLahfSahf = 1u << 0, kLzcnt = 1u << 5, kLongMode = 1u << 29;
// XCR0: SSE (XMM) state, AVX (upper YMM) state, and AVX-512's opmask, upper
// ZMM0-15 and ZMM16-31 state.
constexpr uint64_t kXmmYmm = (1u << 1) | (1u << 2);
constexpr uint64_t kAvx512State = kXmmYmm | (1u << 5) | (1u << 6) | (1u << 7);

// The psABI's levels, lowest first; a level needs its own row and every row
// above it. The baseline leaves out two of its features that a program
// cannot see: OSFXSR (a control register) and SYSCALL, which Intel
// processors report only to 64-bit code.
struct Level {
  const char* name;
  CpuidBits bits[3];  // unused rows have a mask of 0
  uint64_t xcr0;      // the state components that the operating system must enable
};
constexpr Level kLevels[] = {
    {"x86-64",
     {{kLeaf1Edx, kFpu | kCx8 | kCmov | kMmx | kFxsr | kSse | kSse2}, {kExtendedEdx, kLongMode}},
     0},
    {"x86-64-v2",
     {{kLeaf1Ecx, kSse3 | kSsse3 | kCx16 | kSse41 | kSse42 | kPopcnt}, {kExtendedEcx, kLahfSahf}},
     0},
    {"x86-64-v3",
     {{kLeaf1Ecx, kFma | kMovbe | kOsxsave | kAvx | kF16c},
      {kLeaf7Ebx, kBmi1 | kAvx2 | kBmi2},
      {kExtendedEcx, kLzcnt}},
     kXmmYmm},
    {"x86-64-v4",
     {{kLeaf7Ebx, kAvx512f | kAvx512dq | kAvx512cd | kAvx512bw | kAvx512vl}},
     kAvx512State},
};

// The library's feature names whose instructions use the AVX or AVX-512
// registers, with the state they need.
constexpr struct {
  const char* name;
  uint64_t xcr0;
} kStateFeatures[] = {
    {"avx", kXmmYmm},  {"avx2", kXmmYmm},         {"fma", kXmmYmm},
    {"f16c", kXmmYmm}, {"avx512f", kAvx512State},
};

constexpr int kLevelCount = static_cast<int>(sizeof kLevels / sizeof kLevels[0]);

// The registers of kWords, each 0 when the processor's highest leaf of its
// range (CPUID.0:EAX, CPUID.80000000h:EAX) lies below its leaf; `highest`
// the highest basic leaf.
struct Registers {
  uint32_t word[kWords];
  uint32_t highest;
};

Registers read_registers() {
  Registers r = {};
  r.highest = cpuid_query(0, 0).eax;
  const uint32_t extended = cpuid_query(0x80000000u, 0).eax;
  if (r.highest >= 1) {
    const CpuidResult leaf1 = cpuid_query(1, 0);
    r.word[kLeaf1Edx] = leaf1.edx;
    r.word[kLeaf1Ecx] = leaf1.ecx;
  }
  if (r.highest >= 7) r.word[kLeaf7Ebx] = cpuid_query(7, 0).ebx;
  if (extended >= 0x80000001u) {
    const CpuidResult leaf = cpuid_query(0x80000001u, 0);
    r.word[kExtendedEcx] = leaf.ecx;
    r.word[kExtendedEdx] = leaf.edx;
  }
  return r;
}

// The state components that the operating system has enabled, as XCR0 holds
// them: 0 when CPUID.1:ECX bit 27 (OSXSAVE) is clear; else XCR0, or for a
// record made without it, the components that CPUID.(EAX=0Dh,ECX=0):EDX:EAX
// lists, which an operating system that sets OSXSAVE enables.
uint64_t os_enabled_state(const Registers& r) {
  if ((r.word[kLeaf1Ecx] & kOsxsave) == 0) return 0;
  uint64_t xcr0 = 0;
  if (xcr0_query(&xcr0)) return xcr0;
  if (r.highest < 0xD) return 0;
  const CpuidResult components = cpuid_query(0xD, 0);
  return (uint64_t{components.edx} << 32) | components.eax;
}

bool has_level(const Level& level, const Registers& r, uint64_t enabled) {
  for (const CpuidBits& b : level.bits) {
    if ((r.word[b.word] & b.mask) != b.mask) return false;
  }
  return (enabled & level.xcr0) == level.xcr0;
}

}  // namespace

std::vector<std::string> level_names() {
  std::vector<std::string> names;
  for (const Level& level : kLevels) names.push_back(level.name);
  return names;
}

Capabilities read_capabilities() {
  const Registers r = read_registers();
  Capabilities here = {0, os_enabled_state(r)};
  while (here.level < kLevelCount && has_level(kLevels[here.level], r, here.enabled)) ++here.level;
  return here;
}

uint64_t read_enabled_state() { return os_enabled_state(read_registers()); }

Usable usable_feature(const std::string& name, const Capabilities& here) {
  for (int i = 0; i < kLevelCount; ++i) {
    if (name == kLevels[i].name) return here.level > i ? Usable::kYes : Usable::kNo;
  }
  if (cpuinfo_has_feature(name.c_str()) != 1) return Usable::kNo;
  for (const auto& f : kStateFeatures) {
    if (name == f.name && (here.enabled & f.xcr0) != f.xcr0) return Usable::kNotEnabled;
  }
  return Usable::kYes;
}
