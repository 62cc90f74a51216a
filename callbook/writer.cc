#include "callbook/writer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/log_line.h"
#include "callbook/schema.h"
#include "callbook/sources.h"

namespace kelpo::callbook {
namespace {

// The file to remove when a signal stops the process during a build. Only
// one build runs at a time in a process.
char g_cleanup_path[PATH_MAX];
volatile sig_atomic_t g_cleanup_armed = 0;

extern "C" void remove_new_file_and_die(int sig) {
  if (g_cleanup_armed) unlink(g_cleanup_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

void arm_cleanup(const std::string& path) {
  if (path.size() >= sizeof(g_cleanup_path)) return;
  static bool installed = false;
  g_cleanup_armed = 0;
  std::memcpy(g_cleanup_path, path.c_str(), path.size() + 1);
  g_cleanup_armed = 1;
  if (!installed) {
    installed = true;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = remove_new_file_and_die;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old;
      // A signal the caller chose to ignore stays ignored.
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
        continue;
      }
      sigaction(sig, &sa, nullptr);
    }
  }
}

void disarm_cleanup() { g_cleanup_armed = 0; }

std::string errno_text(const std::string& path, std::string_view what) {
  return path + ": " + std::string(what) + ": " + common::system_error(errno);
}

// SQLite may read a name that begins with "file:" as a URI with options.
std::string sqlite_name(const std::string& path) {
  return path.rfind("file:", 0) == 0 ? "./" + path : path;
}

std::string parent_folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

constexpr char k_sqlite_magic[] = "SQLite format 3";  // and its zero byte

// Whether the file at `path` starts like an SQLite database.
bool has_sqlite_header(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[sizeof(k_sqlite_magic)];
  ssize_t n = read(fd, head, sizeof(head));
  close(fd);
  return n == static_cast<ssize_t>(sizeof(head)) &&
         std::memcmp(head, k_sqlite_magic, sizeof(head)) == 0;
}

// Runs a query returning one integer; false when it cannot be run.
bool query_int(sqlite3* db, const char* sql, long long* value) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return false;
  }
  bool ok = sqlite3_step(st) == SQLITE_ROW;
  if (ok) *value = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return ok;
}

constexpr char k_has_callsign_sql[] =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
    "name = 'callsign'";

// An existing target may be replaced when it is a callbook, an empty file,
// or an SQLite file too damaged to tell; anything else is someone's data.
bool check_replaceable(const std::string& target, std::string* err) {
  struct stat st;
  if (stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *err = errno_text(target, "cannot check the file");
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = target + ": not a regular file; not replacing it";
    return false;
  }
  if (st.st_size == 0) return true;
  if (!has_sqlite_header(target)) {
    *err = target + ": exists and is not a callbook; not replacing it";
    return false;
  }
  sqlite3* db = nullptr;
  long long tables = -1;
  bool readable = sqlite3_open_v2(sqlite_name(target).c_str(), &db,
                                  SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                  query_int(db, k_has_callsign_sql, &tables);
  sqlite3_close(db);
  if (readable && tables == 0) {
    *err = target +
           ": an SQLite database without table callsign, not a callbook; "
           "not replacing it";
    return false;
  }
  return true;
}

// The file a path names, following a symbolic link, so that the new file is
// built beside the real one and the link stays.
std::string resolve_target(const std::string& target) {
  struct stat st;
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(target.c_str(), nullptr)) {
      std::string out = real;
      std::free(real);
      return out;
    }
  }
  return target;
}

}  // namespace

callbook_writer::~callbook_writer() { abandon(); }

std::string callbook_writer::db_error(std::string_view what) const {
  return new_path_ + ": " + std::string(what) + ": " +
         (db_ ? sqlite3_errmsg(db_) : "out of memory");
}

