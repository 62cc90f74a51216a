#include "callbook/sources.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "callbook/columns.h"
#include "callbook/reader.h"
#include "callbook/row_text_testing.h"
#include "callbook/schema.h"
#include "callbook/writer.h"
#include "testing/temp_dir.h"

namespace kelpo::callbook {
namespace {

using kelpo::testing::temp_dir;
using testdata::row_text;

constexpr int c_last_name = column_index("last_name");

// Builds `target` as an import of `source` would: the rows of `calls` (last
// name: the source), then the other sources' rows kept.
bool import_rows(const std::string& target, const char* source,
                 std::initializer_list<std::string> calls, std::string* err,
                 bool allow_shrink = false, kept_sources* kept = nullptr) {
  callbook_writer w;
  if (!w.create(target, err)) return false;
  w.set_source(source);
  w.set_allow_shrink(allow_shrink);
  for (const std::string& call : calls) {
    row_texts t;
    t[0] = call;
    t[c_last_name] = source;
    if (!w.add_row(t, err)) return false;
  }
  kept_sources ignored;
  return w.set_meta(
             meta_key(source, k_meta_data_date),
             std::string("2025010") + std::to_string(source_index(source) + 1),
             err) &&
         w.keep_other_sources(kept ? kept : &ignored, err) && w.finish(err);
}

std::string query_text(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          const unsigned char* t = sqlite3_column_text(st, i);
          out += i ? "=" : (out.empty() ? "" : " ");
          out += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
      }
    } else {
      out = std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

TEST(sources, an_import_replaces_its_own_rows_and_keeps_the_others) {
  temp_dir dir;
  const std::string cb = dir.file("cb.db");
  std::string err;
  ASSERT_TRUE(import_rows(cb, k_source_uls, {"Q1ABC", "Q2XYZ"}, &err)) << err;
  kept_sources kept;
  ASSERT_TRUE(
      import_rows(cb, k_source_ised, {"VX3ABC", "Q2XYZ"}, &err, false, &kept))
      << err;
  // The build's own row wins a call that both sources have.
  EXPECT_EQ(kept.rows, 1);
  EXPECT_EQ(kept.shadowed, 1);
  ASSERT_TRUE(import_rows(cb, k_source_tsv, {"Q7TSV"}, &err)) << err;
  ASSERT_TRUE(import_rows(cb, k_source_uls, {"Q1ABC", "Q9NEW"}, &err)) << err;

  EXPECT_EQ(query_text(cb, "SELECT call, source FROM callsign ORDER BY call"),
            "Q1ABC=uls Q2XYZ=ised Q7TSV=tsv Q9NEW=uls VX3ABC=ised");
  EXPECT_EQ(row_text(cb, "VX3ABC"), "call=VX3ABC last_name=ised");
  // Each source's meta stays; data_date is the oldest of them.
  EXPECT_EQ(query_text(cb,
                       "SELECT key, value FROM meta WHERE key GLOB "
                       "'*data_date' ORDER BY key"),
            "data_date=20250101 ised.data_date=20250102 "
            "tsv.data_date=20250103 uls.data_date=20250101");
  source_rows counts;
  ASSERT_TRUE(count_source_rows(cb, &counts, &err)) << err;
  EXPECT_EQ(counts.of(k_source_uls), 2);
  EXPECT_EQ(counts.of(k_source_ised), 2);
  EXPECT_EQ(counts.of(k_source_tsv), 1);
}

TEST(sources, far_fewer_rows_of_a_source_are_refused_unless_allowed) {
  temp_dir dir;
  const std::string cb = dir.file("cb.db");
  std::string err;
  ASSERT_TRUE(import_rows(cb, k_source_ised,
                          {"VX1A", "VX1B", "VX1C", "VX1D", "VX1E", "VX1F",
                           "VX1G", "VX1H", "VX1I", "VX1J"},
                          &err))
      << err;
  ASSERT_TRUE(import_rows(cb, k_source_uls, {"Q1ABC"}, &err)) << err;
  // 8 of 10 is under 90 %: refused, and the callbook stays.
  EXPECT_FALSE(import_rows(
      cb, k_source_ised,
      {"VX1A", "VX1B", "VX1C", "VX1D", "VX1E", "VX1F", "VX1G", "VX1H"}, &err));
  EXPECT_NE(err.find("8 ised rows, under 90 % of the 10"), std::string::npos)
      << err;
  EXPECT_NE(err.find("--allow-shrink"), std::string::npos) << err;
  source_rows counts;
  ASSERT_TRUE(count_source_rows(cb, &counts, &err)) << err;
  EXPECT_EQ(counts.of(k_source_ised), 10);
  EXPECT_FALSE(kelpo::testing::file_exists(cb + k_new_file_suffix));
  // The other sources do not count: the US rows are not the Canadian list.
  // 9 of 10 is enough, and so is anything when allowed.
  ASSERT_TRUE(import_rows(
      cb, k_source_ised,
      {"VX1A", "VX1B", "VX1C", "VX1D", "VX1E", "VX1F", "VX1G", "VX1H", "VX1I"},
      &err))
      << err;
  ASSERT_TRUE(import_rows(cb, k_source_ised, {"VX1A"}, &err, true)) << err;
  ASSERT_TRUE(count_source_rows(cb, &counts, &err)) << err;
  EXPECT_EQ(counts.of(k_source_ised), 1);
  EXPECT_EQ(counts.of(k_source_uls), 1);

  // An update written over another callbook than its base is checked
  // against the callbook it replaces.
  const std::string small = dir.file("small.db");
  ASSERT_TRUE(import_rows(small, k_source_ised, {"VX9A"}, &err)) << err;
  const std::string big = dir.file("big.db");
  ASSERT_TRUE(import_rows(big, k_source_ised, {"VX1A", "VX1B", "VX1C"}, &err))
      << err;
  for (const std::string& target : {big, small}) {
    callbook_writer w;
    ASSERT_TRUE(w.create_from(small, target, &err)) << err;
    w.set_source(k_source_ised);
    row_texts t;
    t[0] = "VX9B";
    ASSERT_TRUE(w.put_row(t, &err)) << err;
    EXPECT_EQ(w.finish(&err), target == small) << target << ": " << err;
  }

  const struct {
    long old_rows, new_rows;
    bool allowed;
  } cases[] = {{0, 0, true},
               {100, 90, true},
               {100, 89, false},
               {1, 0, false},
               {3, 2, false},
               {10, 100, true},
               {1000000000L, 899999999L, false}};
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(check_shrink("uls", c.old_rows, c.new_rows, false, &why),
              c.allowed)
        << c.old_rows << " -> " << c.new_rows << ": " << why;
    EXPECT_TRUE(check_shrink("uls", c.old_rows, c.new_rows, true, &why));
  }
}

// A callbook as the importers wrote it before column `source`.
void write_single_source(const std::string& path, const char* meta_source) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql = k_create_sql;
  sql.replace(sql.find(", source TEXT"), std::string(", source TEXT").size(),
              "");
  sql +=
      "INSERT INTO callsign (call, last_name) VALUES ('Q1OLD', 'Old'),"
      "('Q2OLD', 'Older');"
      "INSERT INTO meta VALUES ('schema_version', '1'), ('data_date', "
      "'20240101'), ('imported_at', '2024-01-02T00:00:00Z'), ('source', '";
  sql += meta_source;
  sql += "');";
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
      << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

TEST(sources, a_callbook_of_the_schema_before_is_upgraded_on_import) {
  const struct {
    const char* meta_source;
    const char* importing;
    const char* rows;  // after the import
  } cases[] = {
      // The US rows of the old callbook are kept by a Canadian import...
      {"US amateur license data: /srv/uls", k_source_ised,
       "Q1OLD=uls Q2OLD=uls VX3ABC=ised"},
      // ...and replaced by a US one.
      {"US amateur license data: /srv/uls", k_source_uls, "VX3ABC=uls"},
      {"tab-separated file: list.tsv", k_source_uls,
       "Q1OLD=tsv Q2OLD=tsv VX3ABC=uls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.meta_source) + " <- " + c.importing);
    temp_dir dir;
    const std::string cb = dir.file("cb.db");
    write_single_source(cb, c.meta_source);
    source_rows counts;
    std::string err;
    ASSERT_TRUE(count_source_rows(cb, &counts, &err)) << err;
    EXPECT_EQ(counts.schema_version, k_schema_version_single_source);
    EXPECT_EQ(counts.of(single_source_of(c.meta_source)), 2);
    // The old schema still answers as a callbook.
    EXPECT_EQ(row_text(cb, "Q1OLD"), "call=Q1OLD last_name=Old");

    ASSERT_TRUE(import_rows(cb, c.importing, {"VX3ABC"}, &err, true)) << err;
    EXPECT_EQ(query_text(cb, "SELECT call, source FROM callsign ORDER BY call"),
              c.rows);
    EXPECT_EQ(query_text(cb,
                         "SELECT value FROM meta WHERE key = "
                         "'schema_version'"),
              std::to_string(k_schema_version));
    const std::string kept = single_source_of(c.meta_source);
    if (kept != c.importing) {
      EXPECT_EQ(query_text(cb, "SELECT value FROM meta WHERE key = '" + kept +
                                   ".source'"),
                c.meta_source);
    }
  }
}

TEST(sources, an_update_upgrades_the_copy_of_a_callbook_of_the_schema_before) {
  temp_dir dir;
  const std::string cb = dir.file("cb.db");
  write_single_source(cb, "US amateur license data: /srv/uls");
  callbook_writer w;
  std::string err;
  ASSERT_TRUE(w.create_from(cb, cb, &err)) << err;
  w.set_source(k_source_uls);
  row_texts t;
  t[0] = "Q3NEW";
  ASSERT_TRUE(w.put_row(t, &err)) << err;
  ASSERT_TRUE(w.finish(&err)) << err;
  EXPECT_EQ(query_text(cb, "SELECT call, source FROM callsign ORDER BY call"),
            "Q1OLD=uls Q2OLD=uls Q3NEW=uls");
  EXPECT_EQ(query_text(cb, "SELECT key, value FROM meta ORDER BY key"),
            "data_date=20240101 schema_version=2 uls.data_date=20240101 "
            "uls.imported_at=2024-01-02T00:00:00Z "
            "uls.source=US amateur license data: /srv/uls");
}

TEST(sources, a_damaged_callbook_is_replaced_with_a_warning) {
  // A callbook that can no longer be read may be replaced, as by a full
  // import; the rows of other sources it held are lost, and the import says
  // so.
  temp_dir dir;
  const std::string cb = dir.file("cb.db");
  std::string err;
  std::vector<std::string> calls;
  for (int i = 0; i < 400; ++i)
    calls.push_back(std::string("Q").append(std::to_string(i)));
  {
    callbook_writer w;
    ASSERT_TRUE(w.create(cb, &err)) << err;
    w.set_source(k_source_uls);
    for (const std::string& c : calls) {
      row_texts t;
      t[0] = c;
      t[c_last_name] = "a long enough name to fill a few pages of the file";
      ASSERT_TRUE(w.add_row(t, &err)) << err;
    }
    ASSERT_TRUE(w.finish(&err)) << err;
  }
  std::string bytes = kelpo::testing::read_file(cb);
  ASSERT_GT(bytes.size(), 3u * 4096);
  // Pages 2 and 3 are the roots of tables callsign and meta.
  for (size_t page : {1, 2}) {
    bytes.replace(page * 4096, 4096, std::string(4096, '\xFF'));
  }
  kelpo::testing::write_file(cb, bytes);

  kept_sources kept;
  ASSERT_TRUE(import_rows(cb, k_source_ised, {"VX3ABC"}, &err, false, &kept))
      << err;
  EXPECT_NE(kept.damaged.find("malformed"), std::string::npos) << kept.damaged;
  EXPECT_EQ(query_text(cb, "SELECT call, source FROM callsign"), "VX3ABC=ised");
}

}  // namespace
}  // namespace kelpo::callbook
