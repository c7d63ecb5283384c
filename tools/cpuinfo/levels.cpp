#include "levels.h"

#include "platform/processor.h"
#include "platform/processor_replay.h"
#include "velquorn/cpuinfo.h"

namespace {

enum Register { kEbx, kEcx, kEdx };

// One register's bits of one leaf (subleaf 0); all must be set.
struct CpuidBits {
  uint32_t leaf;
  Register reg;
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
  CpuidBits bits[3];  // a mask of 0 ends the list
  uint64_t xcr0;      // the state components that the operating system must enable
};
constexpr Level kLevels[] = {
    {"x86-64",
     {{1, kEdx, kFpu | kCx8 | kCmov | kMmx | kFxsr | kSse | kSse2}, {0x80000001u, kEdx, kLongMode}},
     0},
    {"x86-64-v2",
     {{1, kEcx, kSse3 | kSsse3 | kCx16 | kSse41 | kSse42 | kPopcnt},
      {0x80000001u, kEcx, kLahfSahf}},
     0},
    {"x86-64-v3",
     {{1, kEcx, kFma | kMovbe | kOsxsave | kAvx | kF16c},
      {7, kEbx, kBmi1 | kAvx2 | kBmi2},
      {0x80000001u, kEcx, kLzcnt}},
     kXmmYmm},
    {"x86-64-v4",
     {{7, kEbx, kAvx512f | kAvx512dq | kAvx512cd | kAvx512bw | kAvx512vl}},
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

// A register of a leaf at subleaf 0, or 0 when the processor's highest leaf
// of that range (CPUID.0:EAX, CPUID.80000000h:EAX) lies below it.
uint32_t leaf_register(uint32_t leaf, Register reg) {
  const uint32_t first = leaf & 0x80000000u;
  const uint32_t highest = cpuid_query(first, 0).eax;
  if (highest < leaf) return 0;
  const CpuidResult r = cpuid_query(leaf, 0);
  return reg == kEbx ? r.ebx : reg == kEcx ? r.ecx : r.edx;
}

bool has_level(const Level& level, uint64_t enabled) {
  for (const CpuidBits& b : level.bits) {
    if (b.mask != 0 && (leaf_register(b.leaf, b.reg) & b.mask) != b.mask) return false;
  }
  return (enabled & level.xcr0) == level.xcr0;
}

}  // namespace

std::vector<std::string> level_names() {
  std::vector<std::string> names;
  for (const Level& level : kLevels) names.push_back(level.name);
  return names;
}

uint64_t os_enabled_state() {
  if ((leaf_register(1, kEcx) & kOsxsave) == 0) return 0;
  uint64_t xcr0 = 0;
  if (xcr0_query(&xcr0)) return xcr0;
  if (cpuid_query(0, 0).eax < 0xD) return 0;
  const CpuidResult components = cpuid_query(0xD, 0);
  return (uint64_t{components.edx} << 32) | components.eax;
}

int x86_64_level() { return read_capabilities().level; }

Capabilities read_capabilities() {
  Capabilities here = {0, os_enabled_state()};
  while (here.level < static_cast<int>(sizeof kLevels / sizeof kLevels[0]) &&
         has_level(kLevels[here.level], here.enabled))
    ++here.level;
  return here;
}

Usable usable_feature(const std::string& name, const Capabilities& here) {
  for (int i = 0; i < static_cast<int>(sizeof kLevels / sizeof kLevels[0]); ++i) {
    if (name == kLevels[i].name) return here.level > i ? Usable::kYes : Usable::kNo;
  }
  if (cpuinfo_has_feature(name.c_str()) != 1) return Usable::kNo;
  for (const auto& f : kStateFeatures) {
    if (name == f.name && (here.enabled & f.xcr0) != f.xcr0) return Usable::kNotEnabled;
  }
  return Usable::kYes;
}
