#include "tables/flags.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>

#include "platform/processor.h"
#include "probe/identity.h"
#include "tables/levels.h"

namespace {

enum Reg : uint8_t { kEax, kEbx, kEcx, kEdx };

// How a row is read and whether it is listed.
enum Kind : uint8_t {
  // A bit of a register that Linux reads whole, listed by its name in
  // /proc/cpuinfo.
  kWord,
  // A bit that Linux reads alone: only when the highest leaf of its range
  // (CPUID.0:EAX or CPUID.80000000h:EAX, unsigned) is at least its leaf and
  // at most its leaf with the low 16 bits set.
  kScattered,
  // A bit of a whole register that Linux keeps without a name: a link in a
  // chain of dependencies, never listed and never accepted by name.
  kHidden,
  // An extension newer than Linux 6.12's names, read as a whole register is,
  // and listed only when every flag it depends on is present after the
  // clearing.
  kNewer,
};

// XCR0: the state components that a flag's instructions use. x87 and SSE
// state (bits 0-1) count as enabled everywhere.
constexpr uint64_t kAlwaysEnabled = 0x3;
constexpr uint64_t kYmmState = 1u << 2;            // upper halves of YMM0-15
constexpr uint64_t kBoundState = 3u << 3;          // MPX bound registers and BNDCSR
constexpr uint64_t kAvx512State = 7u << 5;         // opmask, upper ZMM0-15, ZMM16-31
constexpr uint64_t kPkruState = 1u << 9;           // PKRU
constexpr uint64_t kTileState = 3u << 17;          // TILECFG, TILEDATA
constexpr uint64_t kApxState = uint64_t{1} << 19;  // APX's extended registers

// One flag: its name, where its bit is, and the state components without
// which it is cleared (a kNewer row: not listed). A flag with two sources
// has two rows of one name. The order is the order of --flags: Linux's, then
// the newer extensions.
struct FlagRow {
  const char* name;
  Kind kind;
  uint32_t leaf;
  uint32_t subleaf;
  Reg reg;
  uint8_t bit;
  uint64_t state;
};

constexpr FlagRow kFlags[] = {
    // CPUID.1:EDX
    {"fpu", kWord, 0x1, 0, kEdx, 0, 0},
    {"vme", kWord, 0x1, 0, kEdx, 1, 0},
    {"de", kWord, 0x1, 0, kEdx, 2, 0},
    {"pse", kWord, 0x1, 0, kEdx, 3, 0},
    {"tsc", kWord, 0x1, 0, kEdx, 4, 0},
    {"msr", kWord, 0x1, 0, kEdx, 5, 0},
    {"pae", kWord, 0x1, 0, kEdx, 6, 0},
    {"mce", kWord, 0x1, 0, kEdx, 7, 0},
    {"cx8", kWord, 0x1, 0, kEdx, 8, 0},
    {"apic", kWord, 0x1, 0, kEdx, 9, 0},
    {"sep", kWord, 0x1, 0, kEdx, 11, 0},
    {"mtrr", kWord, 0x1, 0, kEdx, 12, 0},
    {"pge", kWord, 0x1, 0, kEdx, 13, 0},
    {"mca", kWord, 0x1, 0, kEdx, 14, 0},
    {"cmov", kWord, 0x1, 0, kEdx, 15, 0},
    {"pat", kWord, 0x1, 0, kEdx, 16, 0},
    {"pse36", kWord, 0x1, 0, kEdx, 17, 0},
    {"pn", kWord, 0x1, 0, kEdx, 18, 0},
    {"clflush", kWord, 0x1, 0, kEdx, 19, 0},
    {"dts", kWord, 0x1, 0, kEdx, 21, 0},
    {"acpi", kWord, 0x1, 0, kEdx, 22, 0},
    {"mmx", kWord, 0x1, 0, kEdx, 23, 0},
    {"fxsr", kWord, 0x1, 0, kEdx, 24, 0},
    {"sse", kWord, 0x1, 0, kEdx, 25, 0},
    {"sse2", kWord, 0x1, 0, kEdx, 26, 0},
    {"ss", kWord, 0x1, 0, kEdx, 27, 0},
    {"ht", kWord, 0x1, 0, kEdx, 28, 0},
    {"tm", kWord, 0x1, 0, kEdx, 29, 0},
    {"ia64", kWord, 0x1, 0, kEdx, 30, 0},
    {"pbe", kWord, 0x1, 0, kEdx, 31, 0},
    // CPUID.80000001h:EDX
    {"syscall", kWord, 0x80000001, 0, kEdx, 11, 0},
    {"mp", kWord, 0x80000001, 0, kEdx, 19, 0},
    {"nx", kWord, 0x80000001, 0, kEdx, 20, 0},
    {"mmxext", kWord, 0x80000001, 0, kEdx, 22, 0},
    {"fxsr_opt", kWord, 0x80000001, 0, kEdx, 25, 0},
    {"pdpe1gb", kWord, 0x80000001, 0, kEdx, 26, 0},
    {"rdtscp", kWord, 0x80000001, 0, kEdx, 27, 0},
    {"lm", kWord, 0x80000001, 0, kEdx, 29, 0},
    {"3dnowext", kWord, 0x80000001, 0, kEdx, 30, 0},
    {"3dnow", kWord, 0x80000001, 0, kEdx, 31, 0},
    // CPUID.80860001h:EDX, Transmeta's word
    {"recovery", kWord, 0x80860001, 0, kEdx, 0, 0},
    {"longrun", kWord, 0x80860001, 0, kEdx, 1, 0},
    {"lrti", kWord, 0x80860001, 0, kEdx, 3, 0},
    // Bits that Linux reads one by one (each checked against its range's highest leaf)
    {"amd_lbr_v2", kScattered, 0x80000022, 0, kEax, 1, 0},
    {"aperfmperf", kScattered, 0x6, 0, kEcx, 0, 0},
    // CPUID.1:ECX
    {"pni", kWord, 0x1, 0, kEcx, 0, 0},
    {"pclmulqdq", kWord, 0x1, 0, kEcx, 1, 0},
    {"dtes64", kWord, 0x1, 0, kEcx, 2, 0},
    {"monitor", kWord, 0x1, 0, kEcx, 3, 0},
    {"ds_cpl", kWord, 0x1, 0, kEcx, 4, 0},
    {"vmx", kWord, 0x1, 0, kEcx, 5, 0},
    {"smx", kWord, 0x1, 0, kEcx, 6, 0},
    {"est", kWord, 0x1, 0, kEcx, 7, 0},
    {"tm2", kWord, 0x1, 0, kEcx, 8, 0},
    {"ssse3", kWord, 0x1, 0, kEcx, 9, 0},
    {"cid", kWord, 0x1, 0, kEcx, 10, 0},
    {"sdbg", kWord, 0x1, 0, kEcx, 11, 0},
    {"fma", kWord, 0x1, 0, kEcx, 12, 0},
    {"cx16", kWord, 0x1, 0, kEcx, 13, 0},
    {"xtpr", kWord, 0x1, 0, kEcx, 14, 0},
    {"pdcm", kWord, 0x1, 0, kEcx, 15, 0},
    {"pcid", kWord, 0x1, 0, kEcx, 17, 0},
    {"dca", kWord, 0x1, 0, kEcx, 18, 0},
    {"sse4_1", kWord, 0x1, 0, kEcx, 19, 0},
    {"sse4_2", kWord, 0x1, 0, kEcx, 20, 0},
    {"x2apic", kWord, 0x1, 0, kEcx, 21, 0},
    {"movbe", kWord, 0x1, 0, kEcx, 22, 0},
    {"popcnt", kWord, 0x1, 0, kEcx, 23, 0},
    {"tsc_deadline_timer", kWord, 0x1, 0, kEcx, 24, 0},
    {"aes", kWord, 0x1, 0, kEcx, 25, 0},
    {"xsave", kWord, 0x1, 0, kEcx, 26, 0},
    {"avx", kWord, 0x1, 0, kEcx, 28, kYmmState},
    {"f16c", kWord, 0x1, 0, kEcx, 29, 0},
    {"rdrand", kWord, 0x1, 0, kEcx, 30, 0},
    {"hypervisor", kWord, 0x1, 0, kEcx, 31, 0},
    // CPUID.C0000001h:EDX, the Centaur and Zhaoxin word
    {"rng", kWord, 0xC0000001, 0, kEdx, 2, 0},
    {"rng_en", kWord, 0xC0000001, 0, kEdx, 3, 0},
    {"ace", kWord, 0xC0000001, 0, kEdx, 6, 0},
    {"ace_en", kWord, 0xC0000001, 0, kEdx, 7, 0},
    {"ace2", kWord, 0xC0000001, 0, kEdx, 8, 0},
    {"ace2_en", kWord, 0xC0000001, 0, kEdx, 9, 0},
    {"phe", kWord, 0xC0000001, 0, kEdx, 10, 0},
    {"phe_en", kWord, 0xC0000001, 0, kEdx, 11, 0},
    {"pmm", kWord, 0xC0000001, 0, kEdx, 12, 0},
    {"pmm_en", kWord, 0xC0000001, 0, kEdx, 13, 0},
    // CPUID.80000001h:ECX
    {"lahf_lm", kWord, 0x80000001, 0, kEcx, 0, 0},
    {"cmp_legacy", kWord, 0x80000001, 0, kEcx, 1, 0},
    {"svm", kWord, 0x80000001, 0, kEcx, 2, 0},
    {"extapic", kWord, 0x80000001, 0, kEcx, 3, 0},
    {"cr8_legacy", kWord, 0x80000001, 0, kEcx, 4, 0},
    {"abm", kWord, 0x80000001, 0, kEcx, 5, 0},
    {"sse4a", kWord, 0x80000001, 0, kEcx, 6, 0},
    {"misalignsse", kWord, 0x80000001, 0, kEcx, 7, 0},
    {"3dnowprefetch", kWord, 0x80000001, 0, kEcx, 8, 0},
    {"osvw", kWord, 0x80000001, 0, kEcx, 9, 0},
    {"ibs", kWord, 0x80000001, 0, kEcx, 10, 0},
    {"xop", kWord, 0x80000001, 0, kEcx, 11, 0},
    {"skinit", kWord, 0x80000001, 0, kEcx, 12, 0},
    {"wdt", kWord, 0x80000001, 0, kEcx, 13, 0},
    {"lwp", kWord, 0x80000001, 0, kEcx, 15, 0},
    {"fma4", kWord, 0x80000001, 0, kEcx, 16, 0},
    {"tce", kWord, 0x80000001, 0, kEcx, 17, 0},
    {"nodeid_msr", kWord, 0x80000001, 0, kEcx, 19, 0},
    {"tbm", kWord, 0x80000001, 0, kEcx, 21, 0},
    {"topoext", kWord, 0x80000001, 0, kEcx, 22, 0},
    {"perfctr_core", kWord, 0x80000001, 0, kEcx, 23, 0},
    {"perfctr_nb", kWord, 0x80000001, 0, kEcx, 24, 0},
    {"bpext", kWord, 0x80000001, 0, kEcx, 26, 0},
    {"ptsc", kWord, 0x80000001, 0, kEcx, 27, 0},
    {"perfctr_llc", kWord, 0x80000001, 0, kEcx, 28, 0},
    {"mwaitx", kWord, 0x80000001, 0, kEcx, 29, 0},
    // Bits that Linux reads one by one
    {"cpb", kScattered, 0x80000007, 0, kEdx, 9, 0},
    {"epb", kScattered, 0x6, 0, kEcx, 3, 0},
    {"cat_l3", kScattered, 0x10, 0, kEbx, 1, 0},
    {"cat_l2", kScattered, 0x10, 0, kEbx, 2, 0},
    {"cdp_l3", kScattered, 0x10, 1, kEcx, 2, 0},
    {"hw_pstate", kScattered, 0x80000007, 0, kEdx, 7, 0},
    {"proc_feedback", kScattered, 0x80000007, 0, kEdx, 11, 0},
    {"intel_ppin", kScattered, 0x7, 1, kEbx, 0, 0},
    {"cdp_l2", kScattered, 0x10, 2, kEcx, 2, 0},
    {"mba", kScattered, 0x10, 0, kEbx, 3, 0},
    {"mba", kScattered, 0x80000008, 0, kEbx, 6, 0},  // AMD's bit for the same flag
    {"perfmon_v2", kScattered, 0x80000022, 0, kEax, 0, 0},
    // CPUID.(EAX=7,ECX=0):EBX
    {"fsgsbase", kWord, 0x7, 0, kEbx, 0, 0},
    {"tsc_adjust", kWord, 0x7, 0, kEbx, 1, 0},
    {"sgx", kWord, 0x7, 0, kEbx, 2, 0},
    {"bmi1", kWord, 0x7, 0, kEbx, 3, 0},
    {"hle", kWord, 0x7, 0, kEbx, 4, 0},
    {"avx2", kWord, 0x7, 0, kEbx, 5, 0},
    {"smep", kWord, 0x7, 0, kEbx, 7, 0},
    {"bmi2", kWord, 0x7, 0, kEbx, 8, 0},
    {"erms", kWord, 0x7, 0, kEbx, 9, 0},
    {"invpcid", kWord, 0x7, 0, kEbx, 10, 0},
    {"rtm", kWord, 0x7, 0, kEbx, 11, 0},
    {"cqm", kWord, 0x7, 0, kEbx, 12, 0},
    {"mpx", kWord, 0x7, 0, kEbx, 14, kBoundState},
    {"rdt_a", kWord, 0x7, 0, kEbx, 15, 0},
    {"avx512f", kWord, 0x7, 0, kEbx, 16, kAvx512State},
    {"avx512dq", kWord, 0x7, 0, kEbx, 17, 0},
    {"rdseed", kWord, 0x7, 0, kEbx, 18, 0},
    {"adx", kWord, 0x7, 0, kEbx, 19, 0},
    {"smap", kWord, 0x7, 0, kEbx, 20, 0},
    {"avx512ifma", kWord, 0x7, 0, kEbx, 21, 0},
    {"clflushopt", kWord, 0x7, 0, kEbx, 23, 0},
    {"clwb", kWord, 0x7, 0, kEbx, 24, 0},
    {"intel_pt", kWord, 0x7, 0, kEbx, 25, 0},
    {"avx512pf", kWord, 0x7, 0, kEbx, 26, 0},
    {"avx512er", kWord, 0x7, 0, kEbx, 27, 0},
    {"avx512cd", kWord, 0x7, 0, kEbx, 28, 0},
    {"sha_ni", kWord, 0x7, 0, kEbx, 29, 0},
    {"avx512bw", kWord, 0x7, 0, kEbx, 30, 0},
    {"avx512vl", kWord, 0x7, 0, kEbx, 31, 0},
    // CPUID.(EAX=0Dh,ECX=1):EAX
    {"xsaveopt", kWord, 0xD, 1, kEax, 0, 0},
    {"xsavec", kWord, 0xD, 1, kEax, 1, 0},
    {"xgetbv1", kWord, 0xD, 1, kEax, 2, 0},
    {"xsaves", kWord, 0xD, 1, kEax, 3, 0},
    {"xfd", kHidden, 0xD, 1, kEax, 4, 0},
    // Bits that Linux reads one by one
    {"cqm_llc", kScattered, 0xF, 0, kEdx, 1, 0},
    {"cqm_occup_llc", kScattered, 0xF, 1, kEdx, 0, 0},
    {"cqm_mbm_total", kScattered, 0xF, 1, kEdx, 1, 0},
    {"cqm_mbm_local", kScattered, 0xF, 1, kEdx, 2, 0},
    // CPUID.(EAX=7,ECX=1):EAX
    {"avx_vnni", kWord, 0x7, 1, kEax, 4, 0},
    {"avx512_bf16", kWord, 0x7, 1, kEax, 5, 0},
    {"fred", kWord, 0x7, 1, kEax, 17, 0},
    {"lkgs", kHidden, 0x7, 1, kEax, 18, 0},
    {"lam", kWord, 0x7, 1, kEax, 26, 0},
    // CPUID.80000008h:EBX
    {"clzero", kWord, 0x80000008, 0, kEbx, 0, 0},
    {"irperf", kWord, 0x80000008, 0, kEbx, 1, 0},
    {"xsaveerptr", kWord, 0x80000008, 0, kEbx, 2, 0},
    {"rdpru", kWord, 0x80000008, 0, kEbx, 4, 0},
    {"wbnoinvd", kWord, 0x80000008, 0, kEbx, 9, 0},
    {"amd_ppin", kWord, 0x80000008, 0, kEbx, 23, 0},
    {"virt_ssbd", kWord, 0x80000008, 0, kEbx, 25, 0},
    {"cppc", kWord, 0x80000008, 0, kEbx, 27, 0},
    {"brs", kWord, 0x80000008, 0, kEbx, 31, 0},
    // CPUID.6:EAX
    {"dtherm", kWord, 0x6, 0, kEax, 0, 0},
    {"ida", kWord, 0x6, 0, kEax, 1, 0},
    {"arat", kWord, 0x6, 0, kEax, 2, 0},
    {"pln", kWord, 0x6, 0, kEax, 4, 0},
    {"pts", kWord, 0x6, 0, kEax, 6, 0},
    {"hwp", kWord, 0x6, 0, kEax, 7, 0},
    {"hwp_notify", kWord, 0x6, 0, kEax, 8, 0},
    {"hwp_act_window", kWord, 0x6, 0, kEax, 9, 0},
    {"hwp_epp", kWord, 0x6, 0, kEax, 10, 0},
    {"hwp_pkg_req", kWord, 0x6, 0, kEax, 11, 0},
    {"hfi", kWord, 0x6, 0, kEax, 19, 0},
    // CPUID.8000000Ah:EDX
    {"npt", kWord, 0x8000000A, 0, kEdx, 0, 0},
    {"lbrv", kWord, 0x8000000A, 0, kEdx, 1, 0},
    {"svm_lock", kWord, 0x8000000A, 0, kEdx, 2, 0},
    {"nrip_save", kWord, 0x8000000A, 0, kEdx, 3, 0},
    {"tsc_scale", kWord, 0x8000000A, 0, kEdx, 4, 0},
    {"vmcb_clean", kWord, 0x8000000A, 0, kEdx, 5, 0},
    {"flushbyasid", kWord, 0x8000000A, 0, kEdx, 6, 0},
    {"decodeassists", kWord, 0x8000000A, 0, kEdx, 7, 0},
    {"pausefilter", kWord, 0x8000000A, 0, kEdx, 10, 0},
    {"pfthreshold", kWord, 0x8000000A, 0, kEdx, 12, 0},
    {"avic", kWord, 0x8000000A, 0, kEdx, 13, 0},
    {"v_vmsave_vmload", kWord, 0x8000000A, 0, kEdx, 15, 0},
    {"vgif", kWord, 0x8000000A, 0, kEdx, 16, 0},
    {"x2avic", kWord, 0x8000000A, 0, kEdx, 18, 0},
    {"v_spec_ctrl", kWord, 0x8000000A, 0, kEdx, 20, 0},
    {"vnmi", kWord, 0x8000000A, 0, kEdx, 25, 0},
    // CPUID.(EAX=7,ECX=0):ECX
    {"avx512vbmi", kWord, 0x7, 0, kEcx, 1, 0},
    {"umip", kWord, 0x7, 0, kEcx, 2, 0},
    {"pku", kWord, 0x7, 0, kEcx, 3, 0},
    {"ospke", kWord, 0x7, 0, kEcx, 4, kPkruState},
    {"waitpkg", kWord, 0x7, 0, kEcx, 5, 0},
    {"avx512_vbmi2", kWord, 0x7, 0, kEcx, 6, 0},
    {"gfni", kWord, 0x7, 0, kEcx, 8, 0},
    {"vaes", kWord, 0x7, 0, kEcx, 9, 0},
    {"vpclmulqdq", kWord, 0x7, 0, kEcx, 10, 0},
    {"avx512_vnni", kWord, 0x7, 0, kEcx, 11, 0},
    {"avx512_bitalg", kWord, 0x7, 0, kEcx, 12, 0},
    {"tme", kWord, 0x7, 0, kEcx, 13, 0},
    {"avx512_vpopcntdq", kWord, 0x7, 0, kEcx, 14, 0},
    {"la57", kWord, 0x7, 0, kEcx, 16, 0},
    {"rdpid", kWord, 0x7, 0, kEcx, 22, 0},
    {"bus_lock_detect", kWord, 0x7, 0, kEcx, 24, 0},
    {"cldemote", kWord, 0x7, 0, kEcx, 25, 0},
    {"movdiri", kWord, 0x7, 0, kEcx, 27, 0},
    {"movdir64b", kWord, 0x7, 0, kEcx, 28, 0},
    {"enqcmd", kWord, 0x7, 0, kEcx, 29, 0},
    {"sgx_lc", kWord, 0x7, 0, kEcx, 30, 0},
    // CPUID.80000007h:EBX
    {"overflow_recov", kWord, 0x80000007, 0, kEbx, 0, 0},
    {"succor", kWord, 0x80000007, 0, kEbx, 1, 0},
    {"smca", kWord, 0x80000007, 0, kEbx, 3, 0},
    // CPUID.(EAX=7,ECX=0):EDX
    {"avx512_4vnniw", kWord, 0x7, 0, kEdx, 2, 0},
    {"avx512_4fmaps", kWord, 0x7, 0, kEdx, 3, 0},
    {"fsrm", kWord, 0x7, 0, kEdx, 4, 0},
    {"avx512_vp2intersect", kWord, 0x7, 0, kEdx, 8, 0},
    {"md_clear", kWord, 0x7, 0, kEdx, 10, 0},
    {"serialize", kWord, 0x7, 0, kEdx, 14, 0},
    {"tsxldtrk", kWord, 0x7, 0, kEdx, 16, 0},
    {"pconfig", kWord, 0x7, 0, kEdx, 18, 0},
    {"arch_lbr", kWord, 0x7, 0, kEdx, 19, 0},
    {"ibt", kWord, 0x7, 0, kEdx, 20, 0},
    {"amx_bf16", kWord, 0x7, 0, kEdx, 22, 0},
    {"avx512_fp16", kWord, 0x7, 0, kEdx, 23, 0},
    {"amx_tile", kWord, 0x7, 0, kEdx, 24, kTileState},
    {"amx_int8", kWord, 0x7, 0, kEdx, 25, 0},
    {"flush_l1d", kWord, 0x7, 0, kEdx, 28, 0},
    {"arch_capabilities", kWord, 0x7, 0, kEdx, 29, 0},
    // CPUID.8000001Fh:EAX
    {"sme", kWord, 0x8000001F, 0, kEax, 0, 0},
    {"sev", kWord, 0x8000001F, 0, kEax, 1, 0},
    {"sev_es", kWord, 0x8000001F, 0, kEax, 3, 0},
    {"sev_snp", kWord, 0x8000001F, 0, kEax, 4, 0},
    {"debug_swap", kWord, 0x8000001F, 0, kEax, 14, 0},
    {"svsm", kWord, 0x8000001F, 0, kEax, 28, 0},
    // Bits that Linux reads one by one
    {"amd_lbr_pmc_freeze", kScattered, 0x80000022, 0, kEax, 2, 0},
    // Extensions that Linux 6.12 does not show, by the names of its feature
    // macros or of GCC's options
    {"sha512", kNewer, 0x7, 1, kEax, 0, 0},
    {"sm3", kNewer, 0x7, 1, kEax, 1, 0},
    {"sm4", kNewer, 0x7, 1, kEax, 2, 0},
    {"cmpccxadd", kNewer, 0x7, 1, kEax, 7, 0},
    {"amx_fp16", kNewer, 0x7, 1, kEax, 21, 0},
    {"hreset", kNewer, 0x7, 1, kEax, 22, 0},
    {"avx_ifma", kNewer, 0x7, 1, kEax, 23, 0},
    {"movrs", kNewer, 0x7, 1, kEax, 31, 0},
    {"avx_vnni_int8", kNewer, 0x7, 1, kEdx, 4, 0},
    {"avx_ne_convert", kNewer, 0x7, 1, kEdx, 5, 0},
    {"amx_complex", kNewer, 0x7, 1, kEdx, 8, 0},
    {"avx_vnni_int16", kNewer, 0x7, 1, kEdx, 10, 0},
    {"prefetchi", kNewer, 0x7, 1, kEdx, 14, 0},
    {"user_msr", kNewer, 0x7, 1, kEdx, 15, 0},
    {"avx10_1", kNewer, 0x7, 1, kEdx, 19, 0},
    {"avx10_2", kNewer, 0x7, 1, kEdx, 19, 0},
    {"apx_f", kNewer, 0x7, 1, kEdx, 21, kApxState},
    {"uintr", kNewer, 0x7, 0, kEdx, 5, 0},
    {"ptwrite", kNewer, 0x14, 0, kEbx, 4, 0},
    {"amx_fp8", kNewer, 0x1E, 1, kEax, 4, 0},
    {"amx_tf32", kNewer, 0x1E, 1, kEax, 6, 0},
    {"amx_avx512", kNewer, 0x1E, 1, kEax, 7, 0},
    {"amx_movrs", kNewer, 0x1E, 1, kEax, 8, 0},
};

// The flags that depend on others: clearing `needed` clears `dependent`, and
// so on transitively, whether or not `needed` was present. A kNewer flag is
// listed only when what it depends on is present after the clearing.
struct DependsOn {
  const char* dependent;
  const char* needed;
};

constexpr DependsOn kDepends[] = {
    {"fxsr", "fpu"},
    {"xsaveopt", "xsave"},
    {"xsavec", "xsave"},
    {"xsaves", "xsave"},
    {"avx", "xsave"},
    {"pku", "xsave"},
    {"mpx", "xsave"},
    {"xgetbv1", "xsave"},
    {"cmov", "fxsr"},
    {"mmx", "fxsr"},
    {"mmxext", "mmx"},
    {"fxsr_opt", "fxsr"},
    {"xsave", "fxsr"},
    {"sse", "fxsr"},
    {"sse2", "sse"},
    {"pni", "sse2"},
    {"sse4_1", "sse2"},
    {"sse4_2", "sse2"},
    {"pclmulqdq", "sse2"},
    {"ssse3", "sse2"},
    {"f16c", "sse2"},
    {"aes", "sse2"},
    {"sha_ni", "sse2"},
    {"gfni", "sse2"},
    {"fma", "avx"},
    {"vaes", "avx"},
    {"vpclmulqdq", "avx"},
    {"avx2", "avx"},
    {"avx512f", "avx"},
    {"avx512ifma", "avx512f"},
    {"avx512pf", "avx512f"},
    {"avx512er", "avx512f"},
    {"avx512cd", "avx512f"},
    {"avx512dq", "avx512f"},
    {"avx512bw", "avx512f"},
    {"avx512vl", "avx512f"},
    {"avx512vbmi", "avx512f"},
    {"avx512_vbmi2", "avx512vl"},
    {"avx512_vnni", "avx512vl"},
    {"avx512_bitalg", "avx512vl"},
    {"avx512_4vnniw", "avx512f"},
    {"avx512_4fmaps", "avx512f"},
    {"avx512_vpopcntdq", "avx512f"},
    {"avx512_vp2intersect", "avx512vl"},
    {"cqm_occup_llc", "cqm_llc"},
    {"cqm_mbm_total", "cqm_llc"},
    {"cqm_mbm_local", "cqm_llc"},
    {"avx512_bf16", "avx512vl"},
    {"avx512_fp16", "avx512bw"},
    {"enqcmd", "xsaves"},
    {"sgx_lc", "sgx"},
    {"xfd", "xsaves"},
    {"xfd", "xgetbv1"},
    {"amx_tile", "xfd"},
    {"fred", "lkgs"},
    // Instructions that use the AVX or AMX registers, which Linux 6.12's
    // list leaves out.
    {"f16c", "avx"},
    {"fma4", "avx"},
    {"xop", "avx"},
    {"avx_vnni", "avx"},
    {"amx_bf16", "amx_tile"},
    {"amx_int8", "amx_tile"},
    // The newer extensions.
    {"sha512", "avx"},
    {"sm3", "avx"},
    {"sm4", "avx"},
    {"avx_ifma", "avx"},
    {"avx_vnni_int8", "avx"},
    {"avx_ne_convert", "avx"},
    {"avx_vnni_int16", "avx"},
    {"amx_fp16", "amx_tile"},
    {"amx_complex", "amx_tile"},
    {"amx_fp8", "amx_tile"},
    {"amx_tf32", "amx_tile"},
    {"amx_avx512", "amx_tile"},
    {"amx_avx512", "avx512f"},
    {"avx10_1", "avx512f"},
    {"avx10_2", "avx10_1"},
};

// A field of a register that must reach a minimum for the flag to be
// present; its leaf is read as a whole register is (so it must be in range).
struct FieldAtLeast {
  const char* flag;
  uint32_t leaf;
  uint32_t subleaf;
  Reg reg;
  uint8_t shift;
  uint32_t mask;
  uint32_t minimum;
};

constexpr FieldAtLeast kFields[] = {
    // CPUID.(EAX=24h,ECX=0):EBX[7:0] is the AVX10 version.
    {"avx10_1", 0x24, 0, kEbx, 0, 0xFF, 0},
    {"avx10_2", 0x24, 0, kEbx, 0, 0xFF, 2},
};

// Flags cleared when the processor reports them and its highest basic leaf
// lies below the leaf that describes them.
constexpr struct {
  const char* flag;
  uint32_t leaf;
} kLeafNeeded[] = {{"monitor", 0x5}, {"dca", 0x9}, {"xsave", 0xD}};

// Leaves whose subleaf 0 EAX is their highest subleaf.
constexpr uint32_t kCountedSubleaves[] = {0x7, 0x1E};

constexpr int kRows = static_cast<int>(sizeof kFlags / sizeof kFlags[0]);
static_assert(kRows <= kFlagCapacity, "the flag table outgrew Flags");

constexpr bool same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// The first row of a name, or -1.
constexpr int row_of(const char* name) {
  for (int i = 0; i < kRows; ++i) {
    if (same(kFlags[i].name, name)) return i;
  }
  return -1;
}

template <size_t N>
constexpr bool every_name_has_a_row(const DependsOn (&edges)[N]) {
  for (const DependsOn& e : edges) {
    if (row_of(e.dependent) < 0 || row_of(e.needed) < 0) return false;
  }
  return true;
}
static_assert(every_name_has_a_row(kDepends), "a dependency names no row");

// The rows' first rows, the edges and the fields as row numbers, worked out
// once when the program is compiled.
struct Edge {
  int dependent, needed;
};
constexpr auto kFirstRow = [] {
  std::array<int, kRows> first = {};
  for (int i = 0; i < kRows; ++i) first[i] = row_of(kFlags[i].name);
  return first;
}();
constexpr auto kEdges = [] {
  std::array<Edge, sizeof kDepends / sizeof kDepends[0]> edges = {};
  for (size_t i = 0; i < edges.size(); ++i)
    edges[i] = {row_of(kDepends[i].dependent), row_of(kDepends[i].needed)};
  return edges;
}();

uint32_t select(const CpuidResult& r, Reg reg) {
  switch (reg) {
    case kEax:
      return r.eax;
    case kEbx:
      return r.ebx;
    case kEcx:
      return r.ecx;
    default:
      return r.edx;
  }
}

bool vendor_is(const char* vendor, const char* a, const char* b) {
  return strcmp(vendor, a) == 0 || strcmp(vendor, b) == 0;
}

// The processor that answers now, each pair asked once, with the rules that
// say which registers may be read.
class Processor {
 public:
  Processor() : basic_(ask(0, 0).eax), extended_(ask(0x80000000u, 0).eax), vendor_(read_vendor()) {}

