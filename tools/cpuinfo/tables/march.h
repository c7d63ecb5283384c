// A word for GCC's -march= that a build for the processor that answers may
// use: GCC 16.1's own pick for the processor (-march=native), kept when the
// processor has everything that the word lets the compiler emit, else the
// highest x86-64 level. Everything is read through cpuid_query and
// xcr0_query, so a replayed record answers as the live machine did.
#ifndef VELQUORN_TOOLS_CPUINFO_TABLES_MARCH_H
#define VELQUORN_TOOLS_CPUINFO_TABLES_MARCH_H

#include <string>

// The word that GCC 16.1's -march=native picks for the processor ("znver4",
// "alderlake", "core2", ...), by vendor, family and model, then by features,
// each feature counted only with the register state it needs enabled.
std::string gcc_native_march();

// What --march prints: gcc_native_march() when the processor has every
// extension that the word enables, each with its register state enabled,
// but for the extensions that a compiler emits only through their
// intrinsics (TSX, SGX, protection keys, Key Locker, the XSAVE family,
// ...); otherwise the highest x86-64 level ("x86-64-v3"), or without long
// mode "i686", "i586", "i486" or "i386".
std::string read_march();

#endif  // VELQUORN_TOOLS_CPUINFO_TABLES_MARCH_H
