#include "tables/march.h"

#include <set>
#include <vector>

#include "platform/processor.h"
#include "tables/flags.h"
#include "tables/levels.h"
#include "tables/uarch.h"

namespace {

// What each word lets GCC emit (its processor_alias_table flags, with CMOV,
// CMPXCHG8B, the x87 and long mode that it enables by processor type): the
// flags of `base` and those of `more`, less those that `more` names with a
// leading '-'. Names are the flag table's (tables/flags.h), and those of
// kOwnTests below.
struct WordRow {
  const char* word;
  const char* base;  // nullptr: none
  const char* more;
};

constexpr WordRow kWords[] = {
    {"i386", nullptr, "fpu"},
    {"i486", "i386", ""},
    {"pentium", "i386", "cx8"},
    {"pentium-mmx", "pentium", "mmx"},
    {"pentiumpro", "pentium", "cmov"},
    {"pentium2", "pentium-mmx", "cmov fxsr"},
    {"pentium3", "pentium2", "sse"},
    {"pentium-m", "pentium3", "sse2"},
    {"pentium4", "pentium-m", ""},
    {"prescott", "pentium-m", "pni"},
    {"nocona", "prescott", "cx16 lm"},
    {"x86-64", "pentium-m", "lm"},
    {"core2", "nocona", "ssse3 lahf_lm"},
    {"nehalem", "core2", "sse4_1 sse4_2 popcnt"},
    {"westmere", "nehalem", "pclmulqdq"},
    {"sandybridge", "westmere", "xsave avx xsaveopt"},
    {"ivybridge", "sandybridge", "f16c rdrand fsgsbase"},
    {"haswell", "ivybridge", "fma movbe bmi1 hle avx2 bmi2 abm"},
    {"broadwell", "haswell", "rdseed adx 3dnowprefetch"},
    {"skylake", "broadwell", "aes sgx clflushopt xsavec xsaves"},
    {"skylake-avx512", "skylake", "avx512f avx512dq clwb avx512cd avx512bw avx512vl ospke"},
    {"cascadelake", "skylake-avx512", "avx512_vnni"},
    {"cooperlake", "cascadelake", "avx512_bf16"},
    {"cannonlake", "skylake",
     "avx512f avx512dq avx512ifma avx512cd sha_ni avx512bw avx512vl avx512vbmi ospke"},
    {"icelake-client", "cannonlake",
     "avx512_vbmi2 gfni vaes vpclmulqdq avx512_vnni avx512_bitalg avx512_vpopcntdq rdpid"},
    {"icelake-server", "icelake-client", "clwb pconfig wbnoinvd"},
    {"rocketlake", "broadwell",
     "aes avx512f avx512dq avx512ifma clflushopt avx512cd sha_ni avx512bw avx512vl avx512vbmi "
     "ospke avx512_vbmi2 gfni vaes vpclmulqdq avx512_vnni avx512_bitalg avx512_vpopcntdq rdpid "
     "xsavec xsaves"},
    {"tigerlake", "icelake-client", "clwb movdiri movdir64b avx512_vp2intersect kl widekl"},
    {"sapphirerapids", "icelake-server",
     "waitpkg cldemote movdiri movdir64b enqcmd uintr serialize tsxldtrk amx_bf16 avx512_fp16 "
     "amx_tile amx_int8 avx_vnni avx512_bf16 ptwrite"},
    {"alderlake", "ivybridge",
     "fma movbe aes sgx bmi1 avx2 bmi2 rdseed adx clflushopt clwb sha_ni ospke waitpkg gfni vaes "
     "vpclmulqdq rdpid movdiri movdir64b serialize pconfig avx_vnni hreset xsavec xsaves ptwrite "
     "abm 3dnowprefetch kl widekl"},
    {"arrowlake", "alderlake", "uintr cmpccxadd avx_ifma avx_vnni_int8 avx_ne_convert"},
    {"arrowlake-s", "arrowlake", "sha512 sm3 sm4 avx_vnni_int16"},
    {"pantherlake", "arrowlake-s", "-kl -widekl"},
    {"novalake", "pantherlake",
     "avx512f avx512dq avx512ifma avx512cd avx512bw avx512vl avx512vbmi avx512_vbmi2 avx512_vnni "
     "avx512_bitalg avx512_vpopcntdq avx512_fp16 avx512_bf16 movrs apx_f prefetchi avx10_1 "
     "avx10_2"},
    {"graniterapids", "sapphirerapids", "amx_fp16 prefetchi avx10_1"},
    {"graniterapids-d", "graniterapids", "amx_complex"},
    {"diamondrapids", "graniterapids-d",
     "sha512 sm3 sm4 cmpccxadd avx_ifma movrs avx_vnni_int8 avx_ne_convert avx_vnni_int16 apx_f "
     "amx_fp8 amx_tf32 amx_avx512 amx_movrs avx10_2"},
    {"bonnell", "core2", "movbe"},
    {"silvermont", "westmere", "movbe rdrand 3dnowprefetch"},
    {"goldmont", "silvermont",
     "aes xsave fsgsbase rdseed clflushopt sha_ni xsaveopt xsavec xsaves"},
    {"goldmont-plus", "goldmont", "sgx rdpid ptwrite"},
    {"tremont", "goldmont-plus", "clwb waitpkg gfni cldemote movdiri movdir64b"},
    {"sierraforest", "arrowlake", "cldemote enqcmd"},
    {"grandridge", "sierraforest", ""},
    {"clearwaterforest", "pantherlake", "cldemote enqcmd user_msr prefetchi"},
    {"geode", "pentium-mmx", "cmov 3dnowext 3dnow mmxext"},
    {"k6", "pentium-mmx", ""},
    {"k6-3", "pentium-mmx", "3dnow"},
    {"athlon", "geode", ""},
    {"athlon-4", "pentium3", "3dnowext 3dnow"},
    {"k8", "x86-64", "3dnowext 3dnow"},
    {"k8-sse3", "k8", "pni"},
    {"amdfam10", "k8-sse3", "cx16 popcnt lahf_lm abm sse4a 3dnowprefetch"},
    {"btver1", "core2", "popcnt xsave abm sse4a 3dnowprefetch"},
    {"btver2", "btver1", "pclmulqdq sse4_1 sse4_2 movbe aes avx f16c bmi1 xsaveopt"},
    {"bdver1", "btver1", "pclmulqdq sse4_1 sse4_2 aes avx xop lwp fma4"},
    {"bdver2", "bdver1", "fma f16c bmi1 tbm"},
    {"bdver3", "bdver2", "fsgsbase xsaveopt"},
    {"bdver4", "bdver3", "movbe rdrand avx2 bmi2 mwaitx"},
    {"znver1", "btver2",
     "fma rdrand fsgsbase avx2 bmi2 rdseed adx clflushopt sha_ni xsavec xsaves mwaitx clzero"},
    {"znver2", "znver1", "clwb rdpid wbnoinvd"},
    {"znver3", "znver2", "ospke vaes vpclmulqdq"},
    {"znver4", "znver3",
     "avx512f avx512dq avx512ifma avx512cd avx512bw avx512vl avx512vbmi avx512_vbmi2 gfni "
     "avx512_vnni avx512_bitalg avx512_vpopcntdq avx512_bf16"},
    {"znver5", "znver4", "movdiri movdir64b avx512_vp2intersect avx_vnni prefetchi"},
    {"znver6", "znver5", "avx512_fp16 avx_ifma avx_vnni_int8 avx_ne_convert avx512_bmm"},
    {"lujiazui", "silvermont", "aes xsave fsgsbase bmi1 bmi2 rdseed adx xsaveopt abm"},
    {"yongfeng", "lujiazui", "fma avx f16c avx2 sha_ni"},
    {"shijidadao", "yongfeng", ""},
};

// Extensions that a compiler emits only through their intrinsics, and that
// firmware, microcode, the operating system or a hypervisor commonly leaves
// off on processors that have them (cldemote runs as a no-op where absent):
// a word does not need them.
constexpr const char kIntrinsicsOnly[] =
    "hle tsxldtrk sgx ospke kl widekl pconfig mwaitx wbnoinvd cldemote ptwrite uintr xsave "
    "xsaveopt xsavec xsaves lwp waitpkg enqcmd hreset";

// One rung of GCC's detection: the first row whose family (kAnyFamily: any),
// model list (as tables/uarch.h reads it) and test hold gives the word. A
// test is names separated by spaces, each present, or absent after '!';
// an empty test always holds.
struct Pick {
  int family;
  const char* models;
  const char* test;
  const char* word;
};

constexpr int kAnyFamily = -1;

// Intel, by family and model.
constexpr Pick kIntelModels[] = {
    {0x4, "*", "", "i486"},
    {0x5, "*", "mmx", "pentium-mmx"},
    {0x5, "*", "", "pentium"},
    {0xF, "*", "pni lm", "nocona"},
    {0xF, "*", "pni", "prescott"},
    {0xF, "*", "", "pentium4"},
    {0x6, "1C 26", "", "bonnell"},
    {0x6, "37 4A 4C 4D 5A 5D 75", "", "silvermont"},
    {0x6, "5C 5F", "", "goldmont"},
    {0x6, "7A", "", "goldmont-plus"},
    {0x6, "86 96 9C", "", "tremont"},
    {0x6, "F 17 1D", "", "core2"},
    {0x6, "1A 1E 1F 2E", "", "nehalem"},
    {0x6, "25 2C 2F", "", "westmere"},
    {0x6, "2A 2D", "", "sandybridge"},
    {0x6, "3A 3E", "", "ivybridge"},
    {0x6, "3C 3F 45 46", "", "haswell"},
    {0x6, "3D 47 4F 56", "", "broadwell"},
    {0x6, "4E 5E 8E 9E A5 A6", "", "skylake"},
    {0x6, "55", "avx512_bf16", "cooperlake"},
    {0x6, "55", "avx512_vnni", "cascadelake"},
    {0x6, "55", "", "skylake-avx512"},
    {0x6, "66", "", "cannonlake"},
    {0x6, "7D 7E 9D", "", "icelake-client"},
    {0x6, "6A 6C", "", "icelake-server"},
    {0x6, "A7", "", "rocketlake"},
    {0x6, "8C 8D", "", "tigerlake"},
    {0x6, "97 9A AA AC B7 BA BE BF", "", "alderlake"},
    {0x6, "8F CF", "", "sapphirerapids"},
    {0x6, "AD", "", "graniterapids"},
    {0x6, "AE", "", "graniterapids-d"},
    {0x6, "AF", "", "sierraforest"},
    {0x6, "B6", "", "grandridge"},
    {0x6, "DD", "", "clearwaterforest"},
    {0x6, "B5 C5", "", "arrowlake"},
    {0x6, "BD C6", "", "arrowlake-s"},
    {0x6, "CC D5", "", "pantherlake"},
    {0x12, "1 3", "", "novalake"},
    {0x13, "1", "", "diamondrapids"},
};

// Intel family 6, 12h or 13h with a model that kIntelModels does not list.
constexpr Pick kIntelFeatures[] = {
    {kAnyFamily, "*", "avx512f amx_fp8", "diamondrapids"},
    {kAnyFamily, "*", "avx512f avx10_version_2", "novalake"},
    {kAnyFamily, "*", "avx512f amx_complex", "graniterapids-d"},
    {kAnyFamily, "*", "avx512f amx_fp16", "graniterapids"},
    {kAnyFamily, "*", "avx512f avx512_vp2intersect", "tigerlake"},
    {kAnyFamily, "*", "avx512f tsxldtrk", "sapphirerapids"},
    {kAnyFamily, "*", "avx512f avx512_bf16", "cooperlake"},
    {kAnyFamily, "*", "avx512f wbnoinvd", "icelake-server"},
    {kAnyFamily, "*", "avx512f avx512_bitalg", "icelake-client"},
    {kAnyFamily, "*", "avx512f avx512vbmi", "cannonlake"},
    {kAnyFamily, "*", "avx512f avx512vl", "skylake-avx512"},
    // Without AVX512VL GCC stops with an error that offers broadwell.
    {kAnyFamily, "*", "avx512f", "broadwell"},
    {kAnyFamily, "*", "avx user_msr", "clearwaterforest"},
    {kAnyFamily, "*", "avx sm3 kl", "arrowlake-s"},
    {kAnyFamily, "*", "avx sm3", "pantherlake"},
    {kAnyFamily, "*", "avx cldemote", "sierraforest"},
    {kAnyFamily, "*", "avx avx_vnni_int8", "arrowlake"},
    {kAnyFamily, "*", "avx serialize", "alderlake"},
    {kAnyFamily, "*", "avx clflushopt", "skylake"},
    {kAnyFamily, "*", "avx adx", "broadwell"},
    {kAnyFamily, "*", "avx avx2", "haswell"},
    {kAnyFamily, "*", "avx", "sandybridge"},
    {kAnyFamily, "*", "sse4_2 gfni", "tremont"},
    {kAnyFamily, "*", "sse4_2 sgx", "goldmont-plus"},
    {kAnyFamily, "*", "sse4_2 xsave", "goldmont"},
    {kAnyFamily, "*", "sse4_2 movbe", "silvermont"},
    {kAnyFamily, "*", "sse4_2", "nehalem"},
    {kAnyFamily, "*", "ssse3 movbe", "bonnell"},
    {kAnyFamily, "*", "ssse3", "core2"},
    {kAnyFamily, "*", "lm", "x86-64"},
    {kAnyFamily, "*", "pni", "pentium-m"},
    {kAnyFamily, "*", "sse2", "pentium-m"},
    {kAnyFamily, "*", "sse", "pentium3"},
    {kAnyFamily, "*", "mmx", "pentium2"},
    {kAnyFamily, "*", "", "pentiumpro"},
};

// AMD, by features only.
constexpr Pick kAmd[] = {
    {kAnyFamily, "*", "brand_geod", "geode"},
    {0x16, "*", "movbe", "btver2"},
    {kAnyFamily, "*", "avx512_bmm", "znver6"},
    {kAnyFamily, "*", "avx512_vp2intersect", "znver5"},
    {kAnyFamily, "*", "avx512f", "znver4"},
    {kAnyFamily, "*", "vaes", "znver3"},
    {kAnyFamily, "*", "clwb", "znver2"},
    {kAnyFamily, "*", "clzero", "znver1"},
    {kAnyFamily, "*", "avx2", "bdver4"},
    {kAnyFamily, "*", "xsaveopt", "bdver3"},
    {kAnyFamily, "*", "bmi1", "bdver2"},
    {kAnyFamily, "*", "xop", "bdver1"},
    {kAnyFamily, "*", "sse4a ssse3", "btver1"},
    {kAnyFamily, "*", "sse4a", "amdfam10"},
    {kAnyFamily, "*", "sse2 pni", "k8-sse3"},
    {kAnyFamily, "*", "lm pni", "k8-sse3"},
    {kAnyFamily, "*", "sse2", "k8"},
    {kAnyFamily, "*", "lm", "k8"},
    {0x6, "*", "3dnowext sse", "athlon-4"},
    {0x6, "*", "3dnowext", "athlon"},
    {kAnyFamily, "*", "mmx 3dnow", "k6-3"},
    {kAnyFamily, "*", "mmx", "k6"},
    {kAnyFamily, "*", "", "pentium"},
};

// Zhaoxin, by family and model.
constexpr Pick kZhaoxin[] = {
    {0x7, "6B-FF", "", "shijidadao"},
    {0x7, "5B", "", "yongfeng"},
    {0x7, "3B", "", "lujiazui"},
};

// Any other vendor, and the families and models above that no row lists.
constexpr Pick kGeneric[] = {
    {kAnyFamily, "*", "ssse3", "core2"},     {kAnyFamily, "*", "pni lm", "nocona"},
    {kAnyFamily, "*", "pni", "prescott"},    {kAnyFamily, "*", "lm", "x86-64"},
    {kAnyFamily, "*", "sse2", "pentium4"},   {kAnyFamily, "*", "cmov", "pentiumpro"},
    {kAnyFamily, "*", "mmx", "pentium-mmx"}, {kAnyFamily, "*", "cx8", "pentium"},
    {kAnyFamily, "*", "", "i386"},
};

// What a processor without the x86-64 baseline can run.
constexpr Pick kWithoutLongMode[] = {
    {kAnyFamily, "*", "fpu cx8 cmov", "i686"},
    {kAnyFamily, "*", "fpu cx8", "i586"},
    {kAnyFamily, "*", "fpu", "i486"},
    {kAnyFamily, "*", "", "i386"},
};

// What the tests read, once.
struct Processor {
  Flags flags;
  uint64_t enabled;  // the state components that the operating system has enabled
  CpuSignature signature;
  int family, model;  // as GCC computes them for the vendor
};

// XCR0: SSE and AVX state, and AVX-512's opmask and upper ZMM registers.
constexpr uint64_t kAvx512State = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);

