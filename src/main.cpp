#include <cstdio>
#include <new>

#include "platform/FileAccess.h"
#include "platform/Interruption.h"
#include "run/RunSequence.h"
#include "shared/Console.h"

int main(int argc, char** argv) {
  platform::SettleStandardDescriptors();
  platform::PrepareSignals();
  // Every allocation on the run's paths is checked; this is the last net for the main
  // thread, so that memory refused anywhere is the allocation refusal, never an abort.
  int status = 1;
  try {
    status = run::RunQuorvick(argc, argv, stdout);
  } catch (const std::bad_alloc&) {
    shared::PrintMemoryDenied(stdout);
  }
  std::fflush(stdout);
  return status;
}
