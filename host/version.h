// The answer of every KELPO program to `--version`: its name and the
// release number (host/release.h, generated from CMakeLists.txt).
#ifndef KELPO_HOST_VERSION_H_
#define KELPO_HOST_VERSION_H_

namespace kelpo {

// When the command line is exactly `PROGRAM --version`, prints
// "PROGRAM (KELPO) RELEASE" on standard output and returns true; otherwise
// prints nothing and returns false. Only a lone `--version` counts, so that
// a board's command line, which always has more words, is never taken for
// it.
bool answer_version(int argc, char** argv, const char* program);

}  // namespace kelpo

#endif  // KELPO_HOST_VERSION_H_
