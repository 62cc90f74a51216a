// Building a callbook file: a new SQLite file is written beside the target
// and renamed over it only once it is complete and on disk, so that a
// failed, stopped or killed import never harms the callbook in use. The
// writer owns the connection to the new file and the file itself until
// finish() hands it over.
//
// The new file is the target's name with ".new" appended. An import first
// locks the target's lock file (the name with ".lock" appended, made once
// and never removed), so a second import of the same target fails at once;
// only then does it remove whatever holds the new file's name and create
// the new file afresh. The callbook in use is never opened for writing. An
// import killed by SIGKILL leaves its new file behind, and the next import
// to that target replaces it. SIGINT, SIGTERM and SIGHUP remove it.
#ifndef KELPO_CALLBOOK_WRITER_H_
#define KELPO_CALLBOOK_WRITER_H_

#include <string>
#include <string_view>

#include "callbook/reader.h"
#include "callbook/record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kelpo::callbook {

// Suffix of the file an import builds beside its target.
inline constexpr char k_new_file_suffix[] = ".new";
// Suffix of the lock file beside the target that imports of it take.
inline constexpr char k_lock_file_suffix[] = ".lock";

// The rows of other sources that a build took over from its target.
struct kept_sources {
  long rows = 0;      // rows copied
  long shadowed = 0;  // rows left out: the build has their call
  // When the target is a damaged callbook: why nothing (or not all) could
  // be kept.
  std::string damaged;
};

class callbook_writer {
 public:
  callbook_writer() = default;
  // An unfinished file is closed and removed.
  ~callbook_writer();
  callbook_writer(const callbook_writer&) = delete;
  callbook_writer& operator=(const callbook_writer&) = delete;

  // Starts an empty callbook that will replace `target`. Fails when the
  // target exists and is an SQLite database of another kind (a damaged
  // callbook may be replaced), or when another import is building it.
  bool create(const std::string& target, std::string* err);
  // Starts from a copy of the callbook `base` (which may be the target
  // itself), to be changed and then written to `target`. Fails when `base`
  // is not a callbook of this schema version or the one before, which is
  // upgraded in the copy.
  bool create_from(const std::string& base, const std::string& target,
                   std::string* err);

  // The source of the rows this build adds and puts (column `source`).
  void set_source(std::string_view source) { source_ = source; }
  const std::string& source() const { return source_; }
  // After create() and the rows of this build's source: copies in the rows
  // of the other sources from the callbook being replaced, each unless the
  // build has its call. Fails when the target cannot be read now; a damaged
  // target keeps what can be read, and kept->damaged says why.
  bool keep_other_sources(kept_sources* kept, std::string* err);
  // Lets finish() replace the target even when the build holds far fewer
  // rows of its source than the target does (check_shrink()).
  void set_allow_shrink(bool allow) { allow_shrink_ = allow; }

  // Adds a row; within one build rows must have distinct calls. Rows are
  // best added in ascending call order.
  bool add_row(const row_texts& texts, std::string* err);
  // Adds a row or replaces the row of its call.
  bool put_row(const row_texts& texts, std::string* err);
  // Removes the row of `call` when it is of this build's source.
  bool delete_row(std::string_view call, std::string* err);
  // The row of `call` in the file being built, if any.
  bool find_row(std::string_view call, callbook_row* row, bool* found,
                std::string* err);
  // The value of a meta key in the file being built ("" when absent).
  bool get_meta(std::string_view key, std::string* value, std::string* err);
  bool set_meta(std::string_view key, std::string_view value, std::string* err);

  // Commits, writes the file to disk and renames it over the target. Fails,
  // leaving the target as it was, when the build has a source and holds far
  // fewer rows of it than the target (unless set_allow_shrink(), or the
  // build began as a copy of the target itself).
  bool finish(std::string* err);
  // Closes and removes the unfinished file.
  void abandon();

  const std::string& target() const { return target_; }
  // The connection to the file being built, inside its write transaction,
  // for tables of an importer's own beside `callsign` (uls_licenses.h).
  sqlite3* connection() const { return db_; }
  const std::string& new_path() const { return new_path_; }

 private:
  bool lock(std::string* err);
  bool start(const std::string& target, std::string* err);
  bool prepare(std::string* err);
  bool bind_and_step(sqlite3_stmt* stmt, const row_texts& texts,
                     std::string* err);
  std::string db_error(std::string_view what) const;

  std::string target_;    // where the finished file goes
  std::string new_path_;   // the file being built
  std::string lock_path_;  // the lock file beside the target
  int lock_fd_ = -1;       // open on lock_path_, holding its lock
  int new_fd_ = -1;        // open on new_path_, which this writer created
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* replace_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* meta_get_ = nullptr;
  sqlite3_stmt* meta_set_ = nullptr;
  std::string source_;
  bool upgrade_ = false;  // the copy of create_from() is of the old schema
  bool allow_shrink_ = false;
  bool copy_of_target_ = false;  // create_from() copied the target itself
};

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_WRITER_H_
