// The sources of one callbook: counting the rows of each, and what an import
// of one source needs to keep the others. A callbook of schema version 1
// (no column `source`) is read as holding the rows of the one source its
// meta `source` names (single_source_of()).
#ifndef KELPO_CALLBOOK_SOURCES_H_
#define KELPO_CALLBOOK_SOURCES_H_

#include <string>
#include <string_view>

#include "callbook/schema.h"

struct sqlite3;

namespace kelpo::callbook {

class callbook_writer;

inline constexpr int k_source_count = sizeof(k_sources) / sizeof(k_sources[0]);

// The index of `source` in k_sources, or -1.
int source_index(std::string_view source);

struct source_rows {
  bool exists = false;  // the file is there
  int schema_version = 0;
  long rows[k_source_count] = {};
  long other_rows = 0;  // rows of no known source (a hand-made row)
  long total() const;
  long of(std::string_view source) const;
};

// Counts the rows of each source in the callbook at `path`. A missing file
// is no error (exists stays false); a file that is not a readable callbook
// is, with *err naming it.
bool count_source_rows(const std::string& path, source_rows* counts,
                       std::string* err);

// Upgrades a schema 1 callbook, open in `db` inside a write transaction, to
// the current schema: adds column `source` holding the one source of its
// rows, and moves its meta entries to that source's keys.
bool upgrade_single_source(sqlite3* db, std::string* err);

// Copies into `db` (a callbook of the current schema, inside a write
// transaction) the rows of the callbook at `from` whose source is not
// `source`, with the meta entries of their sources. A row whose call `db`
// already holds stays as `db` has it. `from` may be of either schema; when
// it does not exist, or is an empty file, nothing is copied. *copied counts
// the rows copied and *shadowed those left out because `db` has their call.
// On failure *damaged tells whether `from` is damaged (unreadable for good)
// rather than unreadable for now (locked, out of reach).
bool copy_other_sources(sqlite3* db, const std::string& from,
                        std::string_view source, long* copied, long* shadowed,
                        bool* damaged, std::string* err);

// An import that would leave a source with far fewer rows than the callbook
// it replaces holds is more likely reading a list cut short than a true one:
// it is refused unless the operator allows it. Far fewer: under this share
// of the old rows, in percent.
inline constexpr long k_least_kept_percent = 90;

// Whether `new_rows` rows of `source` may replace `old_rows` of them: false,
// with *err saying so and naming --allow-shrink, when they are far fewer and
// `allow_shrink` is not set.
bool check_shrink(std::string_view source, long old_rows, long new_rows,
                  bool allow_shrink, std::string* err);

// Counts the rows of `source` in `db`, a callbook of the current schema.
bool count_rows_of(sqlite3* db, std::string_view source, long* rows,
                   std::string* err);

// Writes the meta entries of the build's source: `description` (the files
// read, UTF-8, stored in CP437) as its `source`, `data_date` (YYYYMMDD; none
// when empty) and the time of the import.
bool write_source_meta(callbook_writer* writer, std::string_view description,
                       std::string_view data_date, std::string* err);

// The time now, UTC, as 2025-07-07T12:00:00Z.
std::string iso_time_now();

// Sets meta `data_date` to the oldest of the sources' dates in `db`.
bool update_data_date(sqlite3* db, std::string* err);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_SOURCES_H_
