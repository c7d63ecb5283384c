// Every feature flag that the processor reports through CPUID, by the names
// Linux's /proc/cpuinfo gives them, and the newest extensions that Linux does
// not show yet. The flag table (flags.cpp) holds a row per flag: its name,
// its CPUID leaf, subleaf, register and bit, the register state it needs and
// the flags it depends on. Everything is read through cpuid_query and
// xcr0_query, so a replayed record answers as the live machine did.
#ifndef VELQUORN_TOOLS_CPUINFO_TABLES_FLAGS_H
#define VELQUORN_TOOLS_CPUINFO_TABLES_FLAGS_H

#include <bitset>
#include <string>

// Room for every row of the flag table.
constexpr int kFlagCapacity = 512;

// The flags one processor has, a bit per row of the table.
struct Flags {
  std::bitset<kFlagCapacity> present;
  bool operator==(const Flags& other) const { return present == other.present; }
  bool operator!=(const Flags& other) const { return present != other.present; }
};

// The flags of the processor that answers now, after every clearing rule
// (missing leaves, missing register state, dependencies).
Flags read_flags();

// The row of a flag name, or -1 for a name that no row has.
int flag_index(const std::string& name);

// Whether `flags` holds the flag of that name; false for a name that no row
// has.
bool has_flag(const Flags& flags, const std::string& name);

// The names of the flags present, in the table's order, separated by single
// spaces (what --flags prints).
std::string flag_names(const Flags& flags);

#endif  // VELQUORN_TOOLS_CPUINFO_TABLES_FLAGS_H
