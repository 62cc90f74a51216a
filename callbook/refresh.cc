/*
 * Brings a callbook database up to date from up to three downloads: a complete US set, daily US
 * sets and Canada's list. run_refresh locks a download folder, reads from the callbook's meta
 * table what was applied before, and fetches and checks each archive that is due, noting each
 * accepted one as a step. Once every download is in, the steps run in order on a copy of the
 * callbook. The new state is then written into that copy, which is renamed over the callbook, so
 * data and state change together. Dates travel as yyyymmdd numbers with 0 for "none"; the
 * day_number and day_date pair turns them into day counts for arithmetic.
 */
#include "callbook/refresh.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/log_line.h"
#include "callbook/download.h"
#include "callbook/input_source.h"
#include "callbook/ised_import.h"
#include "callbook/schema.h"
#include "callbook/uls_import.h"

namespace kelpo::callbook {
namespace {

// Sunday must stay first: the index is the weekday number worked out in day_name and run_refresh,
// and it also picks the slot in daily_etag and daily_modified. The names appear in download
// addresses and in stored meta keys, so changing one would orphan the state saved under it.
constexpr const char* k_day_names[7] = {"sun", "mon", "tue", "wed",
                                        "thu", "fri", "sat"};
// Days a daily set stays published, and the age of a complete set past
// which a newer one is asked for (it is rebuilt every week).
constexpr int64_t k_week = 7;

// Keys of the meta table.
constexpr char k_key_complete_date[] = "refresh.us_complete.date";
constexpr char k_key_complete_etag[] = "refresh.us_complete.etag";
constexpr char k_key_complete_modified[] = "refresh.us_complete.last_modified";
constexpr char k_key_daily_last[] = "refresh.us_daily.last";
constexpr char k_key_canada_etag[] = "refresh.canada.etag";
constexpr char k_key_canada_modified[] = "refresh.canada.last_modified";
// For example, weekday 1 and "etag" give "refresh.us_daily.mon.etag". read_state and write_state
// both build their keys here, so what one writes the other finds.
std::string daily_key(int weekday, const char* what) {
  return std::string("refresh.us_daily.") + k_day_names[weekday] + "." + what;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  // A carriage return is dropped only at the end, which lets settings files with CR LF line ends
  // parse like the others.
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' ||
                        v.back() == '\r'))
    v.remove_suffix(1);
  return v;
}

bool is_web_address(std::string_view v) {
  return v.substr(0, 7) == "http://" || v.substr(0, 8) == "https://";
}

// Splits the packed number by division: 20240312 gives 2024, 3 and 12, shown as "2024-03-12".
std::string shown_date(uint32_t d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", d / 10000, d / 100 % 100,
                d % 100);
  return text;
}

std::string shown_day(uint32_t d) {
  std::string name = day_name(day_number(d));
  // The table's names are lower case ASCII, so shifting the first letter is enough: 20240312 is
  // shown as "Tue 2024-03-12".
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name + " " + shown_date(d);
}

// The UTC date of a time, or 0 when the time is negative or cannot be converted; callers take 0 as
// "date unknown" and fall back to something else.
uint32_t date_of_time(time_t t) {
  struct tm tm;
  if (t < 0 || gmtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<uint32_t>((tm.tm_year + 1900) * 10000 +
                               (tm.tm_mon + 1) * 100 + tm.tm_mday);
}

// Anything but exactly eight digits gives 0, so a missing or malformed stored date reads the same
// as one never recorded.
uint32_t parse_date8(std::string_view v) {
  if (v.size() != 8) return 0;
  uint32_t d = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    d = d * 10 + static_cast<uint32_t>(c - '0');
  }
  return d;
}

