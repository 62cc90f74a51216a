// kelpo-board countries: writes a board's countrys, from cty.dat (the
// country file of logging programs) or from the ITU table of call sign
// series with the refinements that go before it.
#ifndef KELPO_TOOLS_BOARD_COUNTRIES_H_
#define KELPO_TOOLS_BOARD_COUNTRIES_H_

#include <string>
#include <string_view>

namespace kelpo::tools {

struct countries_options {
  std::string board_dir;
  std::string cty;  // cty.dat to read; empty: the installed one, if any
  bool itu = false;         // the ITU table even when cty.dat is installed
  std::string itu_table;    // empty: the installed one
  std::string refinements;  // empty: the board's own, else the installed one
  std::string target;       // empty: where the board's KELPO.CFG says
  bool allow_shrink = false;  // write a table far smaller than the old one
};

// A new table under this share of the ranges of the one it replaces is
// refused unless allow_shrink: a cty.dat cut short at an entity's end reads
// as a valid file of fewer entities.
inline constexpr int k_least_kept_ranges_percent = 90;

struct countries_result {
  std::string path;    // the countrys written
  std::string source;  // one line: what it was made from
  int ranges = 0;
  // From cty.dat, the zones file beside countrys and its ranges; from the
  // ITU table none, and an old zones file there is removed (zones_removed).
  std::string zones_path;
  int zones_ranges = 0;
  bool zones_removed = false;
  std::string notes;  // lines about prefixes left out
};

// Builds the file beside its target and renames it over the target (from
// cty.dat, the zones file beside it too, written first). False,
// with the reason in `err` and nothing written, when a source cannot be read
// (naming the line that failed), the board's folder is unusable, or the new
// table holds far fewer ranges than the old (above).
bool make_board_countries(const countries_options& options,
                          countries_result* result, std::string* err);

// The countrys path of a board: KELPO.CFG's setting 4, upper-cased as the
// door does, followed by "countrys"; the board folder's countrys when the
// folder holds no KELPO.CFG.
std::string board_countrys_path(const std::string& board_dir);

// The ranges of a countrys file as the door reads them: its lines up to the
// first without blanks in columns 5 and 11 (or a byte 1A hex).
int count_countrys_ranges(std::string_view bytes);

// The zones file that goes with the countrys at `countrys_path`: the same
// folder, named "zones".
std::string zones_path_beside(const std::string& countrys_path);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_BOARD_COUNTRIES_H_
