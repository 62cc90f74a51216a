#include "callbook/show_stats.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "callbook/cp437.h"
#include "callbook/progress.h"
#include "callbook/reader.h"
#include "callbook/record.h"
#include "callbook/schema.h"

namespace kelpo::callbook {
namespace {

const char* column_name(int marker) {
  for (const column& c : k_columns) {
    if (c.marker == marker) return c.name;
  }
  return "?";
}

void append_text(std::string_view text, bool raw, std::string* out) {
  if (raw) {
    out->append(text);
  } else {
    append_utf8_from_cp437(text, out);
  }
}

}  // namespace

show_result show_call(const std::string& callbook, std::string_view key,
                      bool raw_bytes, std::string* out, std::string* err) {
  reader r(callbook);
  callbook_row row;
  switch (r.lookup(key, &row, err)) {
    case lookup_status::found:
      break;
    case lookup_status::not_found:
      *out += k_no_match_text;
      *out += '\n';
      return show_result::no_match;
    case lookup_status::unavailable:
    case lookup_status::damaged:
      return show_result::failed;
  }
  char reply[k_record_capacity];
  const size_t n = r.answer(key, 0, std::span<char, k_record_capacity>(reply));
  const std::string_view bytes(reply, n > 0 ? n - 1 : 0);  // no end mark
  if (bytes.empty() || static_cast<unsigned char>(bytes[0]) < 181) {
    // The file changed between the two queries; show what came.
    append_text(bytes, raw_bytes, out);
    *out += '\n';
    return bytes.substr(0, 8) == k_no_match_text ? show_result::no_match
                                                 : show_result::failed;
  }
  size_t i = 0;
  while (i < bytes.size()) {
    const int marker = static_cast<unsigned char>(bytes[i]);
    size_t end = i + 1;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 181) {
      ++end;
    }
    if (marker != k_record_close) {
      char head[32];
      std::snprintf(head, sizeof(head), "%d %-15s ", marker,
                    column_name(marker));
      *out += head;
      append_text(bytes.substr(i + 1, end - i - 1), raw_bytes, out);
      *out += '\n';
    }
    i = end;
  }
  return show_result::found;
}

bool callbook_stats(const std::string& callbook, std::string* out,
                    std::string* err) {
  struct stat st;
  if (stat(callbook.c_str(), &st) != 0) {
    *err = callbook + ": " + std::strerror(errno);
    return false;
  }
  sqlite3* db = nullptr;
  const std::string name =
      callbook.rfind("file:", 0) == 0 ? "./" + callbook : callbook;
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    *err = callbook +
           ": cannot open: " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return false;
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  bool ok = true;
  // Runs `sql` and appends its rows as "  first  second".
  auto list = [&](const char* sql, const char* title, bool numbers) {
    if (!ok) return;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
      *err = callbook + ": not a callbook: " + sqlite3_errmsg(db);
      ok = false;
      return;
    }
    if (title) *out += title;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const unsigned char* k = sqlite3_column_text(st, 0);
      std::string key;
      append_utf8_from_cp437(k ? reinterpret_cast<const char*>(k) : "", &key);
      std::string value;
      if (numbers) {
        value =
            with_thousands(static_cast<uint64_t>(sqlite3_column_int64(st, 1)));
      } else {
        const unsigned char* v = sqlite3_column_text(st, 1);
        append_utf8_from_cp437(v ? reinterpret_cast<const char*>(v) : "",
                               &value);
      }
      char line[64];
      std::snprintf(line, sizeof(line), "  %-24s ", key.c_str());
      *out += line;
      *out += value;
      *out += '\n';
    }
    if (rc != SQLITE_DONE) {
      *err = callbook + ": damaged: " + sqlite3_errmsg(db);
      ok = false;
    }
    sqlite3_finalize(st);
  };
  *out += "callbook " + callbook + "\n";
  list("SELECT key, value FROM meta ORDER BY key", nullptr, false);
  list("SELECT 'rows', count(*) FROM callsign", nullptr, true);
  list(
      "SELECT coalesce(nullif(type, ''), '(none)'), count(*) FROM callsign "
      "GROUP BY 1 ORDER BY 2 DESC, 1",
      "by type:\n", true);
  list(
      "SELECT coalesce(nullif(class, ''), '(none)'), count(*) FROM callsign "
      "GROUP BY 1 ORDER BY 2 DESC, 1",
      "by class:\n", true);
  list(
      "SELECT coalesce(nullif(status, ''), '(none)'), count(*) FROM "
      "callsign GROUP BY 1 ORDER BY 2 DESC, 1",
      "by status:\n", true);
  sqlite3_close(db);
  return ok;
}

}  // namespace kelpo::callbook
