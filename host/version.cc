/*
 * Answers a lone version request on standard output, flushed before returning so the line is not
 * left buffered.
 */
#include "host/version.h"

#include <cstdio>
#include <cstring>

#include "host/release.h"

namespace kelpo {

bool answer_version(int argc, char** argv, const char* program) {
  if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return false;
  std::printf("%s (KELPO) %s\n", program, k_release);
  std::fflush(stdout);
  return true;
}

}  // namespace kelpo
