#include "tools/install_data.h"

#include <unistd.h>

#include <climits>
#include <vector>

#include "tools/board_paths.h"

namespace kelpo::tools {

namespace {

bool holds_sample(const std::string& dir) {
  return is_regular(dir + "/" + k_itu_table_name) &&
         is_regular(dir + "/KELPO.MSG");
}

}  // namespace

std::string sample_board_folder() {
  std::vector<std::string> candidates;
  std::string bin;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    bin = folder_of(self);
    candidates.push_back(folder_of(bin) + "/share/kelpo/board");
  }
#if defined(KELPO_SOURCE_BOARD_DIR) && defined(KELPO_BUILD_BIN_DIR)
  // A program run from the build folder uses the source tree's sample, not
  // an older install's.
  if (bin == KELPO_BUILD_BIN_DIR) candidates.push_back(KELPO_SOURCE_BOARD_DIR);
#endif
#ifdef KELPO_INSTALL_DATA_DIR
  candidates.push_back(std::string(KELPO_INSTALL_DATA_DIR) + "/board");
#endif
  for (const std::string& c : candidates) {
    if (holds_sample(c)) return c;
  }
  return "";
}

}  // namespace kelpo::tools
