// The country ranges file `countrys`: written from range lists (low, high
// and name, tab-separated) in the fixed columns the door reads, and read
// back exactly as the door reads it.
//
//   columns 0-4   low end of the range, blank-padded
//   column 5      a blank
//   columns 6-10  high end, blank-padded
//   column 11     a blank
//   columns 12-   the name, at most 50 characters
//
// The first line in file order whose low end is not above the key and whose
// high end is not below it, each compared over its own length, names the
// country; so a narrower range must come before the wider one it refines.
#ifndef KELPO_TOOLS_COUNTRY_LINES_H_
#define KELPO_TOOLS_COUNTRY_LINES_H_

#include <string>
#include <string_view>
#include <vector>

#include "tools/board_text.h"

namespace kelpo::tools {

inline constexpr size_t k_range_end_width = 5;
inline constexpr size_t k_country_name_column = 12;

struct country_range {
  std::string low, high, name;
  std::string source;  // "file:line" it came from
};

// Parses a range list: "low<TAB>high<TAB>name" a line; blank lines and
// lines starting with '#' are skipped. Ends must be 1 to 5 printable
// characters without blanks, names 1 to 50 characters without control
// bytes. False, with each fault in `errors`, when any line is bad.
// With `series`, the lines are call sign series as the ITU allocates them
// and each is widened by widen_series.
bool parse_range_list(std::string_view bytes, const std::string& name,
                      bool series, std::vector<country_range>* ranges,
                      std::vector<std::string>* errors);

// A series such as KAA-KZZ holds every call sign formed from its prefix,
// digits and all: K1ABC is in it, although "K1A" sorts below "KAA". The
// trailing positions where the low end has 'A' and the high end 'Z' are
// dropped, so the range becomes K-K, which the door matches over one
// character; JAA-JSZ becomes JA-JS, 3DA-3DM stays as it is.
void widen_series(country_range* range);

// The index of the range the door picks for `key` in a file written from
// `ranges` in their order (by the door's rule, lookup/range_line.h), or -1.
int find_range(const std::vector<country_range>& ranges, std::string_view key);

// The countrys file for `ranges` in their order. False when a range can
// never be reached because an earlier one takes its own low end.
bool format_countrys(const std::vector<country_range>& ranges, std::string* out,
                     std::vector<std::string>* errors);

struct countrys_scan {
  std::vector<country_range> ranges;  // the lines the door reads
  std::vector<std::string> lines;     // each as the door's search judges it
  int stop_line = 0;      // line that ends the search; 0 at the end of the file
  int unread_pieces = 0;  // pieces after it, which the door never reads
  std::vector<std::string> notes;  // names cut at 50, zero bytes
};

// Reads the pieces of a countrys file (k_country_piece characters each) by
// the door's rule for a range line (lookup/range_line.h).
countrys_scan scan_countrys(const std::vector<text_piece>& pieces);

// The index of the scanned line the door's search picks for `key`, judged
// by the door's rule, or -1.
int find_scanned_range(const countrys_scan& scan, const std::string& key);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_COUNTRY_LINES_H_
