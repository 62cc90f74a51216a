// Building the callbook from a plain tab-separated file: a header line that
// names callbook columns (schema.h; ASCII case ignored, `call` required),
// then one row per line. Texts are UTF-8 (or single bytes, as cp437.h
// reads them) and are stored converted to CP437 and trimmed.
//
// Lines may end in CR LF; empty lines are skipped; a row with fewer fields
// than the header has the rest empty. A row with more fields than the
// header, a field longer than k_longest_tsv_field, or without a usable call
// sign, is counted, reported and skipped.
// When a call sign appears on several lines the last one is kept.
#ifndef KELPO_CALLBOOK_TSV_IMPORT_H_
#define KELPO_CALLBOOK_TSV_IMPORT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "callbook/line_problems.h"
#include "callbook/progress.h"
#include "callbook/writer.h"

namespace kelpo::callbook {

// No callbook text is longer than this: the door shows at most 180 bytes of
// one, and the license data's widest field holds 80. A longer field is a
// damaged file, and its line is refused.
inline constexpr size_t k_longest_tsv_field = 255;

struct tsv_import_summary {
  long rows = 0;        // rows written
  long duplicates = 0;  // lines whose call sign a later line replaced
  line_problems problems;
  std::string data_date;  // written to meta
  kept_sources kept;      // rows of other sources kept
  double seconds = 0;
};

// Imports `input` into a new callbook that replaces `output` only when it is
// complete. Fails on an unreadable file, a bad header (an unknown, repeated
// or empty column name, or no `call` column), or no usable row. The rows of
// the earlier tab-separated import in `output` are replaced, those of other
// sources kept. The file is the operator's own, so a shorter one than the
// last is taken as meant. Memory running out fails the import too.
bool import_tsv(const std::string& input, const std::string& output,
                progress_meter* progress, tsv_import_summary* summary,
                std::string* err);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_TSV_IMPORT_H_