// The folder part of a path: "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".", so the
// result can always be opened or extended with a slash.
std::string dirname_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Reads the remembered state (and, for a callbook built by hand, the date
// of its US data) from the callbook's meta table.
bool read_state(const std::string& callbook, refresh_state* state,
                std::string* err) {
  // No callbook yet is not an error: the state keeps its defaults, and a us_complete_date of 0
  // makes run_refresh ask for the complete set.
  if (!file_exists(callbook)) return true;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(callbook.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    *err = callbook + ": cannot be opened: " + sqlite3_errmsg(db);
    // SQLite can hand back a connection even when the open fails, so it is closed here too, after
    // its message has been copied.
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT key, value FROM meta WHERE key LIKE "
                         "'refresh.%' OR key = ?1",
                         -1, &st, nullptr) != SQLITE_OK) {
    *err = callbook + ": not a callbook (" + sqlite3_errmsg(db) + ")";
    sqlite3_close(db);
    return false;
  }
  const std::string uls_date = meta_key(k_source_uls, k_meta_data_date);
  // SQLITE_TRANSIENT makes SQLite keep its own copy of the text.
  sqlite3_bind_text(st, 1, uls_date.c_str(), -1, SQLITE_TRANSIENT);
  uint32_t hand_date = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const char* k = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    const char* v = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    // A NULL key cannot be turned into a std::string; a NULL value is read as empty text on the
    // next line.
    if (k == nullptr) continue;
    const std::string key = k, value = v ? v : "";
    if (key == uls_date) hand_date = parse_date8(value);
    if (key == k_key_complete_date) state->us_complete_date = parse_date8(value);
    if (key == k_key_complete_etag) state->us_complete_etag = value;
    if (key == k_key_complete_modified) state->us_complete_modified = value;
    if (key == k_key_daily_last) state->us_daily_last = parse_date8(value);
    if (key == k_key_canada_etag) state->canada_etag = value;
    if (key == k_key_canada_modified) state->canada_modified = value;
    for (int w = 0; w < 7; ++w) {
      if (key == daily_key(w, "etag")) state->daily_etag[w] = value;
      if (key == daily_key(w, "last_modified")) state->daily_modified[w] = value;
    }
  }
  // The loop also ends on a read error. Only SQLITE_DONE means every row was seen, and a partly
  // read state must not decide what to download.
  const bool ok = rc == SQLITE_DONE;
  // The message belongs to the connection, so it is copied before the statement is finalized and
  // the connection closed.
  if (!ok) *err = callbook + ": cannot be read: " + sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
  // The imported data's own date is used only when no refresh has recorded one. A callbook built
  // by hand can then be carried on with dailies instead of starting over.
  if (ok && state->us_complete_date == 0 && hand_date != 0) {
    state->us_complete_date = hand_date;
  }
  return ok;
}

// Records in the database at `path` what has been applied. run_refresh calls it on the working
// copy after the last import, so the state never gets ahead of the data. All rows go in one
// transaction: either all are stored or none.
bool write_state(const std::string& path, const refresh_state& s,
                 std::string* err) {
  // Empty values are written as well, so a tag the server no longer sends replaces the old one
  // instead of leaving it to be sent again.
  std::vector<std::pair<std::string, std::string>> rows = {
      {k_key_complete_etag, s.us_complete_etag},
      {k_key_complete_modified, s.us_complete_modified},
      {k_key_canada_etag, s.canada_etag},
      {k_key_canada_modified, s.canada_modified},
  };
  if (s.us_complete_date != 0)
    rows.emplace_back(k_key_complete_date, std::to_string(s.us_complete_date));
  if (s.us_daily_last != 0)
    rows.emplace_back(k_key_daily_last, std::to_string(s.us_daily_last));
  for (int w = 0; w < 7; ++w) {
    rows.emplace_back(daily_key(w, "etag"), s.daily_etag[w]);
    rows.emplace_back(daily_key(w, "last_modified"), s.daily_modified[w]);
  }
  sqlite3* db = nullptr;
  // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here and not halfway
  // through the rows.
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE,
                            nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) ==
                SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT OR REPLACE INTO meta VALUES(?1, ?2)",
                                -1, &st, nullptr) == SQLITE_OK;
  for (size_t i = 0; ok && i < rows.size(); ++i) {
    sqlite3_bind_text(st, 1, rows[i].first.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, rows[i].second.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  }
  // The statement is finalized before the commit, and finalizing a null one does nothing. When
  // `ok` is already false the commit is skipped, and closing the connection rolls the open
  // transaction back.
  sqlite3_finalize(st);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) *err = path + ": what was applied cannot be recorded: " +
                  sqlite3_errmsg(db);
  sqlite3_close(db);
  return ok;
}

