// Reading the callbook: a read-only connection to the SQLite file that
// follows the file when an import renames a new one over it, and answers a
// key as the resident service does. Shared by kelpo-service and the tools.
#ifndef KELPO_CALLBOOK_READER_H_
#define KELPO_CALLBOOK_READER_H_

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "callbook/record.h"
#include "callbook/schema.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kelpo::callbook {

// The letter that the CD-ROM text names for a drive number: 0 is 'A', 25 is
// 'Z', anything else '?'.
char drive_letter(int drive);

// `s` without ASCII white space (blank, tab, CR, LF, VT, FF) at either end.
std::string_view trim_white_space(std::string_view s);

// The key as the callbook is searched for it: `key` with ASCII white space
// removed at both ends and a-z upper-cased. Writes into *out, reusing its
// storage.
void normalize_key(std::string_view key, std::string* out);

enum class lookup_status {
  found,
  not_found,    // also for an empty key
  unavailable,  // the file is missing or cannot be opened or read
  damaged,      // the file is there but is not a readable callbook
};

// One row of table `callsign`, texts indexed like k_columns (a NULL column
// reads as the empty text).
struct callbook_row {
  std::array<std::string, k_column_count> texts;
  // Column `source` (k_source_uls, ...); in a schema 1 callbook, which has
  // no such column, the one source its meta `source` names; empty when
  // neither says.
  std::string source;
};

class reader {
 public:
  // Nothing is opened until the first refresh(), answer() or lookup().
  explicit reader(std::string path);
  ~reader();
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;

  // Brings the connection up to date with the file at the path: opens it
  // when it has appeared, reopens it when another file has been renamed over
  // it or it has been changed, and closes it when it has gone. Costs one
  // stat() when nothing changed; a file that failed to open is tried again
  // only once it changes. Returns whether the callbook is open; a query may
  // still find it damaged. answer() and lookup() call it first; while held
  // (below) it does nothing.
  bool refresh();

  // The service's answer to `key`, written into `out` with its end mark:
  // the record of the row (build_record) when found, else wire::k_no_match_text
  // (also for an empty key), or the CD-ROM text with drive_letter(drive)
  // when the callbook is unavailable or damaged. The key is taken through
  // normalize_key; when it holds '/' and is not in the callbook whole, each
  // non-empty part between slashes is tried, longest first (leftmost among
  // equals), and the first one found answers. Returns the answer's length
  // including the end mark. Allocates nothing once warmed up.
  size_t answer(std::string_view key, int drive,
                std::span<char, k_record_capacity> out);

  // Lets the queries that follow share one read transaction until
  // release(): the file is checked and locked once for them all rather
  // than once each. Meant for a batch of requests already at hand; while
  // the reader holds the callbook, a writer mending it in place waits, so a
  // holder lets go by itself every k_hold_limit queries. Without hold(),
  // every query stands alone.
  void hold() { held_ = true; }
  void release();
  static constexpr int k_hold_limit = 64;

  // Looks `key` up by the same rules as answer() and copies the row found
  // into *row. On unavailable or damaged, *err names the file and the
  // reason.
  lookup_status lookup(std::string_view key, callbook_row* row,
                       std::string* err);

  // Hands the call sign, status and type of every row of table callsign to
  // `row` (NULL reads as the empty text; the views last for the call only),
  // in no particular order, until it returns false. The scan may take up to
  // `time_limit_ms` in all instead of the limit of one query. found when
  // every row was seen (or `row` stopped it); otherwise unavailable or
  // damaged with *err naming the file and the reason.
  using row_visitor = std::function<bool(
      std::string_view call, std::string_view status, std::string_view type)>;
  lookup_status scan_calls(const row_visitor& row, int time_limit_ms,
                           std::string* err);

  // Hands the call sign, status and type of the rows whose call sign starts
  // with `prefix` to `row`, in call sign order, by a range scan of the
  // primary key, until it returns false. The scan stops, with *cut true,
  // once `time_limit_ms` have passed; the rows handed over until then
  // stand. found when the range was read (or cut, or stopped by `row`);
  // otherwise unavailable or damaged with *err naming the file. An empty
  // prefix hands over nothing.
  lookup_status scan_prefix(std::string_view prefix, const row_visitor& row,
                            int time_limit_ms, bool* cut, std::string* err);