// A basic or extended leaf at subleaf 0, zeros above its range's highest leaf.
CpuidResult leaf(const Processor& p, uint32_t number) {
  const uint32_t highest =
      number >= 0x80000000u ? p.signature.highest_extended : p.signature.highest;
  return number <= highest ? cpuid_query(number, 0) : CpuidResult{0, 0, 0, 0};
}

bool bit(uint32_t word, int n) { return ((word >> n) & 1) != 0; }

// Tests that the flag table does not answer, or answers only in part.
constexpr struct {
  const char* name;
  bool (*holds)(const Processor& p);
} kOwnTests[] = {
    // Key Locker: CPUID.(EAX=7,ECX=0):ECX bit 23 and CPUID.19h:EBX bit 0 (AESKLE).
    {"kl", [](const Processor& p) { return bit(leaf(p, 7).ecx, 23) && bit(leaf(p, 0x19).ebx, 0); }},
    // Wide Key Locker: CPUID.19h:EBX bit 2, with bit 0.
    {"widekl",
     [](const Processor& p) { return bit(leaf(p, 0x19).ebx, 2) && bit(leaf(p, 0x19).ebx, 0); }},
    // CPUID.21h:EAX bit 23, with the AVX-512 state.
    {"avx512_bmm",
     [](const Processor& p) {
       return bit(leaf(p, 0x21).eax, 23) && (p.enabled & kAvx512State) == kAvx512State;
     }},
    // GCC's SSE prefetches: the AMD MMX extensions, or SSE.
    {"mmxext",
     [](const Processor& p) { return has_flag(p.flags, "mmxext") || has_flag(p.flags, "sse"); }},
    // CPUID.(EAX=7,ECX=1):EDX bit 14, or CPUID.80000021h:EAX bit 20 on any vendor.
    {"prefetchi",
     [](const Processor& p) {
       return has_flag(p.flags, "prefetchi") || bit(leaf(p, 0x80000021u).eax, 20);
     }},
    // AVX10 version 2 exactly (CPUID.24h:EBX[7:0]), as GCC's detection tests it.
    {"avx10_version_2",
     [](const Processor& p) {
       return has_flag(p.flags, "avx10_1") && (leaf(p, 0x24).ebx & 0xFF) == 2;
     }},
    // The brand text begins "Geod" (CPUID.80000002h:EAX).
    {"brand_geod", [](const Processor& p) { return leaf(p, 0x80000002u).eax == 0x646f6547u; }},
};

