// The report of a field record: the fields laid out in a few lines with
// labels from the message file, the country line, and with the extended
// report on, the dates and extra fields.
#ifndef KELPO_LOOKUP_REPORT_H_
#define KELPO_LOOKUP_REPORT_H_

#include <cstddef>

#include "config/run_context.h"

namespace kelpo {

// Appends the report of g_reply_record to `reply` (capacity `cap`). False
// with *err (when given) when the country file cannot be opened; the reply
// is then incomplete.
bool compose_report(char* reply, size_t cap, file_error* err = nullptr);
// Appends a date written YYYYMMDD as month label, day and year; false, with
// nothing appended, when the month is not 1 to 12.
bool append_date(char* text, size_t cap, const char* date);

}  // namespace kelpo

#endif  // KELPO_LOOKUP_REPORT_H_