  CpuidResult ask(uint32_t leaf, uint32_t subleaf) {
    for (const Answer& a : answers_) {
      if (a.leaf == leaf && a.subleaf == subleaf) return a.regs;
    }
    answers_.push_back({leaf, subleaf, cpuid_query(leaf, subleaf)});
    return answers_.back().regs;
  }

  // The highest basic leaf, as Linux keeps it: a signed number.
  int32_t basic() const { return static_cast<int32_t>(basic_); }

  // Whether a register of (leaf, subleaf) is read whole: within the highest
  // leaf of its range, and for a leaf that counts its subleaves, within that
  // count.
  bool readable(uint32_t leaf, uint32_t subleaf) {
    switch (leaf & 0xFFFF0000u) {
      case 0:
        if (basic() < static_cast<int32_t>(leaf)) return false;
        for (const uint32_t counted : kCountedSubleaves) {
          if (leaf == counted && subleaf > 0 && ask(leaf, 0).eax < subleaf) return false;
        }
        return true;
      case 0x80000000u:
        return (extended_ & 0xFFFF0000u) == 0x80000000u && extended_ >= leaf;
      case 0xC0000000u:
        // Centaur and Zhaoxin processors of family 6 and later.
        return vendor_is(vendor_.text, "CentaurHauls", "  Shanghai  ") && family() >= 6 &&
               ask(0xC0000000u, 0).eax >= leaf;
      case 0x80860000u: {
        if (!vendor_is(vendor_.text, "GenuineTMx86", "TransmetaCPU")) return false;
        const uint32_t highest = ask(0x80860000u, 0).eax;
        return (highest & 0xFFFF0000u) == 0x80860000u && highest >= leaf;
      }
      default:
        return false;
    }
  }

