// Where kelpo-board finds the files it makes boards from: the sample board
// that `cmake --install` puts in PREFIX/share/kelpo/board (found beside the
// running program's bin folder, then at the configured prefix), or, for a
// program run from its build folder, examples/board in the source tree.
#ifndef KELPO_TOOLS_INSTALL_DATA_H_
#define KELPO_TOOLS_INSTALL_DATA_H_

#include <string>

namespace kelpo::tools {

// The sample board folder; empty when none is found.
std::string sample_board_folder();

// The ITU table of call sign series and the refinements that go before it,
// in the sample board's src/ folder.
inline constexpr char k_itu_table_name[] = "src/itu-series.tsv";
inline constexpr char k_refinements_name[] = "src/countrys-refinements.tsv";

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_INSTALL_DATA_H_
