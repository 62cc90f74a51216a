// Looking into a callbook for the operator: one call's record as the
// service answers it, and counts of the rows with the date of the data.
// Output is text for a terminal, with callbook texts shown in UTF-8 (or as
// their CP437 bytes when asked).
#ifndef KELPO_CALLBOOK_SHOW_STATS_H_
#define KELPO_CALLBOOK_SHOW_STATS_H_

#include <string>
#include <string_view>

namespace kelpo::callbook {

enum class show_result { found, no_match, failed };

// Appends to *out the service's answer to `key`: for a record, one line per
// field, "marker column text"; otherwise the answer's text ("NO MATCH").
// A callbook that is missing or damaged fails with *err naming it.
show_result show_call(const std::string& callbook, std::string_view key,
                      bool raw_bytes, std::string* out, std::string* err);

// Appends to *out the meta entries, the number of rows, and the rows
// counted by type, class and status.
bool callbook_stats(const std::string& callbook, std::string* out,
                    std::string* err);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_SHOW_STATS_H_
