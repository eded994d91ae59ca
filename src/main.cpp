#include <cstdio>

#include "run/RunSequence.h"

int main(int argc, char** argv) {
  const int status = run::RunQuorvick(argc, argv, stdout);
  std::fflush(stdout);
  return status;
}
