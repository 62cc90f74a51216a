#include "callbook/reader.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "callbook/sqlite_words.h"

namespace kelpo::callbook {

namespace {

// A writer that mends the file in place holds its lock for milliseconds; a
// query waits that long rather than reporting the callbook missing. The
// service is single-threaded, so the wait must stay short.
constexpr int k_busy_timeout_ms = 50;

// No call sign comes anywhere near this; it keeps lengths within int.
constexpr size_t k_longest_call = 4096;

// The reply record's columns, then `source` (result column k_column_count)
// when the table has it.
std::string select_sql(bool with_source) {
  std::string sql = "SELECT ";
  for (int i = 0; i < k_column_count; ++i) {
    if (i > 0) sql += ", ";
    sql += '"';
    sql += k_columns[i].name;
    sql += '"';
  }
  if (with_source) {
    sql += ", \"";
    sql += k_source_column;
    sql += '"';
  }
  sql += " FROM callsign WHERE \"call\" = ?1";
  return sql;
}

// Failures that say nothing about the file's contents.
bool is_access_failure(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_NOMEM:
    case SQLITE_AUTH:
      return true;
    default:
      return false;
  }
}

// SQLite's own allocator, which limit_allocations() wraps.
sqlite3_mem_methods g_sqlite_memory;
// An allocation past the bound was refused on this thread since the last
// look (took_refused_allocation).
thread_local bool t_refused = false;

void* bounded_malloc(int n) {
  if (n > reader::k_largest_allocation) {
    t_refused = true;
    return nullptr;
  }
  return g_sqlite_memory.xMalloc(n);
}

void* bounded_realloc(void* p, int n) {
  if (n > reader::k_largest_allocation) {
    t_refused = true;
    return nullptr;
  }
  return g_sqlite_memory.xRealloc(p, n);
}

bool took_refused_allocation() {
  const bool was = t_refused;
  t_refused = false;
  return was;
}

int64_t monotonic_ms() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How many virtual machine steps pass between two looks at the clock: a
// lookup by call takes a few hundred, so a normal query never looks.
constexpr int k_progress_steps = 1000;

// The kind of `callsign` and each of its columns, from the schema alone.
constexpr char k_kind_sql[] =
    "SELECT type, sql FROM sqlite_master WHERE name = 'callsign' COLLATE "
    "NOCASE";
constexpr char k_columns_sql[] =
    "SELECT name FROM pragma_table_info('callsign')";

size_t copy_text(std::span<char, k_record_capacity> out, std::string_view a,
                 std::string_view b = {}) {
  size_t n = 0;
  for (char c : a) out[n++] = c;
  for (char c : b) out[n++] = c;
  out[n++] = '\0';
  return n;
}

}  // namespace

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty() && is_white(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
  return s;
}

char drive_letter(int drive) {
  return drive >= 0 && drive < 26 ? static_cast<char>('A' + drive) : '?';
}