// Copies the bytes of `from` over `to`, creating or emptying it first. On failure a partial `to`
// may remain; run_refresh removes it through its work_file guard.
bool copy_file(const std::string& from, const std::string& to,
               std::string* err) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *err = from + ": " + common::system_error(errno);
    return false;
  }
  const int out =
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    *err = to + ": " + common::system_error(errno);
    ::close(in);
    return false;
  }
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    // A signal can interrupt the call before any byte is moved; it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = from + ": " + common::system_error(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than asked. If 65536 were read and 40000 written, the next turn
    // writes the other 25536 from where the last one stopped.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of zero bytes sets no errno, so it is reported as a full disk; without this case
      // the loop would never move on.
      if (w <= 0) {
        *err = to + ": cannot be written (" +
               common::system_error(w < 0 ? errno : ENOSPC) + ")";
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // Write errors can surface late, after write itself has succeeded; fsync brings them out before
  // the copy is used.
  if (ok && ::fsync(out) != 0) {
    *err = to + ": cannot be written (" + common::system_error(errno) + ")";
    ok = false;
  }
  ::close(in);
  // The file is closed on every path, but a close error is reported only if there was no earlier
  // one, which keeps the first cause in the message.
  if (::close(out) != 0 && ok) {
    *err = to + ": cannot be written (" + common::system_error(errno) + ")";
    ok = false;
  }
  return ok;
}

// What a downloaded archive holds: the named members found and their sizes.
struct zip_contents {
  // Indexed like the `wanted` list given to check_zip, which may name at most four members. A size
  // of -1 goes with a member that was not found.
  bool found[4] = {};
  int64_t size[4] = {-1, -1, -1, -1};
  // Stays 0 when the archive has no "counts" member; the callers then use the file's time instead.
  uint32_t counts_date = 0;
};

// The checks before an import: the file is a zip archive (not an HTML page
// a server sent in its place), readable, and holds the `wanted` members.
bool check_zip(const std::string& path, const download_result& got,
               const std::string& url, std::span<const std::string_view> wanted,
               zip_contents* contents, std::string* err) {
  char head[512] = {};
  // Stays 0 if the file cannot be opened, so that case falls into the "not a zip archive" branch
  // below.
  ssize_t n = 0;
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    n = ::read(fd, head, sizeof head);
    ::close(fd);
  }
  if (n < 4 || std::memcmp(head, "PK", 2) != 0) {
    const std::string_view text(head, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Either sign is enough: the content type the server gave, or a first non-blank character of
    // '<'. This only picks the wording of the message; the download is refused either way.
    const bool html = got.content_type.find("html") != std::string::npos ||
                      (first != std::string_view::npos && text[first] == '<');
    *err = url + ": the server sent " +
           (html ? std::string("an HTML page")
                 : "something else (" + with_thousands(got.bytes) + " bytes)") +
           " where a zip archive should be";
    return false;
  }
  input_source in;
  if (!in.open(path, err)) {
    *err = url + ": the download is not a readable zip archive (" + *err + ")";
    return false;
  }
  std::string member_err;
  // next_unread returns false both at the end of the archive and on an error. Only member_err,
  // looked at after the loop, tells the two apart.
  while (in.next_unread(wanted, &member_err)) {
    contents->found[in.index()] = true;
    contents->size[in.index()] = in.size();
    if (wanted[in.index()] == "counts") {
      std::string text;
      char buf[4096];
      long got_bytes;
      // The date is looked for in about the first mebibyte at most, so an oversized member cannot
      // fill the memory.
      while (text.size() < (1 << 20) &&
             (got_bytes = in.read(buf, sizeof buf, &member_err)) > 0) {
        text.append(buf, static_cast<size_t>(got_bytes));
      }
      contents->counts_date = parse_counts_date(text);
    }
  }
  if (!member_err.empty()) {
    *err = url + ": the download is not a readable zip archive (" +
           member_err + ")";
    return false;
  }
  return true;
}

// One import to run once every download is in. `path` is a file in the download folder, and `day`
// is the date of a US set, or 0 for Canada's list, where it is not used.
struct step {
  enum kind { complete, daily, canada } what;
  std::string path;
  uint32_t day = 0;
};

