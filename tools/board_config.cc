#include "tools/board_config.h"

#include <cstdint>

#include "tools/board_text.h"

namespace kelpo::tools {

bool read_board_config(const std::string& path, board_config* config,
                       std::string* err) {
  *config = board_config();
  config->path = path;
  std::vector<text_piece> pieces;
  if (!read_text_pieces(path, k_setting_piece, &pieces)) {
    *err = "cannot open " + path;
    return false;
  }
  for (size_t i = 0; i < pieces.size() && config->settings.size() < 7; ++i) {
    std::string value = clean_value(pieces[i].text);
    bool whole = !pieces[i].text.empty() && pieces[i].text.back() == '\n';
    if (!whole && i + 1 < pieces.size())
      config->split_lines.push_back(pieces[i].line);
    if (!value.empty()) config->settings.push_back({value, pieces[i].line});
  }
  if (!read_text_pieces(path, k_message_line_piece, &pieces)) {
    *err = "cannot open " + path;
    return false;
  }
  int count = 0;
  for (const text_piece& p : pieces) {
    std::string rest = p.text;
    size_t first = 0;
    while (
        first < rest.size() &&
        (rest[first] == ' ' || (rest[first] >= '\t' && rest[first] <= '\r'))) {
      ++first;
    }
    if (first == rest.size() || rest[first] == '#' || rest[first] == ';')
      continue;
    if (++count >= 7)
      config->message_files.push_back({clean_value(rest), p.line});
  }
  return true;
}

std::string setting(const board_config& config, int n) {
  if (n < 1 || n > static_cast<int>(config.settings.size())) return "";
  return config.settings[n - 1].value;
}

bool setting_on(const board_config& config, int n) {
  return upper_case(setting(config, n)) == "YES";
}

int service_interrupt(const board_config& config) {
  return static_cast<int16_t>(
      static_cast<uint16_t>(decimal_value(setting(config, 1))));
}

std::string message_file_for(const board_config& config, int message_set) {
  if (config.message_files.empty()) return "";
  if (message_set > 0 &&
      message_set < static_cast<int>(config.message_files.size())) {
    return config.message_files[message_set].value;
  }
  return config.message_files[0].value;
}

}  // namespace kelpo::tools