bool callbook_writer::lock(std::string* err) {
  // The lock file is never renamed or removed, so every import of this
  // target locks the same file; a lock on the new file itself would move
  // with it onto the target at the rename. Should someone remove the lock
  // file while it is held, the next import makes a fresh one: the lock is
  // taken again until the file locked is the one the name gives.
  for (int attempt = 0; attempt < 8; ++attempt) {
    lock_fd_ = open(lock_path_.c_str(),
                    O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                    0644);
    if (lock_fd_ < 0) {
      *err = errno_text(lock_path_, "cannot create the lock file");
      return false;
    }
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      *err = errno == EWOULDBLOCK
                 ? target_ + ": another import is building this callbook (" +
                       lock_path_ + " is locked)"
                 : errno_text(lock_path_, "cannot lock");
      close(lock_fd_);
      lock_fd_ = -1;
      return false;
    }
    struct stat held, named;
    const bool checked = fstat(lock_fd_, &held) == 0;
    if (checked && !S_ISREG(held.st_mode)) {
      *err = lock_path_ + ": not a regular file";
      close(lock_fd_);
      lock_fd_ = -1;
      return false;
    }
    if (checked && stat(lock_path_.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return true;
    }
    close(lock_fd_);
    lock_fd_ = -1;
  }
  *err = lock_path_ + ": the lock file keeps changing; not building";
  return false;
}