// Removes what a run downloaded, on every way out.
struct download_folder {
  std::string path;
  // Stays open for the whole run, since the lock lives on this descriptor. A value of -1 means
  // this run does not hold the folder, and the destructor then leaves it in place.
  int fd = -1;
  std::vector<std::string> files;
  ~download_folder() {
    // The files go first, because rmdir removes only an empty folder. A file that was never
    // created just makes unlink fail, which does no harm.
    for (const std::string& f : files) ::unlink(f.c_str());
    if (fd >= 0) {
      ::rmdir(path.c_str());
      ::close(fd);
    }
  }
};

}  // namespace

// Reads "key = value" lines over the values already in *settings, so a key that is not named keeps
// its earlier value and a repeated key takes its last one. `name` is used only in messages, as
// "name:line: ".
bool parse_refresh_settings(std::string_view text, const std::string& name,
                            refresh_settings* settings, std::string* err) {
  // The work is done on a copy, so a bad line anywhere leaves the caller's settings untouched.
  refresh_settings s = *settings;
  long line_number = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    // A last line without a newline is still read: the rest becomes empty and the loop ends after
    // it.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    const std::string where = name + ":" + std::to_string(line_number) + ": ";
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      *err = where + "not a line of the form key = value";
      return false;
    }
    const std::string key(trim(line.substr(0, eq)));
    const std::string value(trim(line.substr(eq + 1)));
    if (key == "callbook") {
      if (value.empty()) {
        *err = where + "callbook needs a file name";
        return false;
      }
      s.callbook = value;
    } else if (key == "us_complete" || key == "us_daily" || key == "canada") {
      // An empty value is allowed and switches that source off: run_refresh skips a source with no
      // address.
      if (!value.empty() && !is_web_address(value)) {
        *err = where + key + " must be an http:// or https:// address";
        return false;
      }
      if (key == "us_daily" && !value.empty() &&
          value.find("{day}") == std::string::npos) {
        *err = where + "us_daily needs {day} where the day's name goes "
                       "(l_am_{day}.zip)";
        return false;
      }
      (key == "us_complete" ? s.us_complete
       : key == "us_daily"  ? s.us_daily
                            : s.canada) = value;
    } else if (key == "connect_timeout" || key == "stall_timeout") {
      long v = 0;
      // At most four digits are taken, so `v` cannot overflow before the range check; "3601" gets
      // through here and is refused below.
      bool digits = !value.empty() && value.size() <= 4;
      for (char c : value) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) v = v * 10 + (c - '0');
      }
      if (!digits || v < 1 || v > 3600) {
        *err = where + key + " must be 1 to 3600 seconds";
        return false;
      }
      (key == "connect_timeout" ? s.connect_timeout : s.stall_timeout) = v;
    } else {
      *err = where + "unknown setting '" + key + "'";
      return false;
    }
  }
  *settings = std::move(s);
  return true;
}