  // Whether a bit read alone may be: its range's highest leaf, unsigned, lies
  // between the leaf and the leaf with the low 16 bits set.
  bool readable_alone(uint32_t leaf) {
    const uint32_t highest = ask(leaf & 0xFFFF0000u, 0).eax;
    return highest >= leaf && highest <= (leaf | 0xFFFFu);
  }

  // The family as Linux counts it: the extended family added to 15.
  int family() {
    if (basic() < 1) return 0;
    const uint32_t eax = ask(1, 0).eax;
    const int base = static_cast<int>((eax >> 8) & 0xF);
    return base == 0xF ? base + static_cast<int>((eax >> 20) & 0xFF) : base;
  }

 private:
  struct Answer {
    uint32_t leaf, subleaf;
    CpuidResult regs;
  };
  std::vector<Answer> answers_;  // before the members that the constructor asks for
  uint32_t basic_, extended_;
  VendorText vendor_;
};

bool row_set(Processor& p, const FlagRow& row) {
  const bool readable =
      row.kind == kScattered ? p.readable_alone(row.leaf) : p.readable(row.leaf, row.subleaf);
  return readable && ((select(p.ask(row.leaf, row.subleaf), row.reg) >> row.bit) & 1) != 0;
}

bool fields_reached(Processor& p, int row) {
  for (const FieldAtLeast& f : kFields) {
    if (row_of(f.flag) != row) continue;
    if (!p.readable(f.leaf, f.subleaf)) return false;
    if (((select(p.ask(f.leaf, f.subleaf), f.reg) >> f.shift) & f.mask) < f.minimum) return false;
  }
  return true;
}

}  // namespace

