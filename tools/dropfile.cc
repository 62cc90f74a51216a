#include "tools/dropfile.h"

#include <algorithm>
#include <vector>

#include "tools/board_text.h"

namespace kelpo::tools {

namespace {

std::vector<std::string> lines_of(std::string_view bytes) {
  std::vector<std::string> lines;
  text_lines text(bytes);
  std::string_view raw;
  while (text.next(&raw)) {
    std::string line(raw);
    line = line.substr(0, line.find('\0'));
    lines.push_back(trim_blanks(line));  // also drops the CR of CR LF
  }
  return lines;
}

std::string line(const std::vector<std::string>& lines, size_t n) {
  return n >= 1 && n <= lines.size() ? lines[n - 1] : std::string();
}

// A number of minutes or seconds as a board writes it: digits, perhaps
// blanks or a '+' before and blanks after; -1 for anything else.
long number_of(const std::string& text, long most) {
  size_t i = text.find_first_not_of(" \t");
  if (i < text.size() && text[i] == '+') ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
  long n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = std::min<long>(n * 10 + (text[i] - '0'), most);
  }
  if (text.find_first_not_of(" \t", i) != std::string::npos) return -1;
  return n;
}

constexpr long k_max_seconds_left = 60L * k_max_minutes_left;

int seconds_from_minutes(const std::string& text) {
  long m = number_of(text, k_max_minutes_left);
  return m > 0 ? static_cast<int>(m * 60) : -1;
}

// DOOR.SYS gives both; its seconds are exact when they agree with its
// minutes.
int seconds_of_doorsys(const std::string& seconds, const std::string& minutes) {
  long s = number_of(seconds, k_max_seconds_left);
  long m = number_of(minutes, k_max_minutes_left);
  if (s > 0 && (m < 0 || (s > m * 60 - 60 && s < m * 60 + 60)))
    return static_cast<int>(s);
  return seconds_from_minutes(minutes);
}

}  // namespace

bool parse_dropfile(std::string_view bytes, const std::string& file_name,
                    bool use_alias, dropfile_caller* caller, std::string* err) {
  if (bytes.size() > k_max_dropfile_size) {
    *err = file_name + ": too long for a drop file";
    return false;
  }
  std::vector<std::string> lines = lines_of(bytes);
  std::string base = file_name.substr(file_name.find_last_of("/\\") + 1);
  std::string upper = upper_case(base);
  bool door32;
  if (upper == "DOOR32.SYS") {
    door32 = true;
  } else if (upper == "DOOR.SYS") {
    door32 = false;
  } else if (upper_case(line(lines, 1)).rfind("COM", 0) == 0) {
    door32 = false;
  } else if (lines.size() >= 7 && !line(lines, 1).empty() &&
             line(lines, 1).find_first_not_of("0123456789") ==
                 std::string::npos) {
    door32 = true;
  } else {
    *err = file_name + ": neither a DOOR32.SYS nor a DOOR.SYS";
    return false;
  }
  *caller = dropfile_caller();
  if (door32) {
    caller->format = "DOOR32.SYS";
    caller->name = use_alias ? line(lines, 7) : line(lines, 6);
    if (caller->name.empty())
      caller->name = use_alias ? line(lines, 6) : line(lines, 7);
    caller->node = line(lines, 11);
    caller->seconds_left = seconds_from_minutes(line(lines, 9));
  } else {
    caller->format = "DOOR.SYS";
    caller->name = use_alias ? line(lines, 36) : line(lines, 10);
    if (caller->name.empty())
      caller->name = use_alias ? line(lines, 10) : line(lines, 36);
    caller->city = line(lines, 11);
    caller->node = line(lines, 4);
    caller->seconds_left = seconds_of_doorsys(line(lines, 18), line(lines, 19));
  }
  if (caller->name.empty()) {
    *err = file_name + ": no caller's name in this " + caller->format;
    return false;
  }
  std::string real = door32 ? line(lines, 6) : line(lines, 10);
  std::string handle = door32 ? line(lines, 7) : line(lines, 36);
  caller->record_call = handle.empty() ? real : handle;
  caller->first_name = real.substr(0, real.find_first_of(" \t"));
  return true;
}

}  // namespace kelpo::tools
