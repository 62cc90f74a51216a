#include "tools/board_config.h"

#include <memory>

#include "host/text_file.h"
#include "tools/board_text.h"

namespace kelpo::tools {

namespace {

// The settings: the first seven significant lines, as read_settings reads
// them, and every piece on the way that a line's length cut short.
void read_settings_placed(text_file* file, board_config* config) {
  piece_place place;
  char piece[k_setting_piece + 1];
  int cut_line = 0;  // the line of a piece ended neither by a newline nor
                     // by the file: a split, when another piece follows
  auto take_cut = [&] {
    if (cut_line > 0) config->split_lines.push_back(cut_line);
    cut_line = 0;
  };
  while (config->settings.size() < 7 &&
         read_placed_piece(file, piece, k_setting_piece, &place)) {
    take_cut();
    if (!place.newline && place.length == k_setting_piece) cut_line = place.line;
    if (!kelpo::significant_setting(piece, sizeof piece)) continue;
    config->settings.push_back({piece, place.line});
    const int n = static_cast<int>(config->settings.size());
    if (n <= k_setting_count) kelpo::take_setting(n, piece, &config->door);
  }
  if (cut_line > 0 && read_placed_piece(file, piece, k_setting_piece, &place))
    take_cut();
}

}  // namespace

bool read_board_config(const std::string& path, board_config* config,
                       std::string* err) {
  *config = board_config();
  config->path = path;
  // A text_file holds a large buffer: keep it off the stack.
  auto holder = std::make_unique<text_file>();
  text_file* file = holder.get();
  if (!open_text(file, path.c_str())) {
    *err = "cannot open " + path;
    return false;
  }
  read_settings_placed(file, config);
  rewind_text(file);
  piece_place place;
  char piece[k_message_line_piece + 1];
  const char* text;
  int count = 0;
  while (kelpo::next_listed_line(file, piece, &text, &place)) {
    if (++count >= 7)
      config->message_files.push_back({clean_value(text), place.line});
  }
  close_text(file);
  return true;
}

std::string setting(const board_config& config, int n) {
  if (n < 1 || n > static_cast<int>(config.settings.size())) return "";
  return config.settings[n - 1].value;
}

bool setting_on(const board_config& config, int n) {
  if (n == 5) return config.door.directory_enabled != 0;
  if (n == 6) return config.door.extended_report != 0;
  return false;
}

int service_interrupt(const board_config& config) {
  return config.door.service_interrupt;
}

std::string message_file_for(const board_config& config, int message_set) {
  // choose_message_file's choice among the lines its own walk listed.
  if (config.message_files.empty()) return "";
  if (message_set > 0 &&
      message_set < static_cast<int>(config.message_files.size())) {
    return config.message_files[message_set].value;
  }
  return config.message_files[0].value;
}

}  // namespace kelpo::tools