bool has(const Processor& p, const std::string& name) {
  for (const auto& own : kOwnTests) {
    if (name == own.name) return own.holds(p);
  }
  return has_flag(p.flags, name);
}

std::vector<std::string> words_of(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* c = text;; ++c) {
    if (*c != ' ' && *c != '\0') {
      word += *c;
      continue;
    }
    if (!word.empty()) words.push_back(word);
    word.clear();
    if (*c == '\0') return words;
  }
}

bool test_holds(const Processor& p, const char* test) {
  for (const std::string& name : words_of(test)) {
    if (name[0] == '!' ? has(p, name.substr(1)) : !has(p, name)) return false;
  }
  return true;
}

template <size_t N>
const char* pick(const Processor& p, const Pick (&rows)[N]) {
  for (const Pick& row : rows) {
    if ((row.family == kAnyFamily || row.family == p.family) && model_listed(row.models, p.model) &&
        test_holds(p, row.test))
      return row.word;
  }
  return nullptr;
}

// The flags that `word` enables; empty for a word that no row has.
std::set<std::string> enabled_by(const std::string& word) {
  for (const WordRow& row : kWords) {
    if (word != row.word) continue;
    std::set<std::string> flags =
        row.base != nullptr ? enabled_by(row.base) : std::set<std::string>{};
    for (const std::string& name : words_of(row.more)) {
      if (name[0] == '-') {
        flags.erase(name.substr(1));
      } else {
        flags.insert(name);
      }
    }
    return flags;
  }
  return {};
}