// Days from the civil calendar, proleptic Gregorian.
int64_t day_number(uint32_t yyyymmdd) {
  int64_t y = yyyymmdd / 10000;
  const int64_t m = yyyymmdd / 100 % 100;
  const int64_t d = yyyymmdd % 100;
  // January and February count as the end of the year before, which puts the leap day last in the
  // year. 19700101 becomes year 1969 with day-of-year 306, counted from 1 March.
  y -= m <= 2;
  // Rounds down for negative years too, where plain division would round toward zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 Gregorian years hold 146097 days, and 719468 moves the zero from 1 March of year 0 to
  // 1970-01-01. For 19700101: 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of day_number, by the same steps backwards: day_date(0) gives 19700101. Going
// through day counts is what carries month and year ends, so the day after 20240229 comes out as
// 20240301.
uint32_t day_date(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  return static_cast<uint32_t>(y * 10000 + m * 100 + d);
}

// The remainder of a negative `n` is negative, so 7 is added before the last modulo to keep the
// index in range: 0 gives "thu" and -1 gives "wed".
const char* day_name(int64_t n) {
  // 1970-01-01 was a Thursday.
  return k_day_names[((n % 7) + 7 + 4) % 7];
}

uint32_t today_utc() { return date_of_time(std::time(nullptr)); }

// The days whose daily sets are still to be applied, oldest first. They start on the complete
// set's own date, or on the day after the last daily if that is later, and stop before today. With
// a complete set of 20240310 and today 20240313 they are the 10th, 11th and 12th; once the 11th is
// applied, only the 12th.
std::vector<uint32_t> daily_days_due(const refresh_state& state,
                                     uint32_t today) {
  std::vector<uint32_t> days;
  if (state.us_complete_date == 0) return days;
  int64_t first = day_number(state.us_complete_date);
  if (state.us_daily_last != 0 &&
      day_number(state.us_daily_last) + 1 > first) {
    first = day_number(state.us_daily_last) + 1;
  }
  for (int64_t d = first; d < day_number(today); ++d) days.push_back(day_date(d));
  return days;
}

bool daily_still_published(uint32_t day, uint32_t today) {
  // A set exactly seven days old still counts. As today is never due, the days that pass cover at
  // most today - 7 to today - 1, so no weekday comes up twice in one run.
  return day_number(today) - day_number(day) <= k_week;
}

bool run_refresh(const refresh_settings& settings,
                 const refresh_options& options, progress_meter* progress,
                 refresh_report* report, std::string* err) {
  const std::string callbook =
      options.callbook.empty() ? settings.callbook : options.callbook;
  const uint32_t today = options.today ? options.today : today_utc();
  auto say = [&](const std::string& line) { report->lines.push_back(line); };

  // One refresh at a time: the folder its downloads go to is locked.
  download_folder folder;
  // Beside the callbook, so refreshes of callbooks in the same folder share one lock. A folder
  // left by an earlier run is accepted.
  folder.path = dirname_of(callbook) + "/refresh-downloads";
  if (::mkdir(folder.path.c_str(), 0755) != 0 && errno != EEXIST) {
    *err = folder.path + ": cannot be made (" + common::system_error(errno) + ")";
    return false;
  }
  folder.fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0 || ::flock(folder.fd, LOCK_EX | LOCK_NB) != 0) {
    *err = folder.path + ": another refresh is running";
    if (folder.fd >= 0) ::close(folder.fd);
    // Set back to -1 so that the destructor does not remove a folder this run has not locked.
    folder.fd = -1;
    return false;
  }

  refresh_state state;
  if (!read_state(callbook, &state, err)) return false;
  const bool had_callbook = file_exists(callbook);

  auto fetch = [&](const std::string& url, const std::string& file_name,
                   const std::string& etag, const std::string& modified,
                   download_result* got) {
    download_request r;
    r.url = url;
    r.path = folder.path + "/" + file_name;
    r.etag = etag;
    r.last_modified = modified;
    r.connect_timeout = settings.connect_timeout;
    r.stall_timeout = settings.stall_timeout;
    // Listed before the download starts, so a partial file is removed too. The callers also rely
    // on files.back() being the path of the latest fetch.
    folder.files.push_back(r.path);
    return download(r, progress, got, err);
  };
  std::vector<step> steps;
  // `state` stays as the callbook has it, while `next` gathers what will be true after the steps.
  // It is stored only if all of them succeed.
  refresh_state next = state;
  static constexpr std::string_view k_us_files[] = {"HD.dat", "EN.dat",
                                                    "AM.dat", "counts"};

  // The complete US set: when the callbook has none, when it is a week old
  // (a newer one is out), or when a daily set it needs is gone.
  if (!settings.us_complete.empty()) {
    // The oldest day comes first, so if that one is still published the later ones are too.
    const std::vector<uint32_t> due = daily_days_due(state, today);
    const bool daily_gone =
        !settings.us_daily.empty() && !due.empty() &&
        !daily_still_published(due.front(), today);
    if (state.us_complete_date == 0 || daily_gone ||
        day_number(today) - day_number(state.us_complete_date) >= k_week) {
      download_result got;
      if (!fetch(settings.us_complete, "l_amat.zip", state.us_complete_etag,
                 state.us_complete_modified, &got)) {
        return false;
      }
      if (got.not_modified) {
        say(settings.us_complete + ": unchanged since the last refresh");
      } else {
        zip_contents z;
        if (!check_zip(folder.files.back(), got, settings.us_complete,
                       k_us_files, &z, err)) {
          return false;
        }
        // Only the three .dat members must be there and hold something; "counts", the fourth name,
        // may be missing and merely leaves the date to the file's time.
        for (int i = 0; i < 3; ++i) {
          if (!z.found[i] || z.size[i] == 0) {
            *err = settings.us_complete + ": the archive holds no " +
                   std::string(k_us_files[i]) +
                   (z.found[i] ? " records" : "") +
                   "; it is not a complete license set";
            return false;
          }
        }
        // The date inside the archive is preferred, then the server's file time, then today, so
        // `date` is never 0 from here on.
        uint32_t date = z.counts_date ? z.counts_date
                                      : date_of_time(got.file_time);
        if (date == 0) date = today;
        next.us_complete_etag = got.etag;
        next.us_complete_modified = got.last_modified;
        if (date > state.us_complete_date || state.us_complete_date == 0) {
          steps.push_back({step::complete, folder.files.back(), date});
          next.us_complete_date = date;
          // Clears the mark of the old dailies, so that daily_days_due(next) below starts from the
          // new complete set's date.
          next.us_daily_last = 0;
          say("downloaded the complete US set of " + shown_date(date) + " (" +
              with_thousands(got.bytes) + " bytes)");
        } else {
          say(settings.us_complete + ": the complete set of " +
              shown_date(date) + " is not newer than the callbook's");
        }
      }
    }
    if (next.us_complete_date == 0) {
      *err = settings.us_complete +
             ": no complete US set to start the callbook from";
      return false;
    }
  }

  // The daily sets due, oldest first.
  if (!settings.us_daily.empty() && next.us_complete_date != 0) {
    // Works from `next`, not `state`, so a complete set just downloaded decides which dailies
    // follow it.
    for (uint32_t day : daily_days_due(next, today)) {
      const int64_t n = day_number(day);
      const int weekday = static_cast<int>(((n % 7) + 7 + 4) % 7);
      std::string url = settings.us_daily;
      // Needs an address with {day} in it, which parse_refresh_settings checks; without it find
      // gives npos and replace throws.
      url.replace(url.find("{day}"), 5, day_name(n));
      if (!daily_still_published(day, today)) {
        *err = url + ": the daily set of " + shown_day(day) +
               " is no longer published, and no newer complete set is "
               "there to start from";
        return false;
      }
      download_result got;
      const std::string file_name = "l_am_" + std::string(day_name(n)) + ".zip";
      if (!fetch(url, file_name, next.daily_etag[weekday],
                 next.daily_modified[weekday], &got)) {
        return false;
      }
      // The remembered tags are those of the last set applied for this weekday, so "unchanged"
      // means the new one has not taken its place.
      if (got.not_modified) {
        say("the daily set of " + shown_day(day) +
            " is not posted yet; the next refresh applies it");
        // Stops instead of skipping ahead, because dailies are applied in order. us_daily_last
        // stays at the day before, and the next run resumes here.
        break;
      }
      zip_contents z;
      if (!check_zip(folder.files.back(), got, url, k_us_files, &z, err)) {
        return false;
      }
      if (!z.found[0] && !z.found[1] && !z.found[2] && !z.found[3]) {
        *err = url + ": the archive holds none of HD.dat, EN.dat, AM.dat "
                     "and counts; it is not a daily license set";
        return false;
      }
      // Last week's file of the same day of the week: this day's is not
      // there yet.
      const uint32_t dated =
          z.counts_date ? z.counts_date : date_of_time(got.file_time);
      // For example, a file dated 20240305 found while looking for 20240312. An unknown date (0)
      // is let through.
      if (dated != 0 && dated < day) {
        say("the daily set of " + shown_day(day) +
            " is not posted yet (the server still has the one of " +
            shown_date(dated) + "); the next refresh applies it");
        break;
      }
      steps.push_back({step::daily, folder.files.back(), day});
      next.daily_etag[weekday] = got.etag;
      next.daily_modified[weekday] = got.last_modified;
      next.us_daily_last = day;
    }
  }

  // Canada's list, whole each time it changes.
  if (!settings.canada.empty()) {
    download_result got;
    if (!fetch(settings.canada, "amateur_delim.zip", state.canada_etag,
               state.canada_modified, &got)) {
      return false;
    }
    if (got.not_modified) {
      say(settings.canada + ": unchanged since the last refresh");
    } else {
      static constexpr std::string_view k_list[] = {k_ised_list_name};
      zip_contents z;
      if (!check_zip(folder.files.back(), got, settings.canada, k_list, &z,
                     err)) {
        return false;
      }
      if (!z.found[0] || z.size[0] == 0) {
        *err = settings.canada + ": the archive holds no " +
               std::string(k_ised_list_name);
        return false;
      }
      // The list is dated by its file's time: the server's, as sent.
      if (got.file_time > 0) {
        const struct timespec times[2] = {{got.file_time, 0},
                                          {got.file_time, 0}};
        ::utimensat(AT_FDCWD, folder.files.back().c_str(), times, 0);
      }
      steps.push_back({step::canada, folder.files.back(), 0});
      next.canada_etag = got.etag;
      next.canada_modified = got.last_modified;
    }
  }

  // Returns before any copy is made; report->changed is not set and the callbook file is not
  // touched.
  if (steps.empty()) {
    say(callbook + " is up to date; nothing to import");
    return true;
  }

  // Every import goes into a copy beside the callbook, which replaces it
  // only at the end: a failure on the way leaves the callbook as it was.
  const std::string work = callbook + ".refresh";
  ::unlink(work.c_str());
  struct remove_on_failure {
    const std::string& path;
    bool keep = false;
    ~remove_on_failure() {
      if (!keep) ::unlink(path.c_str());
    }
  } work_file{work};
  // With no callbook yet there is nothing to copy, and the first import starts from a work path
  // that does not exist.
  if (had_callbook && !copy_file(callbook, work, err)) return false;
  // The order is that of the downloads: the complete set, then the dailies by date, then Canada.
  // Each step adds to what the ones before left in the work file.
  for (const step& s : steps) {
    if (s.what == step::canada) {
      ised_import_options o;
      o.input = s.path;
      o.output = work;
      ised_import_summary summary;
      if (!import_ised(o, progress, &summary, err)) return false;
      say("imported Canada's list: " + with_thousands(summary.rows) +
          (summary.rows == 1 ? " call" : " calls"));
      continue;
    }
    uls_import_options o;
    o.source = s.path;
    o.output = work;
    o.update = s.what == step::daily;
    uls_import_summary summary;
    if (!import_uls(o, progress, &summary, err)) {
      *err = (s.what == step::daily ? "the daily set of " + shown_day(s.day)
                                    : std::string("the complete US set")) +
             ": " + *err;
      return false;
    }
    say(s.what == step::daily
            ? "applied the daily set of " + shown_day(s.day) + ": " +
                  with_thousands(summary.licenses) +
                  (summary.licenses == 1 ? " license" : " licenses")
            : "imported the complete US set of " + shown_date(s.day) + ": " +
                  with_thousands(summary.rows) +
                  (summary.rows == 1 ? " call" : " calls"));
  }
  // Must come after the imports and before the rename, so that the state goes live in the same
  // file as the data it describes.
  if (!write_state(work, next, err)) return false;
  // The work file lies in the callbook's own folder, so this is a rename within one folder:
  // whoever opens the callbook finds the old file or the new one, never a mix.
  if (::rename(work.c_str(), callbook.c_str()) != 0) {
    *err = callbook + ": cannot be replaced (" + common::system_error(errno) + ")";
    return false;
  }
  work_file.keep = true;
  // Syncing the folder makes the rename itself last through a power loss. The callbook is already
  // replaced by then, so a failure here does not fail the run.
  if (const int dir = ::open(dirname_of(callbook).c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  report->changed = true;
  std::string summary = callbook + " refreshed";
  if (next.us_complete_date != 0) {
    summary += ": US set of " + shown_date(next.us_complete_date);
    if (next.us_daily_last != 0)
      summary += ", dailies to " + shown_day(next.us_daily_last);
  }
  say(summary);
  return true;
}

}  // namespace kelpo::callbook
