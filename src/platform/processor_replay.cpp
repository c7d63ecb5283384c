// The processor seam of the command-line tools: the module's CPUID
// (cpuid_x86.h) and XGETBV until a replay table is given, the table's answers
// after. This is the one place that executes XGETBV; the module never does.
#include "platform/processor_replay.h"

#include "platform/cpuid_x86.h"
#include "platform/processor.h"

namespace {

// Null while the processor itself answers. Set by a tool before its
// questions; no lock, as the tools ask from one thread.
const ReplayTable* g_replay = nullptr;
bool g_replay_has_xcr0 = false;
uint64_t g_replay_xcr0 = 0;

}  // namespace

void processor_answer_from(const ReplayTable& table, const uint64_t* xcr0) {
  const ReplayTable* old = g_replay;
  g_replay = new ReplayTable(table);
  delete old;
  g_replay_has_xcr0 = xcr0 != nullptr;
  g_replay_xcr0 = xcr0 != nullptr ? *xcr0 : 0;
}

bool xcr0_query(uint64_t* xcr0) {
  if (g_replay != nullptr) {
    *xcr0 = g_replay_xcr0;
    return g_replay_has_xcr0;
  }
#if defined(_MSC_VER)
  *xcr0 = _xgetbv(0);
#else
  // In assembly, so that the file needs no -mxsave for the intrinsic.
  uint32_t low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  *xcr0 = (uint64_t{high} << 32) | low;
#endif
  return true;
}

extern "C" CpuidResult cpuid_query(uint32_t leaf, uint32_t subleaf) {
  if (g_replay == nullptr) return cpuid_execute(leaf, subleaf);
  const auto it = g_replay->find({leaf, subleaf});
  return it == g_replay->end() ? CpuidResult{0, 0, 0, 0} : it->second;
}
