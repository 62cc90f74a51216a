// Column positions of table `callsign` by name, for code that fills rows
// (row_texts) column by column.
#ifndef KELPO_CALLBOOK_COLUMNS_H_
#define KELPO_CALLBOOK_COLUMNS_H_

#include <string_view>

#include "callbook/schema.h"

namespace kelpo::callbook {

// The index in k_columns of the column `name`, or -1.
constexpr int column_index(std::string_view name) {
  for (int i = 0; i < k_column_count; ++i) {
    if (name == k_columns[i].name) return i;
  }
  return -1;
}

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_COLUMNS_H_
