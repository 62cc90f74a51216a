#include "config/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/text_helpers.h"
#include "config/run_context.h"
#include "host/paths.h"
#include "testing/temp_dir.h"

namespace kelpo {
namespace {

// A configuration whose system file setting names `name`, so a test can
// tell which file was read; message set 0 is MSG-<name>.
std::string configuration(const std::string& name) {
  return "102\n" + name + "\n.\n./\nNO\nNO\nMSG-" + name + "\n";
}

// Runs the door's configuration search in `cwd` with PATH `path`, then
// returns to the test's folder.
class configuration_test : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[k_host_path_capacity];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    home_ = cwd;
    const char* path = getenv("PATH");
    path_ = path ? path : "";
  }
  void TearDown() override {
    EXPECT_EQ(chdir(home_.c_str()), 0);
    setenv("PATH", path_.c_str(), 1);
    g_run = run_context{};
  }
  // Loads the configuration of program "kelpo"; the message file line is
  // returned cleaned.
  std::string load(const std::string& cwd, const std::string& path) {
    EXPECT_EQ(chdir(cwd.c_str()), 0) << cwd;
    setenv("PATH", path.c_str(), 1);
    g_run = run_context{};
    close_text(&file_);
    file_error err;
    if (!read_configuration("kelpo", &file_, &g_run.config, &err)) return "";
    char line[256];
    EXPECT_TRUE(choose_message_file(&file_, g_run.config, 0, line, sizeof line,
                                    &err));
    clean_value(line, sizeof line, line);
    return line;
  }

  testing::temp_dir dir_;
  text_file file_;

 private:
  std::string home_, path_;
};

// The file in the current folder wins whatever the folder's length, and
// config_path keeps the full path to its 260 bytes.
TEST_F(configuration_test, the_current_folder_wins_whatever_its_length) {
  dir_.write("elsewhere/KELPO.CFG", configuration("ELSEWHERE"));
  const std::string elsewhere = dir_.file("elsewhere");
  for (size_t length : {10, 240, 300, 3000}) {
    std::string folder = dir_.file(std::string(length, 'f'));
    // Names longer than 255 bytes are made of several folders.
    for (size_t at = dir_.path().size() + 200; at < folder.size(); at += 200)
      folder[at] = '/';
    dir_.write(folder.substr(dir_.path().size() + 1) + "/KELPO.CFG",
               configuration("HERE"));
    EXPECT_EQ(load(folder, elsewhere), "MSG-HERE") << length;
    EXPECT_STREQ(g_run.config.system_file_path, "HERE") << length;
    std::string full = folder + "/kelpo.CFG";
    EXPECT_EQ(g_run.config.config_path, full.substr(0, k_path_capacity - 1)) << length;
  }
}

// A folder deeper than the system reports as a path: still found, and
// named by the file's name alone.
TEST_F(configuration_test, a_folder_too_deep_to_report) {
  const std::string name(250, 'd');
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  int depth = 0;
  for (; depth < 18; ++depth) {
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    ASSERT_EQ(chdir(name.c_str()), 0);
  }
  testing::write_file("KELPO.CFG", configuration("DEEP"));
  EXPECT_EQ(load(".", "/nonexistent"), "MSG-DEEP");
  EXPECT_STREQ(g_run.config.config_path, "kelpo.CFG");
  // Cleaned up from inside: the folder is too deep to remove by its path.
  unlink("KELPO.CFG");
  for (; depth > 0; --depth) {
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir(name.c_str()), 0);
  }
}

// A backslash in the current folder's name or a PATH entry is a byte of the
// name, not a separator: "a\b" is not "a/b".
TEST_F(configuration_test, folder_names_are_taken_as_written) {
  dir_.write("a\\b/KELPO.CFG", configuration("BACKSLASH"));
  dir_.write("a/b/KELPO.CFG", configuration("SLASH"));
  dir_.write("p\\q/KELPO.CFG", configuration("PATH-BACKSLASH"));
  dir_.write("p/q/KELPO.CFG", configuration("PATH-SLASH"));
  dir_.write("empty/x", "");
  EXPECT_EQ(load(dir_.file("a\\b"), "/nonexistent"), "MSG-BACKSLASH");
  EXPECT_EQ(g_run.config.config_path, dir_.file("a\\b/kelpo.CFG"));
  EXPECT_EQ(load(dir_.file("empty"), dir_.file("p\\q")), "MSG-PATH-BACKSLASH");
  EXPECT_EQ(g_run.config.config_path, dir_.file("p\\q/kelpo.CFG"));
  // An entry ending in a backslash gets its separator.
  dir_.write("r\\/KELPO.CFG", configuration("TRAILING"));
  EXPECT_EQ(load(dir_.file("empty"), dir_.file("r\\")), "MSG-TRAILING");
}

