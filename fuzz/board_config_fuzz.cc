// Fuzzes the sysop tools' reading of the configuration file
// (read_board_config, as kelpo-board --check and the drop file mode read it)
// against the door's (read_configuration, choose_message_file), and the
// one-caller board's copy written from it (private_configuration), read
// back by both. Beyond memory safety it checks that the tools see the
// settings and message files the door sees, and that the copy gives the
// door the same settings, the private system file and every path through
// the link to the real board.
//
// Input: the configuration file. Inputs of sizes 3 mod 4 are put behind
// comment lines that fill the text reader's buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/text_helpers.h"
#include "config/run_context.h"
#include "fuzz/fuzz_support.h"
#include "tools/board_config.h"
#include "tools/board_text.h"
#include "tools/private_board.h"

using namespace kelpo;

namespace {

// The message sets the door is asked for: the default, the lines after it,
// one beyond the last line and a negative one.
constexpr int k_sets[] = {0, 1, 2, 9, -1};

// A setting or message file of the real board as the copy names it:
// relative paths go through the link.
std::string through_link(const std::string& value) {
  if (!value.empty() && (value[0] == '/' || value[0] == '\\')) return value;
  return std::string(tools::k_board_link) + "/" + value;
}

// The door's message file for `set`, cleaned as open_message_file cleans it.
std::string door_message_file(int set) {
  g_run.caller.message_set = static_cast<int8_t>(set);
  char path[256];
  std::memset(path, 'x', sizeof path);
  fuzz::select_message_file(path, sizeof path);
  fuzz::check(fuzz::ended_within(path, sizeof path), "message file line ended");
  clean_value(path, sizeof path, path);
  return path;
}

// Loads `program`'s configuration into the door and checks that it holds
// the settings `expected` names (1 to 6; empty when there is no such line)
// and the message file `message_file(set)` for every set tried.
template <typename message_file_of>
void check_door_reads(const char* program, const std::string* expected,
                      message_file_of message_file, const char* what) {
  fuzz::reset_door();
  fuzz::load_configuration(program);
  fuzz::check(g_run.config.service_interrupt == decimal_value16(expected[0].c_str()),
              what);
  fuzz::check(expected[1] == g_run.config.system_file_path, what);
  fuzz::check(expected[2] == g_run.config.directory_path, what);
  fuzz::check(expected[3] == g_run.config.cdrom_path, what);
  std::string flag5 = expected[4], flag6 = expected[5];
  upper_case(flag5.data());
  upper_case(flag6.data());
  fuzz::check(g_run.config.directory_enabled == (flag5 == "YES"), what);
  fuzz::check(g_run.config.extended_report == (flag6 == "YES"), what);
  for (int set : k_sets) {
    fuzz::check(door_message_file(set) == message_file(set), what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The door looks in the current folder first, then along PATH, which
  // names only the private folder (see configuration_fuzz.cc).
  setenv("PATH", fuzz::private_dir().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_door();
  const bool padded = size % 4 == 3;
  std::string file = padded ? fuzz::comment_padding(size) : std::string();
  file.append(reinterpret_cast<const char*>(data), size);
  fuzz::write_file("KBFUZZ.CFG", file);

  tools::board_config config;
  std::string err;
  fuzz::check(
      tools::read_board_config(fuzz::private_path("KBFUZZ.CFG"), &config, &err),
      "the configuration opens");
  fuzz::check(config.settings.size() <= 7, "seven significant lines at most");
  int last_line = 0;
  for (const tools::config_value& v : config.settings) {
    fuzz::check(!v.value.empty() && v.value.size() <= tools::k_setting_piece,
                "a setting of 1 to 80 characters");
    fuzz::check(tools::clean_value(v.value) == v.value, "a setting cleaned");
    // A line longer than a piece gives two settings.
    fuzz::check(v.line >= last_line, "settings in the file's order");
    last_line = v.line;
  }
  for (const tools::config_value& v : config.message_files) {
    fuzz::check(
        !v.value.empty() && v.value.size() <= tools::k_message_line_piece,
        "a message file of 1 to 255 characters");
    fuzz::check(tools::clean_value(v.value) == v.value,
                "a message file cleaned");
  }

  std::string settings[tools::k_setting_count];
  for (int n = 1; n <= tools::k_setting_count; ++n) {
    settings[n - 1] = tools::setting(config, n);
  }
  fuzz::check(
      tools::service_interrupt(config) == decimal_value16(settings[0].c_str()),
      "the interrupt read as the door reads it");
  check_door_reads(
      "kbfuzz", settings,
      [&](int set) { return tools::message_file_for(config, set); },
      "the tools read the configuration as the door does");

  // The one-caller board's copy, read back.
  std::string copy;
  if (!tools::private_configuration(config, &copy, &err)) {
    fuzz::check(!err.empty(), "a refusal gives its reason");
    return 0;
  }
  fuzz::write_file("KBCOPY.CFG", copy);
  tools::board_config copied;
  fuzz::check(
      tools::read_board_config(fuzz::private_path("KBCOPY.CFG"), &copied, &err),
      "the copy opens");
  std::string expected[tools::k_setting_count] = {settings[0],
                                                  tools::k_private_system_file,
                                                  through_link(settings[2]),
                                                  through_link(settings[3]),
                                                  settings[4],
                                                  settings[5]};
  fuzz::check(copied.settings.size() == 7, "the copy has every setting");
  for (int n = 1; n <= tools::k_setting_count; ++n) {
    fuzz::check(tools::setting(copied, n) == expected[n - 1],
                "the copy's settings");
  }
  fuzz::check(copied.message_files.size() == config.message_files.size(),
              "the copy names every message file");
  for (size_t k = 0;
       k < copied.message_files.size() && k < config.message_files.size();
       ++k) {
    fuzz::check(copied.message_files[k].value ==
                    through_link(config.message_files[k].value),
                "the copy's message files through the link");
  }
  check_door_reads(
      "kbcopy", expected,
      [&](int set) {
        return through_link(tools::message_file_for(config, set));
      },
      "the door reads the copy as meant");
  return 0;
}
