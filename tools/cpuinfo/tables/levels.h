// Which build the processor can run: the x86-64 levels of the psABI, and the
// features whose instructions also need register state that the operating
// system has enabled. Everything is read through cpuid_query and xcr0_query,
// so a replayed record answers as the live machine did.
#ifndef VELQUORN_TOOLS_CPUINFO_TABLES_LEVELS_H
#define VELQUORN_TOOLS_CPUINFO_TABLES_LEVELS_H

#include <stdint.h>

#include <string>
#include <vector>

// The names that --has accepts for the levels, lowest first: "x86-64" (level
// 1, the baseline), "x86-64-v2", "x86-64-v3", "x86-64-v4".
std::vector<std::string> level_names();

// What the processor that answers now can run, read once for many names.
struct Capabilities {
  // The highest level whose every CPUID feature is present and whose register
  // state the operating system has enabled, each lower level included: 1 to
  // 4, 0 for a processor without long mode.
  int level;
  // The state components that the operating system has enabled, as XCR0
  // holds them: 0 when CPUID.1:ECX bit 27 (OSXSAVE) is clear; else XCR0, or
  // for a record made without it, the components that
  // CPUID.(EAX=0Dh,ECX=0):EDX:EAX lists, which an operating system that sets
  // OSXSAVE enables.
  uint64_t enabled;
};
Capabilities read_capabilities();

// Capabilities::enabled alone, for the processor that answers now.
uint64_t read_enabled_state();

// The tool's answer for an accepted name, as --has and --features give it.
enum class Usable {
  kNo,          // absent
  kYes,         // present and usable
  kNotEnabled,  // the processor has it, the operating system has not enabled its state
};

// A level name is usable at or below `here.level`; avx, avx2, fma, f16c and
// avx512f when the library's answer is 1 and `here.enabled` holds their
// state; any other name when the library's answer is 1.
Usable usable_feature(const std::string& name, const Capabilities& here);

#endif  // VELQUORN_TOOLS_CPUINFO_TABLES_LEVELS_H
