// Test support: run a program of the build with arguments, a working folder
// and an environment, and collect its standard output and exit status.
#ifndef KELPO_TESTING_RUN_PROGRAM_H_
#define KELPO_TESTING_RUN_PROGRAM_H_

#include <string>
#include <vector>

namespace kelpo::testing {

struct run_result {
  std::string out;   // standard output, byte for byte
  std::string err;   // standard error
  int status = -1;   // exit status, or 128 + signal number
};

struct run_options {
  std::string cwd;                // empty: the test's own
  std::vector<std::string> env;   // "NAME=value"; the whole environment
  std::string input;              // fed to standard input
};

// argv[0] is the path of the program; it is passed as it stands.
run_result run_program(const std::vector<std::string>& argv,
                       const run_options& options = {});

// The path of a program that the build puts in build/bin.
std::string bin_path(const std::string& name);
// The path of a file or folder of the source tree.
std::string source_path(const std::string& relative);

}  // namespace kelpo::testing

#endif  // KELPO_TESTING_RUN_PROGRAM_H_
