// --all-cpus: the report of every logical processor, with the processors
// whose reports are equal apart from the clock and the counts gathered in one
// group, so that a machine with several kinds of core shows each kind once.
#ifndef VELQUORN_TOOLS_CPUINFO_GROUPS_H
#define VELQUORN_TOOLS_CPUINFO_GROUPS_H

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "tables/flags.h"

struct ProcessorGroup {
  std::vector<unsigned> cpus;  // ascending
  std::string report;          // the library's report, taken on cpus.front()
  int level;                   // the x86-64 level there (tables/levels.h)
  uint64_t enabled;            // the state enabled there, as XCR0 holds it (tables/levels.h)
  Flags flags;                 // the flags there (tables/flags.h)
  std::string uarch;           // read_uarch() there (tables/uarch.h)
  std::string march;           // read_march() there (tables/march.h)
};

// Makes logical processor `cpu` the one that answers (holds the thread on it,
// or replays its record); false with *error when it cannot.
using SelectProcessor = std::function<bool(unsigned cpu, std::string* error)>;

// Groups `cpus` (ascending) by their reports, x86-64 levels, enabled state
// (a feature is usable only where its state is enabled), flags,
// microarchitectures and -march words (so a group never mixes kinds of
// core), each report
// taken without the clock measurement (clock_gate.h), so that N processors
// cost N reports of a few hundred microseconds. With `measure`, each group's report is then taken
// again on its first processor with the measurement: what the library gives
// there. Groups come in the order of their first processor. On a terminal
// `progress` (may be null) shows a line while the run is past a second.
// False with *error when a processor cannot be selected.
bool group_processors(const std::vector<unsigned>& cpus, const SelectProcessor& select,
                      bool measure, FILE* progress, std::vector<ProcessorGroup>* groups,
                      std::string* error);

// The report without the values of current_mhz, physical_cores and
// logical_cores: what the processor itself answers, equal for two processors
// of one kind whatever the measurement gives and whichever processor group
// they are in (Windows counts the processors of the calling thread's group).
std::string processor_key(const std::string& report);

// "0-15, 32" with separator ", ": the numbers (ascending) with each run of
// consecutive numbers as FIRST-LAST.
std::string cpu_ranges(const std::vector<unsigned>& cpus, const char* separator);

// [{"cpus":[0,1,...],"x86_64_level":N,"xcr0":"0000000000000007","uarch":"...",
// "march":"...","flags":["fpu",...],"report":{...}}, ...] and a newline.
std::string format_groups_json(const std::vector<ProcessorGroup>& groups);

// A line per accepted name: "NAME V" when every group answers V, else
// "NAME" and one "RANGES:V" per group ("avx2 0-7:1 8-15:0"). answers[g][i]
// is group g's answer for names[i]: 1, 0, or kAnswerNotEnabled, which shows
// as 0 and puts kNotEnabledMark (pretty.h) at the end of the line.
constexpr int kAnswerNotEnabled = 2;

// --flags of several groups: the names when every group has the same flags,
// else a line "RANGES: NAMES" per group ("0-7: fpu vme ...").
std::string format_groups_flags(const std::vector<ProcessorGroup>& groups);

std::string format_groups_features(const std::vector<ProcessorGroup>& groups,
                                   const std::vector<std::string>& names,
                                   const std::vector<std::vector<int>>& answers);

#endif  // VELQUORN_TOOLS_CPUINFO_GROUPS_H
