// The readable view: the report's facts as aligned "name: value" lines for a
// person, made from the report text alone so that it shows exactly what the
// report says.
#ifndef VELQUORN_TOOLS_CPUINFO_PRETTY_H
#define VELQUORN_TOOLS_CPUINFO_PRETTY_H

#include <string>
#include <vector>

// The 17 members of a report, strings decoded to their bytes.
struct ReportValues {
  std::string vendor;
  std::string brand;
  int family, model, stepping;
  int physical_cores, logical_cores;
  int l1d_kb, l1i_kb, l2_kb, l3_kb;
  int base_mhz, max_mhz, current_mhz;
  std::vector<std::string> features;
  int hypervisor, x64;
};

// Reads a report document (the 17 members in their order, as the library
// writes them); false when the text is not one.
bool parse_report(const std::string& json, ReportValues* values);

// What the tool shows beside the report's facts: the x86-64 level ("v3",
// "none"; empty for no row), the core's microarchitecture and a word for
// GCC's -march (empty for no row), the features that the processor has but
// the operating system has not enabled, marked as such in the features row,
// and the flags of --flags (tables/flags.h), a last row when the level has
// one.
struct Usability {
  std::string level;
  std::vector<std::string> not_enabled;
  std::string uarch;
  std::string march;
  std::vector<std::string> flags;
};

// The mark after a feature that the processor has but cannot use.
constexpr const char kNotEnabledMark[] = " (present, not enabled by the operating system)";

// The readable view, one "name: value" line per fact with the values in one
// column, the feature names wrapped to `width` columns (at least one name a
// line). Vendor and brand are shown with printable_text (text.h), so no
// control byte reaches a terminal. Sizes of 1024 KiB and more that are whole
// MiB are given in MiB; a size or clock of 0 is "unknown", a failed clock
// measurement "not measured". With `usable`, the features it names carry
// kNotEnabledMark, and the rows "x86-64 level", "microarchitecture",
// "GCC -march" and "flags" (wrapped as the features are) come last, aligned
// among themselves, so that the lines above them are those of the report
// alone.
std::string format_pretty(const ReportValues& values, int width, const Usability& usable = {});

// The readable view of several groups of processors (cpus[g] names group
// g's processors, "0-15, 32"): the lines of format_pretty that every group
// shares, once (the features and flags rows list the names that every group
// has), a blank line, then a table with a row per group: its processors and
// the values that differ, with columns "more features" and "more flags" for
// the names that not every group has. Never called with no group. `usable`, empty or one per
// group, as for format_pretty.
std::string format_pretty_groups(const std::vector<std::string>& cpus,
                                 const std::vector<ReportValues>& groups, int width,
                                 const std::vector<Usability>& usable = {});

#endif  // VELQUORN_TOOLS_CPUINFO_PRETTY_H
