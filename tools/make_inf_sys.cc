// make_inf_sys: writes the sample board's caller file INF.SYS from a
// tab-separated list, one caller a line: name, message set, $I text.
// Blank lines and lines starting with '#' are skipped.
#include <cstdio>
#include <string>

#include "tools/board_text.h"
#include "tools/caller_file.h"
#include "tools/file_output.h"

int main(int argc, char** argv) {
  using namespace kelpo::tools;
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_inf_sys CALLERS.tsv INF.SYS\n");
    return 2;
  }
  std::string list, err;
  if (!read_bytes(argv[1], &list, &err)) {
    std::fprintf(stderr, "make_inf_sys: %s\n", err.c_str());
    return 1;
  }
  std::string out;
  int line = 0, bad = 0;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find('\n', pos);
    if (end == std::string::npos) end = list.size();
    std::string text = list.substr(pos, end - pos);
    pos = end + 1;
    ++line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    size_t t1 = text.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : text.find('\t', t1 + 1);
    std::string set =
        t2 == std::string::npos ? "" : text.substr(t1 + 1, t2 - t1 - 1);
    bool set_ok = !set.empty() &&
                  set.find_first_not_of("-0123456789") == std::string::npos;
    int value = set_ok ? decimal_value(set) : 0;
    if (!set_ok || value < -128 || value > 127) {
      std::fprintf(stderr, "%s:%d: want name<TAB>message set<TAB>text\n",
                   argv[1], line);
      ++bad;
      continue;
    }
    bool name_cut = false, text_cut = false;
    out += encode_caller_record(text.substr(0, t1), value, text.substr(t2 + 1),
                                &name_cut, &text_cut);
    if (name_cut || text_cut) {
      std::fprintf(stderr, "%s:%d: %s is longer than its field\n", argv[1],
                   line, name_cut ? "the name" : "the $I text");
      ++bad;
    }
  }
  if (bad) return 1;
  if (!write_file_replacing(argv[2], out, &err)) {
    std::fprintf(stderr, "make_inf_sys: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
