// make_countrys: writes the sample board's country ranges file in the fixed
// columns the door reads, from a list of prefix ranges (the refinements,
// which come first) and the ITU table of call sign series they refine.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/board_text.h"
#include "tools/country_lines.h"
#include "tools/file_output.h"

int main(int argc, char** argv) {
  using namespace kelpo::tools;
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_countrys RANGES.tsv SERIES.tsv OUTPUT\n");
    return 2;
  }
  std::vector<country_range> ranges;
  std::vector<std::string> errors;
  bool ok = true;
  for (int i = 1; i <= 2; ++i) {
    std::string bytes, err;
    if (!read_bytes(argv[i], &bytes, &err)) {
      std::fprintf(stderr, "make_countrys: %s\n", err.c_str());
      return 1;
    }
    ok =
        parse_range_list(bytes, argv[i], /*series=*/i == 2, &ranges, &errors) &&
        ok;
  }
  std::string out, err;
  ok = format_countrys(ranges, &out, &errors) && ok;
  for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
  if (!ok) return 1;
  if (!write_file_replacing(argv[3], out, &err)) {
    std::fprintf(stderr, "make_countrys: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
