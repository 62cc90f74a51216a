#include "callbook/sources.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/log_line.h"
#include "callbook/cp437.h"
#include "callbook/uls_licenses.h"
#include "callbook/writer.h"

namespace kelpo::callbook {
namespace {

// SQLite may read a name that begins with "file:" as a URI with options.
std::string sqlite_name(const std::string& path) {
  return path.rfind("file:", 0) == 0 ? "./" + path : path;
}

// The meta entries of a schema 1 callbook that belong to its one source.
constexpr const char* k_single_source_keys[] = {
    k_meta_source, k_meta_data_date, k_meta_imported_at, k_meta_last_update};

// A statement that finalizes itself.
class statement {
 public:
  statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st_);
      st_ = nullptr;
    }
  }
  ~statement() { sqlite3_finalize(st_); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  explicit operator bool() const { return st_ != nullptr; }
  sqlite3_stmt* get() const { return st_; }
  void bind(int i, std::string_view text) {
    sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  std::string text(int i) const {
    const unsigned char* t = sqlite3_column_text(st_, i);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(st_, i)))
             : std::string();
  }

 private:
  sqlite3_stmt* st_ = nullptr;
};

std::string db_error(const std::string& path, std::string_view what,
                     sqlite3* db) {
  return path + ": " + std::string(what) + ": " +
         (db ? sqlite3_errmsg(db) : "out of memory");
}

// Runs a statement with no rows (after binding); false on failure.
bool run(statement& st) {
  if (!st) return false;
  const int rc = sqlite3_step(st.get());
  sqlite3_reset(st.get());
  return rc == SQLITE_DONE;
}

// The callbook at `path`, opened read-only: how its rows know their source.
struct opened_callbook {
  sqlite3* db = nullptr;
  bool has_source_column = false;
  std::string single_source;  // schema 1: the source of every row
  int schema_version = 0;
  bool no_table = false;
  // The error of a failure in open(), taken before its statements go.
  int open_failure = SQLITE_OK;

  ~opened_callbook() { sqlite3_close(db); }

  // Whether the last failure says the file is damaged or not a database.
  bool damaged() const {
    const int code =
        (open_failure != SQLITE_OK ? open_failure : sqlite3_errcode(db)) & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
  }

  bool open(const std::string& path, std::string* err) {
    auto fail = [&](std::string_view what) {
      open_failure = db ? sqlite3_errcode(db) : SQLITE_NOMEM;
      *err = db_error(path, what, db);
      return false;
    };
    if (sqlite3_open_v2(sqlite_name(path).c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
      return fail("cannot open");
    }
    // The file comes from outside: its schema may not run functions with
    // side effects.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    statement tables(db,
                     "SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                     "AND name = 'callsign'");
    if (!tables || sqlite3_step(tables.get()) != SQLITE_ROW) {
      return fail("not a callbook");
    }
    if (sqlite3_column_int(tables.get(), 0) != 1) {
      *err = path + ": not a callbook (no table callsign)";
      no_table = true;
      return false;
    }
    statement column(db,
                     "SELECT count(*) FROM pragma_table_info('callsign') "
                     "WHERE name = 'source'");
    if (!column || sqlite3_step(column.get()) != SQLITE_ROW) {
      return fail("cannot read");
    }
    has_source_column = sqlite3_column_int(column.get(), 0) > 0;
    statement meta(db,
                   "SELECT key, value FROM meta WHERE key IN "
                   "('schema_version', 'source')");
    std::string meta_source;
    int rc = SQLITE_DONE;
    // A hand-made callbook may have no table meta.
    while (meta && (rc = sqlite3_step(meta.get())) == SQLITE_ROW) {
      if (meta.text(0) == k_meta_schema_version) {
        schema_version = sqlite3_column_int(meta.get(), 1);
      } else {
        meta_source = meta.text(1);
      }
    }
    if (rc != SQLITE_DONE) {
      return fail("cannot read meta");
    }
    if (!has_source_column) single_source = single_source_of(meta_source);
    return true;
  }
};

// Whether there is no callbook at `path`: no file, or an empty one.
bool file_missing(const std::string& path, std::string* err) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return st.st_size == 0;
  if (errno != ENOENT) *err = path + ": " + common::system_error(errno);
  return errno == ENOENT;
}

}  // namespace

int source_index(std::string_view source) {
  for (int i = 0; i < k_source_count; ++i) {
    if (source == k_sources[i]) return i;
  }
  return -1;
}

long source_rows::total() const {
  long n = other_rows;
  for (long r : rows) n += r;
  return n;
}

long source_rows::of(std::string_view source) const {
  const int i = source_index(source);
  return i < 0 ? 0 : rows[i];
}

