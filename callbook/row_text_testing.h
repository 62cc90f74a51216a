// The import tests' view of a callbook row: what the reader finds for a call
// sign, as one line of "column=text" pairs.
#ifndef KELPO_CALLBOOK_ROW_TEXT_TESTING_H_
#define KELPO_CALLBOOK_ROW_TEXT_TESTING_H_

#include <string>

#include "callbook/reader.h"
#include "callbook/schema.h"

namespace kelpo::callbook::testdata {

// The row of `call`, as "column=text" for each non-empty column, or "-" and
// the reader's error when it is not found.
inline std::string row_text(const std::string& callbook,
                            const std::string& call) {
  reader r(callbook);
  callbook_row row;
  std::string err;
  if (r.lookup(call, &row, &err) != lookup_status::found) return "-" + err;
  std::string out;
  for (int i = 0; i < k_column_count; ++i) {
    if (row.texts[i].empty()) continue;
    if (!out.empty()) out += ' ';
    out += std::string(k_columns[i].name) + "=" + row.texts[i];
  }
  return out;
}

}  // namespace kelpo::callbook::testdata

#endif  // KELPO_CALLBOOK_ROW_TEXT_TESTING_H_
