// The processor seam of the command-line tools: CPUID answers come from the
// processor itself until a replay table is given, and from that table after.
// processor_replay.cpp implements it over the real instruction; the test fake
// implements it over its own table.
#ifndef VELQUORN_PLATFORM_PROCESSOR_REPLAY_H
#define VELQUORN_PLATFORM_PROCESSOR_REPLAY_H

#include <stdint.h>

#include "replay/replay.h"

// From now on cpuid_query answers from a copy of `table`: a listed pair with
// its registers, any other pair with four zeros; and xcr0_query with *xcr0,
// or with nothing when `xcr0` is null (the record holds no value).
void processor_answer_from(const ReplayTable& table, const uint64_t* xcr0 = nullptr);

// XCR0 (XGETBV with ECX = 0): the processor state components that the
// operating system saves, and so the instructions it lets programs use. Ask
// only when CPUID.1:ECX bit 27 (OSXSAVE) is set: without it the instruction
// faults. The processor's own value until a replay table is given; then the
// record's, false when it holds none.
bool xcr0_query(uint64_t* xcr0);

#endif  // VELQUORN_PLATFORM_PROCESSOR_REPLAY_H
