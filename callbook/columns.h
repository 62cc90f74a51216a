// Column positions of table `callsign` by name, for code that fills rows
// (row_texts) column by column, and names compared as the importers do.
#ifndef KELPO_CALLBOOK_COLUMNS_H_
#define KELPO_CALLBOOK_COLUMNS_H_

#include <string_view>

#include "callbook/schema.h"

namespace kelpo::callbook {

// Whether two names (of columns, of license files) are the same, ASCII
// letters compared ignoring case.
constexpr bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The index in k_columns of the column `name`, or -1.
constexpr int column_index(std::string_view name) {
  for (int i = 0; i < k_column_count; ++i) {
    if (name == k_columns[i].name) return i;
  }
  return -1;
}

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_COLUMNS_H_