void normalize_key(std::string_view key, std::string* out) {
  key = trim_white_space(key);
  out->assign(key.data(), key.size());
  for (char& c : *out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

bool reader::file_id::operator==(const file_id& o) const {
  return dev == o.dev && ino == o.ino && size == o.size &&
         mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
         ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

reader::reader(std::string path) : path_(std::move(path)) {
  // SQLite reads a name that starts with "file:" as a URI, which could carry
  // options; a file of that name is meant as it stands.
  open_name_ = path_.rfind("file:", 0) == 0 ? "./" + path_ : path_;
  error_ = path_ + ": not opened yet";
}

reader::~reader() { close(); }

void reader::start_clock() {
  deadline_ms_ = monotonic_ms() + time_limit_ms_;
  timed_out_ = false;
}

int reader::progress(void* self) {
  reader* r = static_cast<reader*>(self);
  if (r->stop_flag_ != nullptr &&
      r->stop_flag_->load(std::memory_order_relaxed)) {
    return 1;
  }
  if (monotonic_ms() < r->deadline_ms_) return 0;
  r->timed_out_ = true;
  return 1;
}

bool reader::check_schema() {
  has_source_ = false;
  std::string kind, sql;
  int rows = 0;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, k_kind_sql, -1, &st, nullptr);
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    if ((rc = sqlite3_step(st)) != SQLITE_ROW) break;
    ++rows;
    const unsigned char* t = sqlite3_column_text(st, 0);
    const unsigned char* q = sqlite3_column_text(st, 1);
    kind = t != nullptr ? reinterpret_cast<const char*>(t) : "";
    sql = q != nullptr ? reinterpret_cast<const char*>(q) : "";
  }
  sqlite3_finalize(st);
  std::string problem;
  if (rc != SQLITE_DONE) {
    problem = sqlite_fault(db_);
  } else if (rows == 0) {
    problem = "no table callsign";
  } else if (kind != "table") {
    problem = "callsign is a " + kind + ", not a table";
  } else if (sqlite3_strnicmp(sql.c_str(), "CREATE TABLE", 12) != 0) {
    // A virtual table runs a module's code for every query.
    problem = "callsign is not a plain table";
  } else {
    bool have[k_column_count] = {};
    st = nullptr;
    rc = sqlite3_prepare_v2(db_, k_columns_sql, -1, &st, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      if ((rc = sqlite3_step(st)) != SQLITE_ROW) break;
      const unsigned char* t = sqlite3_column_text(st, 0);
      if (t == nullptr) continue;
      if (sqlite3_stricmp(reinterpret_cast<const char*>(t),
                          k_source_column) == 0) {
        has_source_ = true;
      }
      for (int i = 0; i < k_column_count; ++i) {
        if (sqlite3_stricmp(reinterpret_cast<const char*>(t),
                            k_columns[i].name) == 0) {
          have[i] = true;
        }
      }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
      problem = sqlite_fault(db_);
    } else {
      for (int i = 0; i < k_column_count && problem.empty(); ++i) {
        if (!have[i]) {
          problem = std::string("table callsign has no column ") +
                    k_columns[i].name;
        }
      }
    }
  }
  if (problem.empty()) return true;
  if (timed_out_) {
    error_ = path_ + ": cannot read: its schema took too long to read";
    error_status_ = lookup_status::unavailable;
  } else if (rc != SQLITE_DONE) {
    // SQLite failed: the file's own fault first, else SQLite's in words.
    const std::string why = file_fault(path_);
    error_ = path_ + ": " + (why.empty() ? problem : why);
    error_status_ = is_access_failure(rc) ? lookup_status::unavailable
                                          : lookup_status::damaged;
  } else {
    error_ = path_ + ": not a callbook: " + problem;
    error_status_ = lookup_status::damaged;
  }
  return false;
}

void reader::read_single_source() {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE key = ?1", -1, &st,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, k_meta_source, -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      if (t != nullptr) {
        single_source_ = single_source_of(reinterpret_cast<const char*>(t));
      }
    }
  }
  // A callbook without meta is still a callbook: its rows' source is unknown.
  sqlite3_finalize(st);
}

void reader::close() {
  for (sqlite3_stmt** st : {&select_, &prefix_, &begin_, &commit_}) {
    if (*st != nullptr) sqlite3_finalize(*st);
    *st = nullptr;
  }
  in_transaction_ = false;
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool reader::refresh() {
  // Within a transaction the file in use stays in use.
  if (in_transaction_) return true;
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    const int e = errno;
    // Checked on every query while the file is missing: rebuild the message
    // only when something changed.
    if (db_ != nullptr || have_id_ || e != stat_errno_ || error_.empty()) {
      close();
      have_id_ = false;
      stat_errno_ = e;
      error_ = path_ + ": " + errno_fault(e);
      error_status_ = lookup_status::unavailable;
    }
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    // A FIFO or a device would block or never end when SQLite reads it.
    if (db_ != nullptr || have_id_ || stat_errno_ != -1 || error_.empty()) {
      close();
      have_id_ = false;
      stat_errno_ = -1;
      error_ = path_ + ": not a regular file";
      error_status_ = lookup_status::unavailable;
    }
    return false;
  }
  file_id id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  if (have_id_ && id == id_) return select_ != nullptr;
  // Either a new file (an import renamed it over the old one, or the file
  // has come back) or the same one changed: start afresh. The stat comes
  // before the open, so a rename in between is seen at the next query.
  close();
  have_id_ = true;
  id_ = id;
  return open();
}