bool count_source_rows(const std::string& path, source_rows* counts,
                       std::string* err) {
  *counts = source_rows();
  err->clear();
  if (file_missing(path, err)) return true;
  if (!err->empty()) return false;
  counts->exists = true;
  opened_callbook cb;
  if (!cb.open(path, err)) return false;
  counts->schema_version = cb.schema_version;
  statement st(cb.db, cb.has_source_column
                          ? "SELECT source, count(*) FROM callsign GROUP BY 1"
                          : "SELECT NULL, count(*) FROM callsign");
  if (!st) {
    *err = db_error(path, "not a callbook", cb.db);
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    const std::string source =
        cb.has_source_column ? st.text(0) : cb.single_source;
    const long n = static_cast<long>(sqlite3_column_int64(st.get(), 1));
    const int i = source_index(source);
    (i < 0 ? counts->other_rows : counts->rows[i]) += n;
  }
  if (rc != SQLITE_DONE) {
    *err = db_error(path, "damaged", cb.db);
    return false;
  }
  return true;
}

bool upgrade_single_source(sqlite3* db, std::string* err) {
  std::string meta_source;
  {
    statement st(db, "SELECT value FROM meta WHERE key = 'source'");
    if (st && sqlite3_step(st.get()) == SQLITE_ROW) meta_source = st.text(0);
  }
  const std::string source = single_source_of(meta_source);
  {
    // The column must be there before a statement naming it is prepared.
    statement add(db, "ALTER TABLE callsign ADD COLUMN source TEXT");
    if (!run(add)) {
      *err = std::string("cannot upgrade the callbook: ") + sqlite3_errmsg(db);
      return false;
    }
  }
  statement mark(db, "UPDATE callsign SET source = ?1");
  statement move(db,
                 "INSERT OR REPLACE INTO meta SELECT ?2, value FROM meta "
                 "WHERE key = ?1");
  statement drop(db, "DELETE FROM meta WHERE key = ?1");
  statement version(db, "INSERT OR REPLACE INTO meta VALUES(?1, ?2)");
  if (mark) mark.bind(1, source);
  if (!run(mark)) {
    *err = std::string("cannot upgrade the callbook: ") + sqlite3_errmsg(db);
    return false;
  }
  for (const char* key : k_single_source_keys) {
    move.bind(1, key);
    move.bind(2, meta_key(source, key));
    drop.bind(1, key);
    // The oldest date of the sources stays under its own key too.
    const bool keep = std::string_view(key) == k_meta_data_date;
    if (!run(move) || (!keep && !run(drop))) {
      *err = std::string("cannot upgrade the callbook's meta: ") +
             sqlite3_errmsg(db);
      return false;
    }
  }
  version.bind(1, k_meta_schema_version);
  version.bind(2, std::to_string(k_schema_version));
  if (!run(version)) {
    *err = std::string("cannot upgrade the callbook's meta: ") +
           sqlite3_errmsg(db);
    return false;
  }
  return true;
}