Flags read_flags() {
  Processor p;
  std::bitset<kFlagCapacity> reported, cleared;
  for (int i = 0; i < kRows; ++i) {
    if (row_set(p, kFlags[i])) reported.set(kFirstRow[i]);
  }
  for (const auto& need : kLeafNeeded) {
    const int row = row_of(need.flag);
    if (reported[row] && p.basic() < static_cast<int32_t>(need.leaf)) cleared.set(row);
  }
  const uint64_t enabled = read_enabled_state() | kAlwaysEnabled;
  for (int i = 0; i < kRows; ++i) {
    if (kFlags[i].kind != kNewer && (enabled & kFlags[i].state) != kFlags[i].state)
      cleared.set(kFirstRow[i]);
  }
  for (bool more = true; more;) {
    more = false;
    for (const Edge& e : kEdges) {
      if (cleared[e.needed] && !cleared[e.dependent]) {
        cleared.set(e.dependent);
        more = true;
      }
    }
  }
  Flags flags;
  flags.present = reported & ~cleared;
  // The newer extensions, in the table's order: each after what it needs.
  for (int i = 0; i < kRows; ++i) {
    if (kFlags[i].kind != kNewer || !flags.present[i]) continue;
    bool keep = (enabled & kFlags[i].state) == kFlags[i].state && fields_reached(p, i);
    for (const Edge& e : kEdges) keep = keep && (e.dependent != i || flags.present[e.needed]);
    if (!keep) flags.present.reset(i);
  }
  return flags;
}