bool reader::open() {
  int rc = sqlite3_open_v2(open_name_.c_str(), &db_,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = file_fault(path_);
    error_ = path_ + ": " +
             (!why.empty()     ? why
              : db_ != nullptr ? sqlite_fault(db_)
                               : sqlite_fault(rc, sqlite3_errstr(rc)));
    error_status_ = lookup_status::unavailable;
    close();
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  // The file comes from outside: its schema may not run functions with side
  // effects, and nothing may write to it through this connection.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // A missing column must fail the statement, not read as a string literal.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, k_longest_text);
  sqlite3_busy_timeout(db_, k_busy_timeout_ms);
  sqlite3_progress_handler(db_, k_progress_steps, &reader::progress, this);
  start_clock();
  if (!check_schema()) {
    close();
    return false;
  }
  // Lookups jump all over the file; a larger page cache saves a read of
  // the file for most of them. It fills only as far as pages are used.
  sqlite3_exec(db_, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);
  single_source_.clear();
  if (!has_source_) read_single_source();
  const std::string sql = select_sql(has_source_);
  rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                          SQLITE_PREPARE_PERSISTENT, &select_, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v3(db_, "BEGIN", -1, SQLITE_PREPARE_PERSISTENT,
                            &begin_, nullptr);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v3(db_, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT,
                            &commit_, nullptr);
  }
  if (rc != SQLITE_OK) {
    error_ = path_ + ": " + callbook_fault(path_, db_);
    error_status_ = is_access_failure(rc) ? lookup_status::unavailable
                                          : lookup_status::damaged;
    close();
    return false;
  }
  error_.clear();
  ++generation_;
  return true;
}

void reader::reset_statement() {
  sqlite3_reset(select_);
  by_columns_ = false;
}

std::string_view reader::column(int i) const {
  if (by_columns_) return by_column_[static_cast<size_t>(i)];
  const unsigned char* t = sqlite3_column_text(select_, i);
  const int n = sqlite3_column_bytes(select_, i);
  return t != nullptr ? std::string_view(reinterpret_cast<const char*>(t),
                                         static_cast<size_t>(n))
                      : std::string_view();
}

lookup_status reader::read_by_columns(std::string_view call) {
  const int columns = k_column_count + (has_source_ ? 1 : 0);
  for (int i = 0; i < columns; ++i) {
    std::string& text = by_column_[static_cast<size_t>(i)];
    text.clear();
    const std::string sql =
        std::string("SELECT \"") +
        (i < k_column_count ? k_columns[i].name : k_source_column) +
        "\" FROM callsign WHERE \"call\" = ?1";
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(st, 1, call.data(), static_cast<int>(call.size()),
                        SQLITE_STATIC);
      rc = sqlite3_step(st);
    }
    if (rc == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      if (t != nullptr) {
        text.assign(reinterpret_cast<const char*>(t),
                    static_cast<size_t>(sqlite3_column_bytes(st, 0)));
      }
    } else if ((rc & 0xff) != SQLITE_TOOBIG) {
      // The row has gone, or the file fails in another way.
      if (rc == SQLITE_DONE) rc = SQLITE_CORRUPT;
      note_failure(rc, time_limit_ms_);
      sqlite3_finalize(st);
      return error_status_;
    }
    sqlite3_finalize(st);
  }
  by_columns_ = true;
  error_.clear();
  return lookup_status::found;
}

bool reader::begin_transaction() {
  // A deferred BEGIN takes no lock yet; the first read takes the shared
  // lock and checks the file's change counter, once for the transaction.
  const int rc = sqlite3_step(begin_);
  sqlite3_reset(begin_);
  if (rc != SQLITE_DONE) {
    error_ = path_ + ": " + callbook_fault(path_, db_);
    error_status_ = lookup_status::unavailable;
    return false;
  }
  in_transaction_ = true;
  transaction_queries_ = 0;
  return true;
}

void reader::end_transaction() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  // A failed read may have ended the transaction already.
  if (sqlite3_get_autocommit(db_) == 0) {
    sqlite3_step(commit_);
    sqlite3_reset(commit_);
  }
}

void reader::finish_query() {
  if (!held_ || ++transaction_queries_ >= k_hold_limit) end_transaction();
}

void reader::release() {
  held_ = false;
  end_transaction();
}

lookup_status reader::step(std::string_view call) {
  if (call.size() > k_longest_call) return lookup_status::not_found;
  took_refused_allocation();  // what an earlier query left
  sqlite3_bind_text(select_, 1, call.data(), static_cast<int>(call.size()),
                    SQLITE_STATIC);
  const int rc = sqlite3_step(select_);
  if (rc == SQLITE_ROW) {
    error_.clear();
    return lookup_status::found;
  }
  if (rc == SQLITE_DONE) {
    error_.clear();
    reset_statement();
    return lookup_status::not_found;
  }
  if ((rc & 0xff) == SQLITE_TOOBIG) {
    // A text past k_longest_text, which SQLite refuses to load.
    reset_statement();
    return read_by_columns(call);
  }
  // sqlite3_reset returns the same failure; the message is read first.
  note_failure(rc, time_limit_ms_);
  reset_statement();
  return error_status_;
}

bool reader::limit_allocations() {
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_sqlite_memory) != SQLITE_OK) {
    return false;
  }
  sqlite3_mem_methods bounded = g_sqlite_memory;
  bounded.xMalloc = bounded_malloc;
  bounded.xRealloc = bounded_realloc;
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &bounded) == SQLITE_OK;
}

