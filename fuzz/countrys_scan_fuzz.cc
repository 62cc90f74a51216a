// Fuzzes the board check's reading of the country ranges file: the pieces
// the door reads (read_text_pieces) scanned by scan_countrys, and the range
// find_range picks for a key, compared with the door's own search
// (find_country) over the same file. The same bytes are also a range list
// for kelpo-board countries (parse_range_list), written as a countrys file
// (format_countrys) and read back. Beyond memory safety it checks that the
// tools name the country the door names, that a file written holds every
// range as it was given, and that when the writer finds every range reached
// the door names each range's country for its low end.
//
// Input: the key, a line feed, then the file `countrys` (or range list).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/run_context.h"
#include "fuzz/fuzz_support.h"
#include "lookup/reply_record.h"
#include "lookup/country_ranges.h"
#include "tools/board_text.h"
#include "tools/country_lines.h"

using namespace kelpo;

namespace {

// The door reads the file again for every key.
constexpr size_t k_door_checks = 16;

void check_same(const std::vector<tools::country_range>& a,
                const std::vector<tools::country_range>& b) {
  fuzz::check(a.size() == b.size(), "as many ranges read back");
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    fuzz::check(a[i].low == b[i].low && a[i].high == b[i].high &&
                    a[i].name == b[i].name,
                "the same range read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_door();
  std::string key;
  std::string_view file =
      fuzz::take_line({reinterpret_cast<const char*>(data), size}, &key);
  // The door's key never holds more than its buffer, nor a zero byte.
  key = key.substr(0, key.find('\0'));
  if (key.size() >= k_lookup_key_capacity)
    key.resize(k_lookup_key_capacity - 1);
  fuzz::write_file(k_country_file_name, file);
  std::strcpy(g_run.config.cdrom_path, (fuzz::private_dir() + "/").c_str());

  std::vector<tools::text_piece> pieces;
  fuzz::check(tools::read_text_pieces(fuzz::private_path(k_country_file_name),
                                      k_country_piece, &pieces),
              "the file opens");
  tools::countrys_scan scan = tools::scan_countrys(pieces);
  fuzz::check(scan.unread_pieces >= 0 &&
                  static_cast<size_t>(scan.unread_pieces) < pieces.size() + 1,
              "unread pieces are pieces of the file");
  fuzz::check(scan.stop_line != 0 || scan.unread_pieces == 0,
              "nothing unread when the search reads to the end");
  for (const tools::country_range& r : scan.ranges) {
    fuzz::check(r.low.size() <= tools::k_range_end_width &&
                    r.high.size() <= tools::k_range_end_width,
                "range ends of 5 characters at most");
    fuzz::check(tools::trim_blanks(r.low) == r.low &&
                    tools::trim_blanks(r.high) == r.high,
                "range ends without blanks around them");
    fuzz::check(
        r.name.size() <= k_country_name_length &&
            r.name.find_first_of(std::string("\n\0", 2)) == std::string::npos,
        "a name of 50 characters at most, within its line");
  }

  char name[k_reply_capacity] = {};
  bool found = find_country(key.c_str(), name, sizeof name);
  int i = tools::find_range(scan.ranges, key);
  fuzz::check(found == (i >= 0), "the tools find a range when the door does");
  if (i >= 0) {
    fuzz::check(scan.ranges[static_cast<size_t>(i)].name == name,
                "the tools name the door's country");
  }
  const int line = tools::find_scanned_range(scan, key);
  fuzz::check(found == (line >= 0), "the check finds a line when the door does");
  if (line >= 0) {
    fuzz::check(scan.ranges[static_cast<size_t>(line)].name == name,
                "the check names the door's country");
  }

  // The same bytes as a range list for kelpo-board countries, plain and as call
  // sign series: the file written from what it accepts.
  for (bool series : {false, true}) {
    std::vector<tools::country_range> ranges;
    std::vector<std::string> errors;
    tools::parse_range_list(file, "list", series, &ranges, &errors);
    if (ranges.empty()) continue;
    std::string written;
    bool reached = tools::format_countrys(ranges, &written, &errors);
    fuzz::write_file(k_country_file_name, written);
    fuzz::check(tools::read_text_pieces(fuzz::private_path(k_country_file_name),
                                        k_country_piece, &pieces),
                "the file written opens");
    tools::countrys_scan rescan = tools::scan_countrys(pieces);
    fuzz::check(rescan.stop_line == 0, "the door reads every range written");
    check_same(ranges, rescan.ranges);
    if (!reached) continue;
    // Every range is reached: the door names its country for its low end.
    for (size_t r = 0; r < ranges.size() && r < k_door_checks; ++r) {
      char country[k_reply_capacity] = {};
      fuzz::check(find_country(ranges[r].low.c_str(), country, sizeof country),
                  "the door finds a range for its low end");
      fuzz::check(ranges[r].name == country,
                  "the door names the range's country for its low end");
    }
  }
  return 0;
}