int flag_index(const std::string& name) {
  for (int i = 0; i < kRows; ++i) {
    if (kFlags[i].kind != kHidden && name == kFlags[i].name) return i;
  }
  return -1;
}

bool has_flag(const Flags& flags, const std::string& name) {
  const int row = flag_index(name);
  return row >= 0 && flags.present[row];
}

std::string flag_names(const Flags& flags) {
  std::string names;
  for (int i = 0; i < kRows; ++i) {
    if (!flags.present[i] || kFirstRow[i] != i || kFlags[i].kind == kHidden) continue;
    if (!names.empty()) names += ' ';
    names += kFlags[i].name;
  }
  return names;
}

std::vector<std::string> flag_list(const Flags& flags) {
  std::vector<std::string> names;
  for (int i = 0; i < kRows; ++i) {
    if (flags.present[i] && kFirstRow[i] == i && kFlags[i].kind != kHidden)
      names.push_back(kFlags[i].name);
  }
  return names;
}

std::vector<std::string> every_flag_name() {
  std::vector<std::string> names;
  for (int i = 0; i < kRows; ++i) {
    if (kFirstRow[i] == i && kFlags[i].kind != kHidden) names.push_back(kFlags[i].name);
  }
  return names;
}

std::vector<uint32_t> flag_subleaves(uint32_t leaf) {
  std::vector<uint32_t> subleaves;
  const auto add = [&](uint32_t l, uint32_t s) {
    if (l == leaf && s > 0 && std::find(subleaves.begin(), subleaves.end(), s) == subleaves.end())
      subleaves.push_back(s);
  };
  for (const FlagRow& row : kFlags) add(row.leaf, row.subleaf);
  for (const FieldAtLeast& f : kFields) add(f.leaf, f.subleaf);
  std::sort(subleaves.begin(), subleaves.end());
  return subleaves;
}

std::vector<uint32_t> flag_vendor_ranges(const CpuidResult& leaf0) {
  char vendor[13] = {};
  memcpy(vendor, &leaf0.ebx, 4);
  memcpy(vendor + 4, &leaf0.edx, 4);
  memcpy(vendor + 8, &leaf0.ecx, 4);
  if (vendor_is(vendor, "CentaurHauls", "  Shanghai  ")) return {0xC0000000u};
  if (vendor_is(vendor, "GenuineTMx86", "TransmetaCPU")) return {0x80860000u};
  return {};
}