void reader::note_failure(int rc, int limit_ms) {
  if ((rc & 0xff) == SQLITE_NOMEM && took_refused_allocation()) {
    error_ = path_ + ": damaged: a row too large to read (it would take more "
             "than " + std::to_string(k_largest_allocation >> 20) +
             " MiB of memory)";
    error_status_ = lookup_status::damaged;
  } else if ((rc & 0xff) == SQLITE_INTERRUPT && timed_out_) {
    // Only a file made to be slow (a huge table without its index, say)
    // gets here: a lookup by call takes well under a millisecond.
    error_ = path_ + ": damaged: a query took longer than " +
             std::to_string(limit_ms) + " ms and was stopped";
    error_status_ = lookup_status::damaged;
  } else if ((rc & 0xff) == SQLITE_INTERRUPT) {
    error_ = path_ + ": cannot read: the query was stopped";
    error_status_ = lookup_status::unavailable;
  } else {
    error_ = path_ + ": " + callbook_fault(path_, db_);
    error_status_ = is_access_failure(rc) ? lookup_status::unavailable
                                          : lookup_status::damaged;
  }
}

lookup_status reader::scan_calls(const row_visitor& row, int time_limit_ms,
                                 std::string* err) {
  if (!refresh()) {
    *err = error_;
    return error_status_;
  }
  deadline_ms_ = monotonic_ms() + time_limit_ms;
  timed_out_ = false;
  // In call order, so that a row SQLite will not load (a text past
  // k_longest_text) can be stepped over: its call is handed on alone and
  // the scan goes on after it.
  static constexpr char k_all[] =
      "SELECT \"call\", \"status\", \"type\" FROM callsign "
      "WHERE \"call\" > ?1 ORDER BY \"call\"";
  static constexpr char k_next_call[] =
      "SELECT \"call\" FROM callsign WHERE \"call\" > ?1 ORDER BY \"call\" "
      "LIMIT 1";
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, k_all, -1, &st, nullptr);
  auto text = [](sqlite3_stmt* from, int i) {
    const unsigned char* t = sqlite3_column_text(from, i);
    const int n = sqlite3_column_bytes(from, i);
    return t != nullptr ? std::string_view(reinterpret_cast<const char*>(t),
                                           static_cast<size_t>(n))
                        : std::string_view();
  };
  std::string last;  // the call of the last row handed on; "" before all
  while (rc == SQLITE_OK) {
    sqlite3_bind_text(st, 1, last.data(), static_cast<int>(last.size()),
                      SQLITE_TRANSIENT);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      last.assign(text(st, 0));
      if (!row(last, text(st, 1), text(st, 2))) break;
    }
    if (rc == SQLITE_ROW) {
      rc = SQLITE_DONE;  // the visitor stopped the scan
      break;
    }
    if ((rc & 0xff) != SQLITE_TOOBIG) break;
    sqlite3_reset(st);
    sqlite3_stmt* next = nullptr;
    rc = sqlite3_prepare_v2(db_, k_next_call, -1, &next, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(next, 1, last.data(), static_cast<int>(last.size()),
                        SQLITE_TRANSIENT);
      rc = sqlite3_step(next);
    }
    if (rc == SQLITE_ROW) {
      last.assign(text(next, 0));
      rc = row(last, {}, {}) ? SQLITE_OK : SQLITE_DONE;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_CORRUPT;  // the row that failed is not there
    }
    sqlite3_finalize(next);
  }
  if (rc == SQLITE_DONE) {
    sqlite3_finalize(st);
    // The scan filled the page cache with pages that lookups seldom need.
    sqlite3_db_release_memory(db_);
    return lookup_status::found;
  }
  note_failure(rc, time_limit_ms);
  sqlite3_finalize(st);
  *err = error_;
  return error_status_;
}