bool callbook_writer::start(const std::string& target, std::string* err) {
  abandon();
  target_ = resolve_target(target);
  lock_path_ = target_ + k_lock_file_suffix;
  if (!lock(err)) return false;
  new_path_ = target_ + k_new_file_suffix;
  arm_cleanup(new_path_);
  // Whatever holds the new file's name is left by a killed import (or put
  // there by hand, even a link to the callbook in use): its name is removed
  // and a file of our own made, so nothing but that file is ever written.
  if (unlink(new_path_.c_str()) != 0 && errno != ENOENT) {
    *err = errno_text(new_path_, "cannot remove the file a stopped import left");
    abandon();
    return false;
  }
  new_fd_ = open(new_path_.c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (new_fd_ < 0) {
    *err = errno_text(new_path_, "cannot create");
    new_path_.clear();  // someone else's file: not ours to remove
    abandon();
    return false;
  }
  struct stat st;
  if (stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    fchmod(new_fd_, st.st_mode & 0777);  // keep the callbook's permissions
  }
  if (sqlite3_open_v2(
          sqlite_name(new_path_).c_str(), &db_,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *err = db_error("cannot open");
    abandon();
    return false;
  }
  return true;
}

bool callbook_writer::prepare(std::string* err) {
  // The new file is worthless until it is complete and renamed, so it needs
  // neither a journal nor syncs while it is built; finish() syncs it once.
  const char* pragmas =
      "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
      "PRAGMA locking_mode=EXCLUSIVE; PRAGMA temp_store=MEMORY; "
      "PRAGMA cache_size=-65536;";
  if (sqlite3_exec(db_, pragmas, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *err = db_error("cannot set up");
    return false;
  }
  if (upgrade_ && !upgrade_single_source(db_, err)) {
    *err = new_path_ + ": " + *err;
    return false;
  }
  upgrade_ = false;
  std::string values;
  for (int i = 0; i < k_column_count; ++i) {
    values += i == 0 ? "?" : ",?";
  }
  values += ",?";  // source
  const std::string insert = "INSERT INTO callsign VALUES(" + values + ")";
  const std::string replace =
      "INSERT OR REPLACE INTO callsign VALUES(" + values + ")";
  std::string select = "SELECT ";
  for (int i = 0; i < k_column_count; ++i) {
    if (i > 0) select += ", ";
    select += '"';
    select += k_columns[i].name;
    select += '"';
  }
  select += " FROM callsign WHERE \"call\" = ?1";
  if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(db_, replace.c_str(), -1, &replace_, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(db_, select.c_str(), -1, &select_, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE key = ?1", -1,
                         &meta_get_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO meta VALUES(?1, ?2)", -1,
                         &meta_set_, nullptr) != SQLITE_OK) {
    *err = db_error("cannot prepare statements");
    return false;
  }
  return true;
}

bool callbook_writer::create(const std::string& target, std::string* err) {
  copy_of_target_ = false;
  if (!check_replaceable(resolve_target(target), err)) return false;
  if (!start(target, err)) return false;
  if (sqlite3_exec(db_, "PRAGMA page_size=4096", nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(db_, k_create_sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    *err = db_error("cannot create the tables");
    abandon();
    return false;
  }
  if (!prepare(err) ||
      !set_meta(k_meta_schema_version, std::to_string(k_schema_version), err)) {
    abandon();
    return false;
  }
  return true;
}

bool callbook_writer::create_from(const std::string& base,
                                  const std::string& target, std::string* err) {
  sqlite3* src = nullptr;
  if (sqlite3_open_v2(sqlite_name(base).c_str(), &src, SQLITE_OPEN_READONLY,
                      nullptr) != SQLITE_OK) {
    *err = base +
           ": cannot open: " + (src ? sqlite3_errmsg(src) : "out of memory");
    sqlite3_close(src);
    return false;
  }
  long long tables = 0;
  if (!query_int(src, k_has_callsign_sql, &tables) || tables == 0) {
    *err = base + ": not a callbook";
    sqlite3_close(src);
    return false;
  }
  long long version = 0;
  if (!query_int(src,
                 "SELECT CAST(value AS INTEGER) FROM meta WHERE key = "
                 "'schema_version'",
                 &version) ||
      (version != k_schema_version &&
       version != k_schema_version_single_source)) {
    *err = base + ": callbook of another schema version; import it anew";
    sqlite3_close(src);
    return false;
  }
  if (!check_replaceable(resolve_target(target), err) || !start(target, err)) {
    sqlite3_close(src);
    return false;
  }
  sqlite3_backup* copy = sqlite3_backup_init(db_, "main", src, "main");
  bool ok = copy != nullptr && sqlite3_backup_step(copy, -1) == SQLITE_DONE;
  if (copy != nullptr) ok = sqlite3_backup_finish(copy) == SQLITE_OK && ok;
  if (!ok) {
    *err = base + ": cannot copy: " + sqlite3_errmsg(db_);
    sqlite3_close(src);
    abandon();
    return false;
  }
  sqlite3_close(src);
  upgrade_ = version == k_schema_version_single_source;
  struct stat from, to;
  copy_of_target_ = stat(base.c_str(), &from) == 0 &&
                    stat(target_.c_str(), &to) == 0 &&
                    from.st_dev == to.st_dev && from.st_ino == to.st_ino;
  if (!prepare(err)) {
    abandon();
    return false;
  }
  return true;
}

bool callbook_writer::keep_other_sources(kept_sources* kept,
                                         std::string* err) {
  *kept = kept_sources();
  if (db_ == nullptr) {
    *err = "no callbook is being built";
    return false;
  }
  bool damaged = false;
  std::string why;
  if (copy_other_sources(db_, target_, source_, &kept->rows, &kept->shadowed,
                         &damaged, &why)) {
    return true;
  }
  if (damaged) {
    kept->damaged = why;
    return true;
  }
  *err = why + "; the rows of the other sources cannot be kept";
  return false;
}

bool callbook_writer::bind_and_step(sqlite3_stmt* stmt, const row_texts& texts,
                                    std::string* err) {
  for (int i = 0; i < k_column_count; ++i) {
    const std::string_view t = texts[i];
    if (t.empty()) {
      sqlite3_bind_null(stmt, i + 1);
    } else {
      sqlite3_bind_text(stmt, i + 1, t.data(), static_cast<int>(t.size()),
                        SQLITE_STATIC);
    }
  }
  if (source_.empty()) {
    sqlite3_bind_null(stmt, k_column_count + 1);
  } else {
    sqlite3_bind_text(stmt, k_column_count + 1, source_.data(),
                      static_cast<int>(source_.size()), SQLITE_STATIC);
  }
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    *err = db_error("cannot write the row of " + std::string(texts[0]));
    return false;
  }
  return true;
}

bool callbook_writer::add_row(const row_texts& texts, std::string* err) {
  return bind_and_step(insert_, texts, err);
}

bool callbook_writer::put_row(const row_texts& texts, std::string* err) {
  return bind_and_step(replace_, texts, err);
}

bool callbook_writer::delete_row(std::string_view call, std::string* err) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "DELETE FROM callsign WHERE \"call\" = ?1 AND "
                         "source IS ?2",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    *err = db_error("cannot prepare statements");
    return false;
  }
  sqlite3_bind_text(st, 1, call.data(), static_cast<int>(call.size()),
                    SQLITE_STATIC);
  if (source_.empty()) {
    sqlite3_bind_null(st, 2);
  } else {
    sqlite3_bind_text(st, 2, source_.data(), static_cast<int>(source_.size()),
                      SQLITE_STATIC);
  }
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    *err = db_error("cannot remove the row of " + std::string(call));
    return false;
  }
  return true;
}

bool callbook_writer::find_row(std::string_view call, callbook_row* row,
                               bool* found, std::string* err) {
  sqlite3_bind_text(select_, 1, call.data(), static_cast<int>(call.size()),
                    SQLITE_STATIC);
  int rc = sqlite3_step(select_);
  *found = rc == SQLITE_ROW;
  if (*found) {
    for (int i = 0; i < k_column_count; ++i) {
      const unsigned char* t = sqlite3_column_text(select_, i);
      int n = sqlite3_column_bytes(select_, i);
      row->texts[i].assign(t ? reinterpret_cast<const char*>(t) : "",
                           t ? static_cast<size_t>(n) : 0);
    }
  }
  sqlite3_reset(select_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    *err = db_error("cannot read");
    return false;
  }
  return true;
}

bool callbook_writer::get_meta(std::string_view key, std::string* value,
                               std::string* err) {
  sqlite3_bind_text(meta_get_, 1, key.data(), static_cast<int>(key.size()),
                    SQLITE_STATIC);
  int rc = sqlite3_step(meta_get_);
  value->clear();
  if (rc == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(meta_get_, 0);
    if (t) value->assign(reinterpret_cast<const char*>(t));
  }
  sqlite3_reset(meta_get_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    *err = db_error("cannot read meta");
    return false;
  }
  return true;
}

bool callbook_writer::set_meta(std::string_view key, std::string_view value,
                               std::string* err) {
  sqlite3_bind_text(meta_set_, 1, key.data(), static_cast<int>(key.size()),
                    SQLITE_STATIC);
  sqlite3_bind_text(meta_set_, 2, value.data(), static_cast<int>(value.size()),
                    SQLITE_STATIC);
  int rc = sqlite3_step(meta_set_);
  sqlite3_reset(meta_set_);
  if (rc != SQLITE_DONE) {
    *err = db_error("cannot write meta");
    return false;
  }
  return true;
}

bool callbook_writer::finish(std::string* err) {
  if (db_ == nullptr) {
    *err = "no callbook is being built";
    return false;
  }
  for (sqlite3_stmt** st :
       {&insert_, &replace_, &select_, &meta_get_, &meta_set_}) {
    sqlite3_finalize(*st);
    *st = nullptr;
  }
  // A build that began as a copy of its target only changes rows (a daily
  // set): counting its rows would cost a daily update as much as the rest.
  if (!source_.empty() && !copy_of_target_) {
    // A target that cannot be counted now is one the build may replace: a
    // damaged callbook.
    source_rows old;
    std::string unread;
    long rows = 0;
    if (!count_rows_of(db_, source_, &rows, err)) {
      *err = new_path_ + ": " + *err;
      abandon();
      return false;
    }
    if (count_source_rows(target_, &old, &unread) &&
        !check_shrink(source_, old.of(source_), rows, allow_shrink_, err)) {
      *err = target_ + ": " + *err;
      abandon();
      return false;
    }
  }
  if (!update_data_date(db_, err)) {
    *err = new_path_ + ": " + *err;
    abandon();
    return false;
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *err = db_error("cannot commit");
    abandon();
    return false;
  }
  if (sqlite3_close(db_) != SQLITE_OK) {
    *err = db_error("cannot close");
    abandon();
    return false;
  }
  db_ = nullptr;
  if (fsync(new_fd_) != 0) {
    *err = errno_text(new_path_, "cannot write to disk");
    abandon();
    return false;
  }
  if (rename(new_path_.c_str(), target_.c_str()) != 0) {
    *err = errno_text(target_, "cannot replace");
    abandon();
    return false;
  }
  disarm_cleanup();
  // The rename itself reaches the disk with the folder.
  int dir =
      open(parent_folder(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  close(new_fd_);
  new_fd_ = -1;
  new_path_.clear();
  close(lock_fd_);  // the lock file itself stays for the next import
  lock_fd_ = -1;
  return true;
}

void callbook_writer::abandon() {
  for (sqlite3_stmt** st :
       {&insert_, &replace_, &select_, &meta_get_, &meta_set_}) {
    sqlite3_finalize(*st);
    *st = nullptr;
  }
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
  if (lock_fd_ >= 0) {
    // Removed while the lock is still held, so no other import is using it.
    if (!new_path_.empty()) unlink(new_path_.c_str());
    disarm_cleanup();
    if (new_fd_ >= 0) close(new_fd_);
    new_fd_ = -1;
    close(lock_fd_);
    lock_fd_ = -1;
  }
  new_path_.clear();
}

}  // namespace kelpo::callbook
