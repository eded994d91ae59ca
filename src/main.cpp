#include <cstdio>

#include "run/Interruption.h"
#include "run/RunSequence.h"

int main(int argc, char** argv) {
  run::PrepareSignals();
  const int status = run::RunQuorvick(argc, argv, stdout);
  std::fflush(stdout);
  return status;
}