// A PATH entry longer than a path text is still searched; the path shown
// is cut to the text's capacity.
TEST_F(configuration_test, long_path_entries) {
  std::string entry =
      dir_.file(std::string(200, 'p') + "/" + std::string(200, 'q'));
  dir_.write(entry.substr(dir_.path().size() + 1) + "/KELPO.CFG",
             configuration("LONG"));
  dir_.write("empty/x", "");
  EXPECT_EQ(load(dir_.file("empty"), "/nonexistent::" + entry), "MSG-LONG");
  EXPECT_EQ(g_run.config.config_path,
            (entry + "/kelpo.CFG").substr(0, k_path_capacity - 1));
}

// Lines 5 and 6 switch the directory and the extended report on when they
// say YES in any case, an inline comment aside; anything else, or no line
// at all, leaves them off. Each value is tried on one line with NO on the
// other.
TEST_F(configuration_test, yes_flags_ignore_case) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {
      {"YES", true},         {"yes", true},         {"Yes", true},
      {" yes ; note", true}, {"yEs\t# note", true}, {"NO", false},
      {"YESS", false},       {"Y", false},          {"YES!", false},
      {"Y ES", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("value '") + c.value + "'");
    dir_.write("KELPO.CFG",
               std::string("102\nSYS\n.\n./\n") + c.value + "\nNO\nMSG\n");
    load(dir_.path(), "/nonexistent");
    EXPECT_EQ(g_run.config.directory_enabled, c.on ? 1 : 0) << "line 5";
    EXPECT_EQ(g_run.config.extended_report, 0) << "line 6";
    dir_.write("KELPO.CFG",
               std::string("102\nSYS\n.\n./\nNO\n") + c.value + "\nMSG\n");
    load(dir_.path(), "/nonexistent");
    EXPECT_EQ(g_run.config.directory_enabled, 0) << "line 5";
    EXPECT_EQ(g_run.config.extended_report, c.on ? 1 : 0) << "line 6";
  }
  // A file that ends before lines 5 and 6.
  dir_.write("KELPO.CFG", "102\nSYS\n.\n./\n");
  load(dir_.path(), "/nonexistent");
  EXPECT_EQ(g_run.config.directory_enabled, 0);
  EXPECT_EQ(g_run.config.extended_report, 0);
}

TEST_F(configuration_test, copies_keep_to_their_capacity) {
  dir_.write("KELPO.CFG", "  " + std::string(100, '1') + "\n" +
                              configuration("X") + "   " +
                              std::string(300, 'm') + " ; set 1\n");
  load(dir_.path(), "/nonexistent");
  // The choice reads pieces of 255 characters: the 100-character line is one
  // line there, so set 2 is the 300-character line, cut at the capacity.
  char line[16];
  ASSERT_TRUE(choose_message_file(&file_, g_run.config, 2, line, sizeof line,
                                  nullptr));
  EXPECT_EQ(std::string(line), std::string(15, 'm'));
  char tiny[1] = {'x'};
  ASSERT_TRUE(choose_message_file(&file_, g_run.config, 2, tiny, sizeof tiny,
                                  nullptr));
  EXPECT_EQ(tiny[0], '\0');

  text_file file;
  ASSERT_TRUE(open_text(&file, dir_.file("KELPO.CFG").c_str()));
  char small[10];
  ASSERT_TRUE(read_significant_line(&file, small, sizeof small));
  // Pieces of 9 characters, the blanks before the digits among them.
  EXPECT_EQ(std::string(small), std::string(7, '1'));
  ASSERT_TRUE(read_significant_line(&file, small, sizeof small));
  EXPECT_EQ(std::string(small), std::string(9, '1'));
  EXPECT_FALSE(read_significant_line(&file, small, 0));
  close_text(&file);
}

}  // namespace
}  // namespace kelpo
