// Every feature flag that the processor reports through CPUID, by the names
// Linux's /proc/cpuinfo gives them, and the newest extensions that Linux does
// not show yet. The flag table (flags.cpp) holds a row per flag: its name,
// its CPUID leaf, subleaf, register and bit, the register state it needs and
// the flags it depends on. Everything is read through cpuid_query and
// xcr0_query, so a replayed record answers as the live machine did.
#ifndef VELQUORN_TOOLS_CPUINFO_TABLES_FLAGS_H
#define VELQUORN_TOOLS_CPUINFO_TABLES_FLAGS_H

#include <stdint.h>

#include <bitset>
#include <string>
#include <vector>

#include "platform/processor.h"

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

// The same names, one element each.
std::vector<std::string> flag_list(const Flags& flags);

// Every name that flag_index knows, in the table's order.
std::vector<std::string> every_flag_name();

// The subleaves above 0 of `leaf` that the table reads, ascending: what a
// recording must hold besides subleaf 0 so that its replay gives the flags
// of the live processor.
std::vector<uint32_t> flag_subleaves(uint32_t leaf);

// The first leaves of the vendor's own ranges that the table reads on the
// processor whose CPUID leaf 0 answered `leaf0`: C0000000h on a Centaur or
// Zhaoxin processor, 80860000h on a Transmeta one; none elsewhere.
std::vector<uint32_t> flag_vendor_ranges(const CpuidResult& leaf0);

#endif  // VELQUORN_TOOLS_CPUINFO_TABLES_FLAGS_H
