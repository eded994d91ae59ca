#include <cstdio>

#include "platform/Interruption.h"
#include "run/RunSequence.h"

int main(int argc, char** argv) {
  platform::PrepareSignals();
  const int status = run::RunQuorvick(argc, argv, stdout);
  std::fflush(stdout);
  return status;
}
