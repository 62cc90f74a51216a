#include "host/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"

namespace kelpo {
namespace {

// Names are matched ignoring case, component by component; of several
// matches the lowest in byte order wins; a backslash is a separator.
TEST(paths, resolve_matches_names_ignoring_case) {
  testing::temp_dir dir;
  dir.write("Board/INF.SYS", "");
  dir.write("Board/msg.txt", "");
  dir.write("Board/Msg.Txt", "");
  dir.write("Board/sub/Deep.Txt", "");
  dir.write("lower/x", "");
  dir.write("LOWER/y", "");
  const std::string d = dir.path() + "/";
  const struct {
    std::string path, expected;
  } cases[] = {
      {"Board/INF.SYS", "Board/INF.SYS"},  // as written
      {"board/inf.sys", "Board/INF.SYS"},  // folder and file
      {"Board/Inf.Sys", "Board/INF.SYS"},  // the upper-case name exists
      {"Board/MSG.TXT", "Board/Msg.Txt"},  // lowest of two in byte order
      {"BOARD\\SUB\\deep.txt", "Board/sub/Deep.Txt"},
      {"board/none/deep.txt", "Board/none/deep.txt"},  // the rest as written
      {"board/", "Board/"},
      {"lower/x", "lower/x"},  // a folder as written is kept
      {"Lower/y", "LOWER/y"},  // of LOWER and lower, LOWER is the lower byte
  };
  for (const auto& c : cases) {
    char out[k_host_path_capacity];
    ASSERT_TRUE(resolve_path((d + c.path).c_str(), out, sizeof out)) << c.path;
    EXPECT_EQ(std::string(out), d + c.expected) << c.path;
  }
  char small[4];
  EXPECT_FALSE(resolve_path("abcd", small, sizeof small));
  EXPECT_TRUE(resolve_path("abc", small, sizeof small));
}

TEST(paths, match_names_in_place) {
  testing::temp_dir dir;
  dir.write("KELPO.CFG", "");
  std::string path = dir.path() + "/kelpo.cfg";
  EXPECT_TRUE(match_names(path.data()));
  EXPECT_EQ(path, dir.path() + "/KELPO.CFG");
  std::string none = dir.path() + "/nothing";
  EXPECT_FALSE(match_names(none.data()));
  EXPECT_EQ(none, dir.path() + "/nothing");
  std::string empty;
  EXPECT_FALSE(match_names(empty.data()));
  // The root alone has nothing to match.
  std::string name = "/";
  EXPECT_FALSE(match_names(name.data()));
}

}  // namespace
}  // namespace kelpo