  // Whether the callbook was usable at the last refresh or query, and when
  // not, why (naming the file). Single-threaded: one reader serves one
  // thread at a time.
  bool available() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Which file the reader last saw at the path: the same file, unchanged,
  // gives the same identity.
  struct file_id {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const file_id& o) const;
  };

  // The identity of the file last seen at the path; false when there was
  // none (missing, not a regular file).
  bool current_file(file_id* out) const {
    if (have_id_) *out = id_;
    return have_id_;
  }
  // Counts the successful opens, so that a caller can tell when a new file
  // has been taken up.
  uint64_t generation() const { return generation_; }
  const std::string& path() const { return path_; }

  // No query, and no check of a file being opened, runs longer than this:
  // SQLite stops it, and the query is answered as for a damaged callbook.
  // A lookup by call takes well under a millisecond; a file whose table is
  // a view or a huge unindexed scan would otherwise hold the reader for
  // good.
  static constexpr int k_default_time_limit_ms = 500;
  // For a program that only reads callbooks (the service, kelpo-http): no
  // allocation of SQLite's may be larger than k_largest_allocation, from
  // any thread. Call once at the start, before any other use of SQLite;
  // false when SQLite would not take it. A row too large to be searched
  // without being loaded whole (SQLite loads a row of a table without
  // rowids whole to compare its key when it spills onto overflow pages)
  // then fails its lookup as damaged, costing no memory, where it would
  // cost its size for every lookup that passes it.
  static bool limit_allocations();
  static constexpr int k_largest_allocation = 4 << 20;

  // No text of a callbook comes near this (an import stores at most a few
  // hundred bytes). A longer one, of a damaged or hostile file, is never
  // loaded: its field reads as empty and the rest of the row answers, so
  // that one row cannot make every lookup of it hold its size in memory.
  static constexpr int k_longest_text = 16 << 10;
  void set_time_limit(int ms) { time_limit_ms_ = ms; }
  // While *flag is true, every query and check stops at once (answered as
  // unavailable), so that a thread can be told to end promptly. The flag
  // must outlive the reader; null: none.
  void set_stop_flag(const std::atomic<bool>* flag) { stop_flag_ = flag; }

 private:
  void close();
  bool open();
  // Whether table `callsign` is a table with every column of the schema;
  // sets error_ when not, and has_source_.
  bool check_schema();
  // For a table without column `source`: single_source_ from meta `source`.
  void read_single_source();
  // Starts the clock of one query or check.
  void start_clock();
  static int progress(void* self);
  bool begin_transaction();
  void end_transaction();
  // Ends the transaction of a query unless the reader is held.
  void finish_query();
  // Runs the statement for one candidate call: found, not_found, or
  // damaged/unavailable with error_ set. On found the statement stays on its
  // row until reset_statement().
  lookup_status step(std::string_view call);
  void reset_statement();
  // After step() found `call` in a row with a text past k_longest_text: its
  // columns one at a time into by_column_, the oversized ones empty.
  lookup_status read_by_columns(std::string_view call);
  // Column i of the row found (k_column_count: `source`).
  std::string_view column(int i) const;
  // Sets error_ and error_status_ for a failed statement; `limit_ms` is the
  // time limit it ran under.
  void note_failure(int rc, int limit_ms);
  // Normalises `key` into key_ and finds its row, trying the portable parts.
  lookup_status find(std::string_view key);

  std::string path_;
  std::string open_name_;  // path_ as handed to SQLite
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* prefix_ = nullptr;  // scan_prefix's, made at its first use
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  bool held_ = false;
  bool in_transaction_ = false;
  int transaction_queries_ = 0;
  bool have_id_ = false;  // id_ describes the last file seen at path_
  file_id id_;
  int stat_errno_ = 0;  // why the last stat() of path_ failed
  std::string error_;
  lookup_status error_status_ = lookup_status::unavailable;
  uint64_t generation_ = 0;
  bool has_source_ = false;    // table callsign has column `source`
  std::string single_source_;  // without it: the source of every row
  int time_limit_ms_ = k_default_time_limit_ms;
  const std::atomic<bool>* stop_flag_ = nullptr;
  int64_t deadline_ms_ = 0;
  bool timed_out_ = false;  // the progress handler stopped the statement
  // The row found, when read by columns (by_columns_).
  std::array<std::string, k_column_count + 1> by_column_;
  bool by_columns_ = false;
  std::string key_;                      // scratch, kept for its capacity
  std::vector<std::string_view> parts_;  // scratch, kept for its capacity
};

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_READER_H_
