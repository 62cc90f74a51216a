#include "tools/board_callers.h"

#include "common/file_output.h"
#include "config/site_files.h"
#include "tools/board_config.h"
#include "tools/board_paths.h"
#include "tools/board_text.h"
#include "tools/caller_file.h"
#include "tools/system_file.h"

namespace kelpo::tools {

bool parse_caller_list(std::string_view list, const std::string& name,
                       std::vector<new_caller>* callers, std::string* err) {
  err->clear();
  text_lines lines(list);
  std::string_view raw;
  while (lines.next(&raw)) {
    std::string text(raw);
    int line = lines.number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    size_t t1 = text.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : text.find('\t', t1 + 1);
    std::string set =
        t2 == std::string::npos ? "" : text.substr(t1 + 1, t2 - t1 - 1);
    bool set_ok = !set.empty() && set.size() < 5 &&
                  set.find_first_not_of("-0123456789") == std::string::npos;
    int value = set_ok ? decimal_value(set) : 0;
    if (!set_ok || value < -128 || value > 127) {
      *err += (err->empty() ? "" : "\n") + name + ":" + std::to_string(line) +
              ": want name<TAB>message set<TAB>text";
      continue;
    }
    callers->push_back({text.substr(0, t1), value, text.substr(t2 + 1)});
  }
  return err->empty();
}

bool board_caller_file(const std::string& board_dir, std::string* path,
                       std::string* err) {
  std::string why = why_not_enterable(board_dir);
  if (!why.empty()) {
    *err = board_dir + ": " + why;
    return false;
  }
  std::string config_path;
  board_config config;
  if (!find_configuration(board_dir, "KELPO.CFG", "", &config_path)) {
    *err = board_dir + " holds no KELPO.CFG (kelpo-board init makes a board)";
    return false;
  }
  if (!read_board_config(config_path, &config, err)) return false;
  std::string name = in_folder(board_dir, setting(config, 2));
  system_texts sys;
  if (!door_system_file(name, &sys, err)) {
    *err += " (KELPO.CFG's setting 2)";
    return false;
  }
  if (sys.keyed) {
    // The door reads such a board's inf.sys in the mailbox's own layout;
    // a record of kelpo-board's would be a damaged record there.
    *err = name +
           " is the packet mailbox's configuration (key = value lines): "
           "fbb registers its callers itself, in its own records of " +
           sys.caller_file_dir + kelpo::k_mailbox_caller_file_name +
           "; add-caller adds none to it";
    return false;
  }
  char caller_path[kelpo::k_host_path_capacity];
  kelpo::caller_file_path(sys, caller_path, sizeof caller_path);
  *path = without_dot_folders(resolved(in_folder(board_dir, caller_path)));
  return true;
}

bool add_callers(const std::string& path, const std::vector<new_caller>& callers,
                 long* first, std::string* err) {
  std::string bytes;
  std::string why = why_unreadable(path);
  if (why == "does not exist") {
    // A new caller file.
  } else if (!why.empty()) {
    *err = path + " " + why;
    return false;
  } else if (!read_bytes(path, &bytes, err)) {
    return false;
  }
  size_t size = kelpo::k_caller_record_size;
  if (bytes.size() % size != 0) {
    *err = path + ": " + std::to_string(bytes.size()) +
           " bytes is not a whole number of " + std::to_string(size) +
           "-byte records; it is left as it is";
    return false;
  }
  *first = static_cast<long>(bytes.size() / size);
  for (const new_caller& c : callers) {
    bool name_cut = false, text_cut = false;
    bytes += encode_caller_record(c.name, c.message_set, c.text_I, &name_cut,
                                  &text_cut);
    if (c.name.empty() || name_cut) {
      *err = "the name '" + printable(c.name) + "' must be 1 to " +
             std::to_string(k_caller_name_written_max) + " characters";
      return false;
    }
    if (text_cut) {
      *err = "the text '" + printable(c.text_I) + "' is longer than its " +
             std::to_string(k_caller_text_I_max) + " characters";
      return false;
    }
  }
  return common::write_file_replacing(resolved(path), bytes, err);
}

}  // namespace kelpo::tools