Processor read_processor() {
  Processor p;
  p.flags = read_flags();
  p.enabled = read_capabilities().enabled;
  p.signature = read_signature();
  const CpuSignature& s = p.signature;
  p.family = s.family;
  p.model = s.model;
  const bool intel = s.vendor == "GenuineIntel", amd = s.vendor == "AuthenticAMD";
  // Intel adds the extended model for family 6 and 0Fh, the extended family
  // for 0Fh; AMD both for 0Fh; Zhaoxin the extended model for family 7.
  if ((intel || amd) && s.family == 0xF) p.family += s.extended_family;
  if ((intel && (s.family == 0x6 || s.family == 0xF)) || (amd && s.family == 0xF) ||
      (!intel && !amd && s.family == 0x7))
    p.model += s.extended_model << 4;
  return p;
}

const char* native_pick(const Processor& p) {
  const CpuSignature& s = p.signature;
  if (s.highest < 1) return "i386";
  const char* word = nullptr;
  if (s.vendor == "GenuineIntel") {
    word = pick(p, kIntelModels);
    if (word == nullptr && (p.family == 0x6 || p.family == 0x12 || p.family == 0x13))
      word = pick(p, kIntelFeatures);
  } else if (s.vendor == "AuthenticAMD") {
    word = pick(p, kAmd);
  } else if (s.vendor == "  Shanghai  " || (s.vendor == "CentaurHauls" && s.family >= 0x7)) {
    word = pick(p, kZhaoxin);
  }
  return word != nullptr ? word : pick(p, kGeneric);
}

}  // namespace

std::string gcc_native_march() { return native_pick(read_processor()); }

std::string read_march() {
  const Processor p = read_processor();
  const std::string word = native_pick(p);
  const std::set<std::string> exempt = [] {
    const std::vector<std::string> names = words_of(kIntrinsicsOnly);
    return std::set<std::string>(names.begin(), names.end());
  }();
  bool usable = true;
  for (const std::string& name : enabled_by(word))
    usable = usable && (exempt.count(name) != 0 || has(p, name));
  if (usable) return word;
  const int level = read_capabilities().level;
  if (level > 0) return level_names()[level - 1];
  return pick(p, kWithoutLongMode);
}