lookup_status reader::scan_prefix(std::string_view prefix,
                                  const row_visitor& row, int time_limit_ms,
                                  bool* cut, std::string* err) {
  *cut = false;
  deadline_ms_ = monotonic_ms() + time_limit_ms;
  timed_out_ = false;
  if (!in_transaction_ && (!refresh() || !begin_transaction())) {
    *err = error_;
    return error_status_;
  }
  // The rows from the prefix up to the first text after all that start
  // with it: the prefix with its last byte raised by one, after dropping
  // the 0xff bytes at its end (texts compare bytewise). A prefix of 0xff
  // bytes alone starts no call sign.
  std::string end(prefix.substr(0, std::min(prefix.size(), k_longest_call)));
  while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xff) {
    end.pop_back();
  }
  if (end.empty() || prefix.size() > k_longest_call) {
    finish_query();
    return lookup_status::found;
  }
  end.back() = static_cast<char>(end.back() + 1);
  int rc = SQLITE_OK;
  if (prefix_ == nullptr) {
    rc = sqlite3_prepare_v3(
        db_,
        "SELECT \"call\", \"status\", \"type\" FROM callsign WHERE "
        "\"call\" >= ?1 AND \"call\" < ?2 ORDER BY \"call\"",
        -1, SQLITE_PREPARE_PERSISTENT, &prefix_, nullptr);
  }
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(prefix_, 1, prefix.data(),
                      static_cast<int>(prefix.size()), SQLITE_STATIC);
    sqlite3_bind_text(prefix_, 2, end.data(), static_cast<int>(end.size()),
                      SQLITE_STATIC);
  }
  auto text = [&](int i) {
    const unsigned char* t = sqlite3_column_text(prefix_, i);
    const int n = sqlite3_column_bytes(prefix_, i);
    return t != nullptr ? std::string_view(reinterpret_cast<const char*>(t),
                                           static_cast<size_t>(n))
                        : std::string_view();
  };
  while (rc == SQLITE_OK) {
    rc = sqlite3_step(prefix_);
    if (rc != SQLITE_ROW) break;
    if (!row(text(0), text(1), text(2))) {
      rc = SQLITE_DONE;
      break;
    }
    rc = SQLITE_OK;
  }
  lookup_status s = lookup_status::found;
  if ((rc & 0xff) == SQLITE_INTERRUPT && timed_out_) {
    // The bound, not the file: what was read stands.
    *cut = true;
  } else if (rc != SQLITE_DONE) {
    note_failure(rc, time_limit_ms);
    *err = error_;
    s = error_status_;
  } else {
    error_.clear();
  }
  if (prefix_ != nullptr) sqlite3_reset(prefix_);
  finish_query();
  return s;
}

lookup_status reader::find(std::string_view key) {
  // One clock for the query, whatever parts of the key it tries.
  start_clock();
  // The file is looked at between transactions only: a held batch of
  // queries reads one file.
  if (!in_transaction_ && (!refresh() || !begin_transaction())) {
    return error_status_;
  }
  normalize_key(key, &key_);
  if (key_.empty()) return lookup_status::not_found;
  lookup_status s = step(key_);
  if (s != lookup_status::not_found) return s;
  if (key_.find('/') == std::string::npos) return s;

  // A portable or foreign call (W1AW/P, VE3/W1AW): the parts, longest first,
  // leftmost among equals.
  parts_.clear();
  std::string_view rest = key_;
  while (true) {
    const size_t slash = rest.find('/');
    std::string_view part = trim_white_space(rest.substr(0, slash));
    if (!part.empty()) {
      // Insertion keeps equal lengths in their order and needs no buffer.
      size_t at = parts_.size();
      parts_.push_back(part);
      while (at > 0 && parts_[at - 1].size() < part.size()) {
        parts_[at] = parts_[at - 1];
        --at;
      }
      parts_[at] = part;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (std::string_view part : parts_) {
    s = step(part);
    if (s != lookup_status::not_found) return s;
  }
  return lookup_status::not_found;
}

size_t reader::answer(std::string_view key, int drive,
                      std::span<char, k_record_capacity> out) {
  size_t n;
  switch (find(key)) {
    case lookup_status::found: {
      row_texts texts;
      for (int i = 0; i < k_column_count; ++i) texts[i] = column(i);
      n = build_record(texts, out) + 1;
      reset_statement();
      break;
    }
    case lookup_status::not_found:
      n = copy_text(out, wire::k_no_match_text);
      break;
    case lookup_status::unavailable:
    case lookup_status::damaged:
    default: {
      const char tail[] = {drive_letter(drive), ':'};
      n = copy_text(out, wire::k_no_callbook_text, std::string_view(tail, 2));
      break;
    }
  }
  finish_query();
  return n;
}

lookup_status reader::lookup(std::string_view key, callbook_row* row,
                             std::string* err) {
  const lookup_status s = find(key);
  if (s == lookup_status::found) {
    for (int i = 0; i < k_column_count; ++i) row->texts[i] = column(i);
    if (has_source_) {
      row->source = column(k_column_count);
    } else {
      row->source = single_source_;
    }
    reset_statement();
  } else if (s != lookup_status::not_found && err != nullptr) {
    *err = error_;
  }
  finish_query();
  return s;
}

}  // namespace kelpo::callbook
