#include "tools/system_file.h"

namespace kelpo::tools {

bool read_system_file(const std::string& path, system_file* file) {
  *file = system_file();
  if (!read_text_pieces(path, k_system_piece, &file->pieces)) return false;
  for (size_t i = 0; i < file->pieces.size(); ++i) {
    const std::string& t = file->pieces[i].text;
    if (!t.empty() && t[0] == '#') continue;
    file->counted.push_back(i);
  }
  return true;
}

const text_piece* counted_line(const system_file& file, int n) {
  if (n < 1 || n > static_cast<int>(file.counted.size())) return nullptr;
  return &file.pieces[file.counted[n - 1]];
}

namespace {

std::string line_text(const system_file& file, int n) {
  const text_piece* p = counted_line(file, n);
  return p ? p->text : std::string();
}

}  // namespace

std::string system_text_O(const system_file& file) {
  return upper_case(
      cut_at_non_alnum(cut_at_comment(line_text(file, k_system_line_O))));
}
std::string system_text_c(const system_file& file) {
  return cut_at_comment(line_text(file, k_system_line_c));
}
std::string system_caller_dir(const system_file& file) {
  return clean_value(line_text(file, k_system_line_caller_dir));
}
std::string system_text_V(const system_file& file) {
  return cut_at_comment(line_text(file, k_system_line_V));
}

std::string with_caller_dir(const system_file& file, const std::string& dir) {
  std::string out;
  int counted = 0;
  bool replaced = false;
  for (const text_piece& p : file.pieces) {
    bool counts = p.text.empty() || p.text[0] != '#';
    if (counts && ++counted == k_system_line_caller_dir) {
      out += dir + "\n";
      replaced = true;
      continue;
    }
    out += p.text;
    if (p.had_zero && p.newline) out += "\n";
  }
  if (!replaced) {
    if (!out.empty() && out.back() != '\n') out += "\n";
    for (; counted < k_system_line_caller_dir - 1; ++counted) out += "\n";
    out += dir + "\n";
  }
  return out;
}

}  // namespace kelpo::tools