bool copy_other_sources(sqlite3* db, const std::string& from,
                        std::string_view source, long* copied, long* shadowed,
                        bool* damaged, std::string* err) {
  *copied = *shadowed = 0;
  *damaged = false;
  err->clear();
  if (file_missing(from, err)) return true;
  if (!err->empty()) return false;
  opened_callbook cb;
  if (!cb.open(from, err)) {
    *damaged = cb.damaged() || cb.no_table;
    return false;
  }
  if (!cb.has_source_column && cb.single_source == source) return true;

  std::string columns;
  std::string values;
  for (int i = 0; i < k_column_count; ++i) {
    columns += i == 0 ? "\"" : ", \"";
    columns += k_columns[i].name;
    columns += '"';
    values += i == 0 ? "?" : ",?";
  }
  values += ",?";
  const std::string select =
      "SELECT " + columns +
      (cb.has_source_column ? ", source FROM callsign WHERE source IS NOT ?1"
                            : ", ?1 FROM callsign");
  statement rows(cb.db, select.c_str());
  const std::string insert =
      "INSERT OR IGNORE INTO callsign VALUES(" + values + ")";
  statement put(db, insert.c_str());
  if (!rows) {
    *err = db_error(from, "cannot read", cb.db);
    *damaged = cb.damaged();
    return false;
  }
  if (!put) {
    *err = std::string("cannot copy the rows of other sources: ") +
           sqlite3_errmsg(db);
    return false;
  }
  rows.bind(1, cb.has_source_column ? source : cb.single_source);
  constexpr int k_values = k_column_count + 1;
  int rc;
  while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
    for (int i = 0; i < k_values; ++i) {
      sqlite3_bind_value(put.get(), i + 1, sqlite3_column_value(rows.get(), i));
    }
    const int step = sqlite3_step(put.get());
    sqlite3_reset(put.get());
    if (step != SQLITE_DONE) {
      *err = std::string("cannot copy the rows of other sources: ") +
             sqlite3_errmsg(db);
      return false;
    }
    ++(sqlite3_changes(db) > 0 ? *copied : *shadowed);
  }
  if (rc != SQLITE_DONE) {
    *err = db_error(from, "cannot read", cb.db);
    *damaged = cb.damaged();
    return false;
  }

  // The meta entries of the sources kept.
  statement meta(cb.db, "SELECT key, value FROM meta");
  statement set(db, "INSERT OR REPLACE INTO meta VALUES(?1, ?2)");
  if (!set) {
    *err = std::string("cannot write meta: ") + sqlite3_errmsg(db);
    return false;
  }
  rc = SQLITE_DONE;
  while (meta && (rc = sqlite3_step(meta.get())) == SQLITE_ROW) {
    const std::string key = meta.text(0);
    std::string kept;
    if (cb.has_source_column) {
      const size_t dot = key.find('.');
      if (dot == std::string::npos || key.compare(0, dot, source) == 0) {
        continue;
      }
      kept = key;
    } else {
      for (const char* k : k_single_source_keys) {
        if (key == k) kept = meta_key(cb.single_source, key);
      }
      if (kept.empty()) continue;
    }
    set.bind(1, kept);
    set.bind(2, meta.text(1));
    if (!run(set)) {
      *err = std::string("cannot write meta: ") + sqlite3_errmsg(db);
      return false;
    }
  }
  if (rc != SQLITE_DONE) {
    *err = db_error(from, "cannot read meta", cb.db);
    *damaged = cb.damaged();
    return false;
  }
  // Which license made which US row, for the next daily set.
  if (source != k_source_uls && !copy_license_map(cb.db, db, err)) {
    *err = from + ": " + *err;
    *damaged = cb.damaged();
    return false;
  }
  return true;
}

bool check_shrink(std::string_view source, long old_rows, long new_rows,
                  bool allow_shrink, std::string* err) {
  // In integers: new_rows / old_rows < 90 / 100.
  if (allow_shrink || old_rows <= 0 ||
      new_rows * 100 >= old_rows * k_least_kept_percent) {
    return true;
  }
  *err = "the new callbook would hold " + std::to_string(new_rows) + " " +
         std::string(source) + " rows, under " +
         std::to_string(k_least_kept_percent) + " % of the " +
         std::to_string(old_rows) +
         " it replaces; the input looks incomplete (--allow-shrink imports "
         "it anyway)";
  return false;
}

bool count_rows_of(sqlite3* db, std::string_view source, long* rows,
                   std::string* err) {
  statement st(db, "SELECT count(*) FROM callsign WHERE source = ?1");
  if (st) st.bind(1, source);
  if (!st || sqlite3_step(st.get()) != SQLITE_ROW) {
    *err = std::string("cannot count the rows: ") + sqlite3_errmsg(db);
    return false;
  }
  *rows = static_cast<long>(sqlite3_column_int64(st.get(), 0));
  return true;
}

bool write_source_meta(callbook_writer* writer, std::string_view description,
                       std::string_view data_date, std::string* err) {
  const std::string& source = writer->source();
  return writer->set_meta(meta_key(source, k_meta_source),
                          to_cp437(description), err) &&
         (data_date.empty() ||
          writer->set_meta(meta_key(source, k_meta_data_date), data_date,
                           err)) &&
         writer->set_meta(meta_key(source, k_meta_imported_at), iso_time_now(),
                          err);
}

std::string iso_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return stamp;
}

bool update_data_date(sqlite3* db, std::string* err) {
  statement oldest(db,
                   "SELECT min(value) FROM meta WHERE key GLOB '*.data_date' "
                   "AND value <> ''");
  std::string date;
  if (!oldest || sqlite3_step(oldest.get()) != SQLITE_ROW) {
    *err = std::string("cannot read meta: ") + sqlite3_errmsg(db);
    return false;
  }
  date = oldest.text(0);
  statement set(db, date.empty()
                        ? "DELETE FROM meta WHERE key = ?1"
                        : "INSERT OR REPLACE INTO meta VALUES(?1, ?2)");
  set.bind(1, k_meta_data_date);
  if (!date.empty()) set.bind(2, date);
  if (!run(set)) {
    *err = std::string("cannot write meta: ") + sqlite3_errmsg(db);
    return false;
  }
  return true;
}

}  // namespace kelpo::callbook
