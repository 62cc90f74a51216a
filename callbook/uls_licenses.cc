/*
 * Keeps a SQLite table that maps a call to a positive 32-bit usi, and copies that table between
 * databases. Opening the map creates the table if needed and prepares the statements the other
 * methods reuse. Single rows are written at once, while added rows gather in memory and go out as
 * one multi-row insert when the batch fills. Lookups, scans and deletes see only the table, so a
 * flush must come after the last add and before closing, which discards what is pending.
 */
#include "callbook/uls_licenses.h"

#include <sqlite3.h>

#include <cstring>

namespace kelpo::callbook {
namespace {

constexpr char k_create_table[] =
    "CREATE TABLE IF NOT EXISTS uls_license (call TEXT PRIMARY KEY NOT NULL, "
    "usi INTEGER NOT NULL) WITHOUT ROWID";
constexpr char k_has_table[] =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
    "name = 'uls_license'";

// The count query yields one row even when the table is missing, so a false return means a read
// error, and *has is then left unset.
bool has_table(sqlite3* db, bool* has) {
  sqlite3_stmt* st = nullptr;
  bool ok =
      sqlite3_prepare_v2(db, k_has_table, -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW;
  if (ok) *has = sqlite3_column_int(st, 0) > 0;
  sqlite3_finalize(st);
  return ok;
}

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the bytes behind call must
// outlive the step that follows.
void bind_call(sqlite3_stmt* st, int i, std::string_view call) {
  sqlite3_bind_text(st, i, call.data(), static_cast<int>(call.size()),
                    SQLITE_STATIC);
}

// Steps a statement that returns no rows, and resets it.
bool run(sqlite3_stmt* st) {
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  return rc == SQLITE_DONE;
}

}  // namespace

// Returns false so that callers can chain it after ||. The message is that of the latest failure
// on db_, so call it before any other SQLite work there.
bool license_map::fail(std::string_view what, std::string* err) const {
  *err = std::string(what) + ": " + sqlite3_errmsg(db_);
  return false;
}

bool license_map::open(sqlite3* db, std::string* err) {
  close();
  db_ = db;
  // Must run before the CREATE below, or existed_ would be true for a table made just now.
  if (!has_table(db_, &existed_)) {
    return fail("cannot read the table of licenses", err);
  }
  if (sqlite3_exec(db_, k_create_table, nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return fail("cannot make the table of licenses", err);
  }
  if (sqlite3_prepare_v2(db_,
                         "INSERT OR REPLACE INTO uls_license VALUES(?1, ?2)",
                         -1, &set_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db_, "DELETE FROM uls_license WHERE call = ?1", -1,
                         &drop_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db_, "SELECT usi FROM uls_license WHERE call = ?1", -1,
                         &by_call_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db_, "SELECT call, usi FROM uls_license", -1, &all_,
                         nullptr) != SQLITE_OK) {
    return fail("cannot prepare the table of licenses", err);
  }
  return true;
}

void license_map::close() {
  pending_count_ = 0;
  for (sqlite3_stmt** st : {&set_, &drop_, &by_call_, &all_, &batch_}) {
    sqlite3_finalize(*st);
    *st = nullptr;
  }
  db_ = nullptr;
}

bool license_map::set(std::string_view call, uint32_t usi, std::string* err) {
  bind_call(set_, 1, call);
  sqlite3_bind_int64(set_, 2, usi);
  return run(set_) || fail("cannot write the table of licenses", err);
}

bool license_map::add(std::string_view call, uint32_t usi, std::string* err) {
  // A call too long for the fixed buffer skips the queue, and so is written ahead of rows added
  // earlier.
  if (call.size() > sizeof(entry::call)) return set(call, usi, err);
  entry& e = pending_[pending_count_++];
  std::memcpy(e.call, call.data(), call.size());
  e.len = static_cast<uint8_t>(call.size());
  e.usi = usi;
  if (pending_count_ < k_batch) return true;
  if (batch_ == nullptr) {
    // Plain INSERT, unlike set(): a call already in the table, or twice in the batch, fails the
    // whole statement.
    std::string sql = "INSERT INTO uls_license VALUES(?,?)";
    for (int i = 1; i < k_batch; ++i) sql += ",(?,?)";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &batch_, nullptr) !=
        SQLITE_OK) {
      return fail("cannot prepare the table of licenses", err);
    }
  }
  for (int i = 0; i < k_batch; ++i) {
    // Parameters count from 1, two per row: row 0 takes 1 and 2, row 3 takes 7 and 8.
    sqlite3_bind_text(batch_, 2 * i + 1, pending_[i].call, pending_[i].len,
                      SQLITE_STATIC);
    sqlite3_bind_int64(batch_, 2 * i + 2, pending_[i].usi);
  }
  // Cleared before the run, so a failed batch is not retried; the entries' bytes stay in place for
  // the bindings.
  pending_count_ = 0;
  return run(batch_) || fail("cannot write the table of licenses", err);
}

// Writes the leftovers singly, as batch_ fits only exactly k_batch rows. After a failure the
// remaining rows are dropped.
bool license_map::flush(std::string* err) {
  const int n = pending_count_;
  pending_count_ = 0;
  for (int i = 0; i < n; ++i) {
    if (!set(std::string_view(pending_[i].call, pending_[i].len),
             pending_[i].usi, err)) {
      return false;
    }
  }
  return true;
}

// Succeeds when the call is absent too. A row still pending is untouched and will be written
// later.
bool license_map::drop(std::string_view call, std::string* err) {
  bind_call(drop_, 1, call);
  return run(drop_) || fail("cannot write the table of licenses", err);
}

// A missing call gives true with *usi 0, as does a stored value outside 1 to UINT32_MAX, such as
// 4294967296.
bool license_map::license_of(std::string_view call, uint32_t* usi,
                             std::string* err) {
  bind_call(by_call_, 1, call);
  const int rc = sqlite3_step(by_call_);
  const sqlite3_int64 v =
      rc == SQLITE_ROW ? sqlite3_column_int64(by_call_, 0) : 0;
  *usi = v > 0 && v <= UINT32_MAX ? static_cast<uint32_t>(v) : 0;
  sqlite3_reset(by_call_);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ||
         fail("cannot read the table of licenses", err);
}

// Returns false both at the end and on error; only an error writes *err. Either way the reset
// makes the next call start a new scan.
bool license_map::step_all(std::string* err) {
  for (;;) {
    const int rc = sqlite3_step(all_);
    if (rc != SQLITE_ROW) {
      sqlite3_reset(all_);
      if (rc != SQLITE_DONE) fail("cannot read the table of licenses", err);
      return false;
    }
    const unsigned char* call = sqlite3_column_text(all_, 0);
    const sqlite3_int64 usi = sqlite3_column_int64(all_, 1);
    if (call == nullptr || usi <= 0 || usi > UINT32_MAX) continue;
    row_usi_ = static_cast<uint32_t>(usi);
    // This view points into SQLite's memory and holds only until all_ is next stepped, reset or
    // finalized.
    row_call_ =
        std::string_view(reinterpret_cast<const char*>(call),
                         static_cast<size_t>(sqlite3_column_bytes(all_, 0)));
    return true;
  }
}

// Merges into the target: equal calls are replaced, others stay. No transaction is opened here, so
// rows copied before a failure remain unless the caller rolls back its own.
bool copy_license_map(sqlite3* from, sqlite3* to, std::string* err) {
  bool has = false;
  if (!has_table(from, &has)) {
    *err = std::string("cannot read the table of licenses: ") +
           sqlite3_errmsg(from);
    return false;
  }
  if (!has) return true;
  license_map map;
  if (!map.open(to, err)) return false;
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_prepare_v2(from, "SELECT call, usi FROM uls_license", -1, &rows,
                         nullptr) != SQLITE_OK) {
    *err = std::string("cannot read the table of licenses: ") +
           sqlite3_errmsg(from);
    sqlite3_finalize(rows);
    return false;
  }
  int rc = SQLITE_DONE;
  bool ok = true;
  while (ok && (rc = sqlite3_step(rows)) == SQLITE_ROW) {
    const unsigned char* call = sqlite3_column_text(rows, 0);
    const sqlite3_int64 usi = sqlite3_column_int64(rows, 1);
    if (call == nullptr || usi <= 0 || usi > UINT32_MAX) continue;
    ok = map.set(
        std::string_view(reinterpret_cast<const char*>(call),
                         static_cast<size_t>(sqlite3_column_bytes(rows, 0))),
        static_cast<uint32_t>(usi), err);
  }
  // When set() failed, ok is already false and its message in *err is kept.
  if (ok && rc != SQLITE_DONE) {
    *err = std::string("cannot read the table of licenses: ") +
           sqlite3_errmsg(from);
    ok = false;
  }
  sqlite3_finalize(rows);
  return ok;
}

}  // namespace kelpo::callbook
