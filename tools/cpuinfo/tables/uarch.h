// What the processor is: the microarchitecture of the core that answers, by
// vendor, family, model and stepping, and on a processor with two kinds of
// core by the kind that the core reports. Everything is read through
// cpuid_query, so a replayed record answers as the live machine did.
#ifndef VELQUORN_TOOLS_CPUINFO_TABLES_UARCH_H
#define VELQUORN_TOOLS_CPUINFO_TABLES_UARCH_H

#include <stdint.h>

#include <string>

// The fields of CPUID.0 and CPUID.1:EAX as the processor gives them, each 0
// when its leaf lies above the highest basic leaf.
struct CpuSignature {
  std::string vendor;                   // the 12 characters of CPUID.0 EBX, EDX, ECX
  uint32_t highest;                     // CPUID.0:EAX, the highest basic leaf
  uint32_t highest_extended;            // CPUID.80000000h:EAX
  int family, model, stepping;          // CPUID.1:EAX bits 11:8, 7:4, 3:0
  int extended_family, extended_model;  // CPUID.1:EAX bits 27:20, 19:16
};
CpuSignature read_signature();

// Whether `model` is in `models`: "*" (every model), or hexadecimal numbers
// and ranges "A-B" separated by spaces ("0-F 20-3F 50").
bool model_listed(const char* models, int model);

// The name of the core's microarchitecture ("Zen 4", "Golden Cove",
// "Gracemont", ...), or "unknown" for a vendor, family or model that the
// table does not list.
std::string read_uarch();

#endif  // VELQUORN_TOOLS_CPUINFO_TABLES_UARCH_H
