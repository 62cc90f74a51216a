#include "tools/private_board.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/file_output.h"
#include "common/log_line.h"
#include "config/site_files.h"
#include "service/protocol.h"
#include "tools/board_paths.h"
#include "tools/caller_file.h"
#include "tools/system_file.h"

namespace kelpo::tools {

namespace {

std::string through_link(const std::string& value) {
  if (!value.empty() && (value[0] == '/' || value[0] == '\\')) return value;
  return std::string(k_board_link) + "/" + value;
}

}  // namespace

bool private_configuration(const board_config& config, std::string* text,
                           std::string* err) {
  if (config.settings.size() < 7 || config.message_files.empty()) {
    *err = config.path + " has " + std::to_string(config.settings.size()) +
           " of the 7 lines the door reads";
    return false;
  }
  std::string lines[k_setting_count] = {setting(config, 1),
                                        k_private_system_file,
                                        through_link(setting(config, 3)),
                                        through_link(setting(config, 4)),
                                        setting(config, 5),
                                        setting(config, 6)};
  // The header names no path: a comment line longer than a piece would give
  // the door its rest as a setting.
  *text = k_private_config_header;
  *text += "\n";
  // A line as long as a piece still reads as one: its newline then comes as
  // a piece of its own, which is blank and skipped.
  for (int i = 0; i < k_setting_count; ++i) {
    if (lines[i].size() > k_setting_piece) {
      *err = config.path + ":" + std::to_string(config.settings[i].line) +
             ": the setting is too long to be reached through a link";
      return false;
    }
    *text += lines[i] + "\n";
  }
  // A message file line is read in pieces of 255 characters; "board/" in
  // front of a long name must not make it two lines.
  for (const config_value& m : config.message_files) {
    std::string line = through_link(m.value);
    if (line.size() > k_message_line_piece) {
      *err = config.path + ":" + std::to_string(m.line) +
             ": the message file name is too long to be reached through a link";
      return false;
    }
    *text += line + "\n";
  }
  return true;
}

private_board::~private_board() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // removes links, not what they name
}

bool private_board::create(const std::string& board_dir,
                           const std::string& config_name,
                           const std::string& caller_call,
                           const std::string& first_name, int message_set,
                           std::string* err) {
  board_config config;
  std::string config_path;
  if (!find_configuration(board_dir, config_name, "", &config_path)) {
    *err = config_name + " is not in " + board_dir;
    return false;
  }
  if (!read_board_config(config_path, &config, err)) return false;
  std::string system_path = in_folder(board_dir, setting(config, 2));
  system_texts texts;
  if (!door_system_file(system_path, &texts, err)) return false;
  if (texts.keyed) {
    // Its caller file is the mailbox's, and a copy with a fifth line
    // replaced would be read by key all the same: the caller would be
    // greeted as the mailbox's record 0 on a board without a name.
    *err = system_path +
           " is the packet mailbox's configuration (key = value lines): fbb "
           "runs the door itself, as one of its PG programs (see the sysop "
           "guide); --dropfile is for boards that run doors with a drop file";
    return false;
  }
  system_file system;
  if (!read_system_file(system_path, &system)) {
    *err = "cannot open the system file " + system_path;
    return false;
  }
  std::string config_text;
  if (!private_configuration(config, &config_text, err)) return false;

  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp && std::strlen(tmp) < 200 ? tmp : "/tmp";
  std::string dir = base + "/kelpo-board-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {  // mode 0700
    *err = "cannot make a folder in " + base + ": " + common::system_error(errno);
    return false;
  }
  path_ = dir;
  if (symlink(board_dir.c_str(), (dir + "/" + k_board_link).c_str()) != 0) {
    *err = "cannot link the board into " + dir + ": " + common::system_error(errno);
    return false;
  }
  // The door looks for the service beside its configuration: int66.sock to
  // detect it, the socket of its configured vector to call it.
  std::string config_dir = folder_of(config_path);
  int vectors[2] = {wire::k_detect_vector, service_interrupt(config) & 0xff};
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && vectors[1] == vectors[0]) break;
    char name[16];
    wire::socket_name(name, sizeof name, vectors[i]);
    std::string link = dir + "/" + name;
    if (symlink((config_dir + "/" + name).c_str(), link.c_str()) != 0) {
      *err = "cannot link " + link + ": " + common::system_error(errno);
      return false;
    }
  }
  return common::write_file_replacing(
             dir + "/" + kelpo::k_caller_file_name,
             encode_caller_record(caller_call, message_set, first_name), err) &&
         common::write_file_replacing(dir + "/" + k_private_system_file,
                              with_caller_dir(system, "./"), err) &&
         common::write_file_replacing(dir + "/" + config_name, config_text, err);
}

}  // namespace kelpo::tools
