#include "callbook/show_stats.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "callbook/cp437.h"
#include "callbook/progress.h"
#include "callbook/reader.h"
#include "callbook/record.h"
#include "callbook/schema.h"
#include "callbook/sqlite_words.h"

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
      *out += wire::k_no_match_text;
      *out += '\n';
      return show_result::no_match;
    case lookup_status::unavailable:
    case lookup_status::damaged:
      return show_result::failed;
  }
  char reply[k_record_capacity];
  const size_t n = r.answer(key, 0, std::span<char, k_record_capacity>(reply));
  const std::string_view bytes(reply, n > 0 ? n - 1 : 0);  // no end mark
  if (bytes.empty() ||
      !wire::is_field_record(static_cast<unsigned char>(bytes[0]))) {
    // The file changed between the two queries; show what came.
    append_text(bytes, raw_bytes, out);
    *out += '\n';
    return bytes.substr(0, sizeof wire::k_no_match_text - 1) ==
                   wire::k_no_match_text
               ? show_result::no_match
               : show_result::failed;
  }
  size_t i = 0;
  while (i < bytes.size()) {
    const int marker = static_cast<unsigned char>(bytes[i]);
    size_t end = i + 1;
    while (end < bytes.size() &&
           !wire::is_field_record(static_cast<unsigned char>(bytes[end]))) {
      ++end;
    }
    if (marker != wire::k_record_close) {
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
    *err = callbook + ": " + errno_fault(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    // SQLite would wait for ever on a FIFO.
    *err = callbook + (S_ISDIR(st.st_mode) ? ": is a folder, not a file"
                                           : ": not a regular file");
    return false;
  }
  sqlite3* db = nullptr;
  const std::string name =
      callbook.rfind("file:", 0) == 0 ? "./" + callbook : callbook;
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    *err = callbook + ": " + callbook_fault(callbook, db);
    sqlite3_close(db);
    return false;
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  bool ok = true;
  // Runs `sql` (with ?1 bound to `param` when given) and appends its rows as
  // "  first  second".
  auto list = [&](const std::string& sql, const char* title, bool numbers,
                  const std::string* param = nullptr) {
    if (!ok) return;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      *err = callbook + ": " + callbook_fault(callbook, db);
      ok = false;
      return;
    }
    if (param) {
      sqlite3_bind_text(st, 1, param->data(), static_cast<int>(param->size()),
                        SQLITE_STATIC);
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
      *err = callbook + ": " + callbook_fault(callbook, db);
      ok = false;
    }
    sqlite3_finalize(st);
  };
  *out += "callbook " + callbook + "\n";
  list("SELECT key, value FROM meta ORDER BY key", nullptr, false);
  list("SELECT 'rows', count(*) FROM callsign", nullptr, true);

  // The sources of the rows: column `source`, or in a callbook of the schema
  // before it the one source its meta names.
  std::vector<std::string> sources;
  bool has_source_column = false;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT count(*) FROM pragma_table_info('callsign')"
                           " WHERE name = 'source'",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      has_source_column = sqlite3_column_int(st, 0) > 0;
    }
    sqlite3_finalize(st);
  }
  std::string single;
  if (!has_source_column) {
    sqlite3_stmt* st = nullptr;
    std::string meta_source;
    if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'source'",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
      meta_source = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    single = single_source_of(meta_source);
    list("SELECT ?1, count(*) FROM callsign", "by source:\n", true, &single);
  } else if (ok) {
    const char* by_source =
        "SELECT coalesce(nullif(source, ''), '(none)'), count(*) FROM "
        "callsign GROUP BY 1 ORDER BY 2 DESC, 1";
    list(by_source, "by source:\n", true);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, by_source, -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        sources.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
    }
    sqlite3_finalize(st);
  }
  // Counted over all rows when they come from one source, else per source.
  const bool per_source = sources.size() > 1;
  for (const char* column : {"type", "class", "status"}) {
    const std::string group = std::string("SELECT coalesce(nullif(") + column +
                              ", ''), '(none)'), count(*) FROM callsign";
    const std::string order = " GROUP BY 1 ORDER BY 2 DESC, 1";
    if (!per_source) {
      list(group + order, ("by " + std::string(column) + ":\n").c_str(), true);
      continue;
    }
    for (const std::string& source : sources) {
      std::string shown;
      append_utf8_from_cp437(source, &shown);
      list(group +
               " WHERE coalesce(nullif(source, ''), '(none)') = ?1" + order,
           ("by " + std::string(column) + " (" + shown + "):\n").c_str(),
           true, &source);
    }
  }
  sqlite3_close(db);
  return ok;
}

}  // namespace kelpo::callbook
