#include <cstdio>

#include "platform/FileAccess.h"
#include "platform/Interruption.h"
#include "run/RunSequence.h"

int main(int argc, char** argv) {
  platform::SettleStandardDescriptors();
  platform::PrepareSignals();
  const int status = run::RunQuorvick(argc, argv, stdout);
  std::fflush(stdout);
  return status;
}
