/*
 * Runs the callbook reader against real SQLite files in temporary directories and compares the
 * exact bytes it answers. make_callbook() puts a file in place by rename, answer() asks one key
 * and strips the end mark, and record_of() spells the bytes expected for a simple row. Many tests
 * keep one reader alive while the file beneath it appears, changes, is replaced or goes, so the
 * order of their steps is part of what they check. Others build a file by hand to get a schema or
 * damage that make_callbook() cannot produce.
 */
#include "callbook/reader.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "callbook/columns.h"
#include "testing/temp_dir.h"

namespace kelpo::callbook {
namespace {

using kelpo::testing::temp_dir;

// column name -> text
using entry = std::vector<std::pair<std::string, std::string>>;

// Returns void because gtest's ASSERT macros need that. A failure leaves this function only: the
// calling test goes on, already marked as failed.
void exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
      << sql << ": " << (msg ? msg : "");
}

// Writes a callbook with `rows` to a new file and renames it to `path`, as
// an import does.
void make_callbook(const std::string& path, const std::vector<entry>& rows) {
  // The new file lies beside `path` so that both are on one file system, where rename() swaps them
  // in a single step. A reader that has the old file open keeps the old one.
  const std::string tmp = path + ".new";
  // A leftover file would bring its own rows along, and the inserts below could collide with their
  // keys.
  std::remove(tmp.c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(tmp.c_str(), &db), SQLITE_OK);
  exec(db, k_create_sql);
  // One transaction for the whole set; otherwise SQLite would commit, and sync to disk, after each
  // row, which is slow for the test with 2000 rows.
  exec(db, "BEGIN");
  for (const entry& e : rows) {
    // For {call, last_name} this builds the names "call", "last_name" and the marks ?, ?. An entry
    // needs at least one column, since SQLite rejects an empty column list. Columns left out are
    // not mentioned in the statement at all.
    std::string names, marks;
    for (const auto& [name, text] : e) {
      names += (names.empty() ? "\"" : ", \"") + name + "\"";
      marks += marks.empty() ? "?" : ", ?";
    }
    sqlite3_stmt* st = nullptr;
    const std::string sql =
        "INSERT INTO callsign (" + names + ") VALUES (" + marks + ")";
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sql;
    for (size_t i = 0; i < e.size(); ++i) {
      // SQLite numbers its parameters from 1, hence i + 1. Passing the length lets a text hold NUL
      // bytes, which lookup_returns_the_columns relies on.
      sqlite3_bind_text(st, static_cast<int>(i + 1), e[i].second.data(),
                        static_cast<int>(e[i].second.size()), SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    // The statement has to go before the connection: sqlite3_close() refuses to close while one is
    // still pending.
    sqlite3_finalize(st);
  }
  exec(db, "COMMIT");
  sqlite3_close(db);
  ASSERT_EQ(std::rename(tmp.c_str(), path.c_str()), 0);
}

// Without a last name the column is left out of the insert rather than stored as an empty text, so
// the reader meets NULL there.
entry call(const std::string& c, const std::string& last_name = "") {
  entry e = {{"call", c}};
  if (!last_name.empty()) e.push_back({"last_name", last_name});
  return e;
}

// The buffer is filled with a byte other than zero, so that the end mark found at n - 1 must have
// been written by the reader. The result is built from the length, so a stray NUL inside an answer
// would show up in the comparison.
std::string answer(reader& r, const std::string& key, int drive = 3) {
  std::array<char, k_record_capacity> out;
  out.fill('\x7f');
  const size_t n = r.answer(key, drive, out);
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, k_record_capacity);
  EXPECT_EQ(out[n - 1], '\0');
  return std::string(out.data(), n - 1);
}

// The record of a row that holds only a call and a last name.
std::string record_of(const std::string& c, const std::string& last_name) {
  // For W1AW and ARRL: b5, W1AW, ba, ARRL, ce. An empty field loses its marker too, so W1AW alone
  // gives b5, W1AW, ce.
  std::string s = "\xb5" + c;
  if (!last_name.empty()) s += "\xba" + last_name;
  return s + "\xce";
}

// Goes with the default drive of answer(): 3 is 'D'.
const std::string k_cdrom_d = "Could not find the callbook CD-ROM in drive D:";

// Every column of the callbook, as "EXPR AS name, ..." (or the bare names
// when `expr` is empty).
std::string all_columns_as(const std::string& expr) {
  // With "n" each item reads n AS "grid" and so on, which gives a view the column names of a real
  // callbook; with an empty text the items are the quoted names alone, fit for a column list.
  std::string s;
  for (const column& c : k_columns) {
    if (!s.empty()) s += ", ";
    s += expr.empty() ? std::string("\"") + c.name + "\""
                      : expr + " AS \"" + c.name + "\"";
  }
  return s;
}

TEST(reader, answers_a_record_in_marker_order) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  // The grid is given first here but comes last in the record, so the order cannot come from the
  // insert. The empty middle name must leave no marker behind.
  make_callbook(path, {{{"grid", "FN31"},
                        {"call", "W1AW"},
                        {"class", "E"},
                        {"first_name", "HIRAM"},
                        {"middle", ""},
                        {"last_name", "MAXIM"},
                        {"city", "NEWINGTON"},
                        {"state", "CT"}}});
  reader r(path);
  // The literal is split after some markers because a hex escape swallows every hex digit that
  // follows: "\xb6E" would be read as one escape, not as b6 and the letter E.
  EXPECT_EQ(answer(r, "W1AW"),
            "\xb5W1AW\xb6"
            "E\xb8HIRAM\xbaMAXIM\xbfNEWINGTON\xc0"
            "CT\xcd"
            "FN31\xce");
  EXPECT_TRUE(r.available());
  EXPECT_EQ(r.generation(), 1u);
}

TEST(reader, keys) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  // Two rows are there to catch wrong handling of the key: one call holds a slash itself, the
  // other a quote that would end an SQL string if the key were pasted into the statement.
  make_callbook(path,
                {call("W1AW", "ARRL"), call("VE3XYZ", "CANADA"),
                 call("K1AB", "FIRST"), call("K2CD", "SECOND"),
                 call("Q1AW/P", "PORTABLE ROW"), call("W1AW'--", "QUOTE")});
  reader r(path);
  // `key` is a C string and so cannot carry a NUL; the key with all byte values is tested apart,
  // after the table.
  struct key_case {
    const char* key;
    std::string want;
  };
  const std::string arrl = record_of("W1AW", "ARRL");
  // XX/K2CD/XYZ is tried as K2CD (4 letters), XYZ (3), then XX (2). In W1AW/VE3XYZ both parts have
  // rows, and VE3XYZ wins by length; in K1AB/K2CD the lengths tie and the left one wins. Blanks
  // beside a slash do no harm, while a blank within a part, as in W1 AW, makes it another key.
  const std::vector<key_case> cases = {
      {"W1AW", arrl},
      {"w1aw", arrl},
      {" \t w1Aw \r\n", arrl},
      {"W1AX", "NO MATCH"},
      {"", "NO MATCH"},
      {"   ", "NO MATCH"},
      {"W1AW' OR '1'='1", "NO MATCH"},
      {"w1aw'--", record_of("W1AW'--", "QUOTE")},
      {"W1 AW", "NO MATCH"},
      // Portable and foreign calls: parts longest first.
      {"W1AW/P", arrl},
      {"VE3/W1AW", arrl},
      {"W1AW/VE3XYZ", record_of("VE3XYZ", "CANADA")},
      {"A/B/w1aw/", arrl},
      {"W1AW /  P", arrl},
      {"K1AB/K2CD", record_of("K1AB", "FIRST")},
      {"K2CD/K1AB", record_of("K2CD", "SECOND")},
      {"XX/K2CD/XYZ", record_of("K2CD", "SECOND")},
      // The whole key wins when the callbook has it.
      {"q1aw/p", record_of("Q1AW/P", "PORTABLE ROW")},
      {"/", "NO MATCH"},
      {"//", "NO MATCH"},
      {"X1/Y2", "NO MATCH"},
  };
  for (const key_case& c : cases) {
    SCOPED_TRACE(std::string("key '") + c.key + "'");
    EXPECT_EQ(answer(r, c.key), c.want);
  }
  // Every byte value in a key, and a key far longer than any call.
  std::string odd;
  // Byte 0x2f is the slash, so this key also goes through the splitting, into parts of 47 and 208
  // bytes.
  for (int b = 0; b < 256; ++b) odd += static_cast<char>(b);
  EXPECT_EQ(answer(r, odd), "NO MATCH");
  // Empty parts are skipped, so a hundred thousand slashes leave W1AW as the one candidate.
  EXPECT_EQ(answer(r, std::string(100000, '/') + "W1AW"), arrl);
  EXPECT_EQ(answer(r, std::string(100000, 'W')), "NO MATCH");
}

TEST(reader, drive_letters) {
  // 25 and 26 lie on either side of the upper bound. 0xffbf plus 'A' (0x41) is 0x10000, whose low
  // byte is 0: added without a range check and cut to a char, it would put an end mark into the
  // middle of the text.
  const std::vector<std::pair<int, char>> cases = {
      {0, 'A'}, {3, 'D'}, {25, 'Z'}, {26, '?'}, {-1, '?'}, {0xffbf, '?'}};
  temp_dir dir;
  // The file is never created, so each answer is the CD-ROM text and only its drive letter varies.
  reader r(dir.file("missing.db"));
  for (const auto& [drive, letter] : cases) {
    SCOPED_TRACE(drive);
    EXPECT_EQ(drive_letter(drive), letter);
    EXPECT_EQ(answer(r, "W1AW", drive),
              std::string("Could not find the callbook CD-ROM in drive ") +
                  letter + ":");
  }
  // Even an empty key: without the callbook the service cannot say more.
  EXPECT_EQ(answer(r, ""), k_cdrom_d);
}

TEST(reader, follows_the_file) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  reader r(path);
  EXPECT_EQ(answer(r, "W1AW"), k_cdrom_d);
  EXPECT_FALSE(r.available());
  EXPECT_NE(r.error().find(path), std::string::npos) << r.error();

  make_callbook(path, {call("W1AW", "FIRST")});
  EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", "FIRST"));
  EXPECT_TRUE(r.available());

  // An import renames a new file over the one in use.
  make_callbook(path, {call("W1AW", "SECOND"), call("K1AB")});
  EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", "SECOND"));
  EXPECT_EQ(answer(r, "K1AB"), record_of("K1AB", ""));
  // The failed attempt on the missing file did not count, and the second query on the renamed file
  // did not open it again: two files taken up, two opens.
  EXPECT_EQ(r.generation(), 2u);

  // An open connection could still read an unlinked file. The reader goes by what is at the path,
  // so it has to stop answering from it.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(answer(r, "W1AW"), k_cdrom_d);
  EXPECT_FALSE(r.available());

  make_callbook(path, {call("W1AW", "THIRD")});
  EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", "THIRD"));
  EXPECT_EQ(r.generation(), 3u);
}

TEST(reader, sees_changes_made_in_place) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  make_callbook(path, {call("W1AW", "OLD")});
  reader r(path);
  EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", "OLD"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Each statement commits by itself, so the writer holds no lock when the reader asks, though its
  // connection stays open until the end of the test.
  exec(db, "UPDATE callsign SET last_name = 'MENDED' WHERE call = 'W1AW'");
  exec(db, "INSERT INTO callsign (call) VALUES ('K1AB')");
  EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", "MENDED"));
  EXPECT_EQ(answer(r, "K1AB"), record_of("K1AB", ""));
  sqlite3_close(db);
}

// A writer that gives up at once when the file is locked.
bool write_now(const std::string& path, const std::string& sql) {
  // A new connection has no busy timeout, so SQLite reports a lock at once instead of waiting. Any
  // other SQL error gives false as well.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const bool ok =
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

TEST(reader, held_queries_share_one_read) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  make_callbook(path, {call("W1AW", "OLD")});
  reader r(path);
  EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", "OLD"));
  // Not held: nothing stays locked between queries.
  EXPECT_TRUE(write_now(path, "UPDATE callsign SET last_name = 'NEW'"));
  EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", "NEW"));

  r.hold();
  // hold() only sets a flag; this first query starts the transaction that keeps the writer out
  // below.
  EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", "NEW"));
  // The held batch keeps reading the file it started on, and keeps
  // writers out until it lets go.
  EXPECT_FALSE(write_now(path, "UPDATE callsign SET last_name = 'LOCKED'"));
  make_callbook(path, {call("W1AW", "RENAMED")});
  // A rename needs no SQLite lock, so it succeeds during the hold. The reader stays with the file
  // it has open, where the name is still NEW.
  EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", "NEW"));
  r.release();
  EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", "RENAMED"));

  // A long batch lets go by itself now and then.
  r.hold();
  // The last of these 64 queries reaches k_hold_limit and ends the shared transaction, although
  // the reader is still held. One query fewer would leave the file locked for the write that
  // follows.
  for (int i = 0; i < reader::k_hold_limit; ++i) answer(r, "W1AW");
  EXPECT_TRUE(write_now(path, "UPDATE callsign SET last_name = 'BETWEEN'"));
  // Starts the next shared transaction, and therefore sees what was written in the gap.
  EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", "BETWEEN"));
  r.release();
  EXPECT_TRUE(write_now(path, "UPDATE callsign SET last_name = 'AFTER'"));

  // A held reader still notices a callbook that appears.
  temp_dir other;
  reader late(other.file("callbook.db"));
  late.hold();
  // With no file there is no transaction to share, so the hold must not keep the next query from
  // checking the path again.
  EXPECT_EQ(answer(late, "W1AW"), k_cdrom_d);
  make_callbook(other.file("callbook.db"), {call("W1AW", "LATE")});
  EXPECT_EQ(answer(late, "W1AW"), record_of("W1AW", "LATE"));
  late.release();
}

TEST(reader, tells_a_file_that_is_not_a_callbook) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  struct file_case {
    const char* name;
    std::string setup_sql;  // run on a fresh database; empty: `bytes`
    std::string bytes;
  };
  // The bytes run 0, 7, 14 and so on, the same on each run, and do not begin with the header
  // string of an SQLite file.
  std::string garbage(8192, '\0');
  for (size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<char>(i * 7);
  // SQLite opens a file of no bytes as a database without tables, so that case fails for want of
  // the table, unlike the text and the garbage, which lack the file header.
  const std::vector<file_case> cases = {
      {"empty file", "", ""},
      {"text file", "", "W1AW\tHIRAM\n"},
      {"garbage", "", garbage},
      {"no table callsign", "CREATE TABLE other (x TEXT);", ""},
      {"callsign without the grid column",
       "CREATE TABLE callsign (call TEXT PRIMARY KEY, last_name TEXT);", ""},
      // A view with every column would run its query for every lookup;
      // this one never ends.
      {"callsign a view of a query without end",
       "CREATE TABLE base (x TEXT); CREATE VIEW callsign AS WITH RECURSIVE "
       "r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT " +
           all_columns_as("n") + " FROM r;",
       ""},
      {"callsign a virtual table",
       "CREATE VIRTUAL TABLE callsign USING fts5(" + all_columns_as("") +
           ");",
       ""},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file; otherwise sqlite3_open() would open the previous case's
    // database and add to it.
    unlink(path.c_str());
    if (c.setup_sql.empty()) {
      kelpo::testing::write_file(path, c.bytes);
    } else {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      exec(db, c.setup_sql);
      sqlite3_close(db);
    }
    reader r(path);
    EXPECT_EQ(answer(r, "W1AW"), k_cdrom_d);
    callbook_row row;
    std::string err;
    // The file has not changed since answer() failed on it, so it is not opened anew: the status
    // and the reason have to be kept from the first failure.
    EXPECT_EQ(r.lookup("W1AW", &row, &err), lookup_status::damaged);
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find("not a callbook"), std::string::npos) << err;
  }
}

TEST(reader, bounds_every_query) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  // A table with every column but no index on the call: every lookup reads
  // every row.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Leaving out the primary key leaves SQLite without an index, while the columns still satisfy
  // the schema check.
  exec(db, "CREATE TABLE callsign (" + all_columns_as("") + ")");
  exec(db,
       "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r "
       "WHERE n < 20000) INSERT INTO callsign (call) SELECT 'K' || n FROM r");
  sqlite3_close(db);
  reader r(path);
  // K20000 is the last row inserted, so the scan runs through the whole table, and still has to
  // finish within the default limit.
  EXPECT_EQ(answer(r, "K20000"), record_of("K20000", ""));
  // With no time at all, the scan is stopped at its first look at the
  // clock, and the query answered as for a damaged callbook.
  r.set_time_limit(0);
  EXPECT_EQ(answer(r, "K20000"), k_cdrom_d);
  callbook_row row;
  std::string err;
  EXPECT_EQ(r.lookup("K20000", &row, &err), lookup_status::damaged);
  EXPECT_NE(err.find("took longer than 0 ms"), std::string::npos) << err;
  r.set_time_limit(reader::k_default_time_limit_ms);
  // The file is the same as before. A query that ran out of time must not mark it as failed for
  // good, or this would wait for a change that never comes.
  EXPECT_EQ(answer(r, "K20000"), record_of("K20000", ""));

  // A stop asked for ends the query too, as unavailable.
  std::atomic<bool> stop{true};
  r.set_stop_flag(&stop);
  // The same interrupted scan is reported as unavailable here and as damaged above: being told to
  // stop says nothing about the file.
  EXPECT_EQ(r.lookup("K20000", &row, &err), lookup_status::unavailable);
  stop = false;
  EXPECT_EQ(answer(r, "K20000"), record_of("K20000", ""));
}

TEST(reader, refuses_what_is_not_a_regular_file) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  // Opening a FIFO for reading blocks until a writer appears, so the reader has to look at the
  // file type first; without that check this test would hang.
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  reader r(path);
  EXPECT_EQ(answer(r, "W1AW"), k_cdrom_d);
  EXPECT_NE(r.error().find("not a regular file"), std::string::npos)
      << r.error();
  unlink(path.c_str());
  make_callbook(path, {call("W1AW")});
  EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", ""));
}

TEST(reader, damaged_in_place_then_replaced) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  std::vector<entry> rows;
  // Enough rows to fill several pages, so that there is table data beyond the first one to
  // overwrite.
  for (int i = 0; i < 2000; ++i)
    rows.push_back(call(std::string("K").append(std::to_string(i)), "NAME"));
  make_callbook(path, rows);
  reader r(path);
  EXPECT_EQ(answer(r, "K1999"), record_of("K1999", "NAME"));
  // Overwrite everything after the first page with garbage, same size.
  std::string bytes = kelpo::testing::read_file(path);
  ASSERT_GT(bytes.size(), 8192u);
  // The first page keeps the file header and the start of the schema, so the file still looks like
  // a callbook on opening and the damage comes to light only when a query reads the table.
  for (size_t i = 4096; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 13);
  kelpo::testing::write_file(path, bytes);
  EXPECT_EQ(answer(r, "K1999"), k_cdrom_d);
  EXPECT_FALSE(r.available());
  make_callbook(path, rows);
  EXPECT_EQ(answer(r, "K1999"), record_of("K1999", "NAME"));
  EXPECT_TRUE(r.available());
}

TEST(reader, unreadable_file) {
  // Root passes the permission check whatever the mode, so the open below would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  make_callbook(path, {call("W1AW")});
  // stat() needs no right to read the file itself, so the reader still sees a regular file here
  // and fails only when opening it.
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  reader r(path);
  EXPECT_EQ(answer(r, "W1AW"), k_cdrom_d);
  callbook_row row;
  std::string err;
  EXPECT_EQ(r.lookup("W1AW", &row, &err), lookup_status::unavailable);
  // A change of mode alters neither size nor mtime, only ctime. The reader tries a failed file
  // again only once its identity changes, so this works because file_id includes ctime.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", ""));
}

TEST(reader, lookup_returns_the_columns) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  // The email is built with its length, 4, since a plain literal would end at the NUL. Its NUL and
  // its 0xff come back unchanged from lookup() and as '?' in the record, where a NUL would read as
  // the end mark.
  make_callbook(path, {{{"call", "W1AW"},
                        {"first_name", "HIRAM"},
                        {"zip", "06111"},
                        {"email", std::string("a\0b\xff", 4)}}});
  reader r(path);
  callbook_row row;
  std::string err;
  ASSERT_EQ(r.lookup("ve3/w1aw", &row, &err), lookup_status::found) << err;
  // Goes through the whole column table, so that columns never stored are seen to read as empty
  // and no text lands under a neighbour's index.
  for (int i = 0; i < k_column_count; ++i) {
    const std::string name = k_columns[i].name;
    SCOPED_TRACE(name);
    const std::string want = name == "call"         ? "W1AW"
                             : name == "first_name" ? "HIRAM"
                             : name == "zip"        ? "06111"
                             : name == "email"      ? std::string("a\0b\xff", 4)
                                                    : "";
    EXPECT_EQ(row.texts[i], want);
  }
  EXPECT_EQ(r.lookup("K1AB", &row, &err), lookup_status::not_found);
  EXPECT_EQ(r.lookup("", &row, &err), lookup_status::not_found);
  // The raw row keeps its bytes; the record maps them.
  EXPECT_EQ(answer(r, "W1AW"),
            "\xb5W1AW\xb8HIRAM\xc1"
            "06111\xcc"
            "a?b?\xce");
}

// A text far past any field is never loaded: the row answers without it,
// portable calls and the source included, and other rows are untouched.
TEST(reader, leaves_out_a_text_too_long_to_load) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  // 1 MiB, 64 times k_longest_text.
  const std::string huge(size_t{1} << 20, 'x');
  // Exactly at the limit, and expected back in full: only a longer text is dropped.
  const std::string fits(reader::k_longest_text, 'y');
  make_callbook(path, {{{"call", "W1AW"},
                        {"first_name", "HIRAM"},
                        {"last_name", huge},
                        {"street", huge},
                        {"city", fits},
                        {"source", "tsv"}},
                       {{"call", "K1AB"}, {"last_name", "SMITH"}}});
  reader r(path);
  callbook_row row;
  std::string err;
  // The row is reached once by the whole key and once by a part of it; both ways have to end in
  // reading it column by column.
  for (const char* key : {"W1AW", "w1aw/p"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(r.lookup(key, &row, &err), lookup_status::found) << err;
    EXPECT_EQ(row.texts[column_index("call")], "W1AW");
    EXPECT_EQ(row.texts[column_index("first_name")], "HIRAM");
    EXPECT_EQ(row.texts[column_index("last_name")], "");
    EXPECT_EQ(row.texts[column_index("street")], "");
    EXPECT_EQ(row.texts[column_index("city")], fits);
    EXPECT_EQ(row.source, "tsv");
    EXPECT_TRUE(r.available());
  }
  // rfind() from position 0 matches at the very start or not at all. Only the beginning is
  // compared, and it shows the city's marker bf directly after the first name, with nothing left
  // of the last name or the street.
  const std::string record = answer(r, "W1AW");
  EXPECT_EQ(record.rfind("\xb5W1AW\xb8HIRAM\xbfyyy", 0), 0u) << record;
  // Reading by columns must end with the row that needed it; this row's last name has to come from
  // its own columns.
  EXPECT_EQ(answer(r, "K1AB"), record_of("K1AB", "SMITH"));
}

// A row's source: its column, or in a callbook made before that column
// the one source meta `source` names; the reply record never carries it.
TEST(reader, lookup_tells_the_source_of_a_row) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  make_callbook(path, {{{"call", "VA3XYZ"}, {"source", "ised"}},
                       {{"call", "W1AW"}, {"source", "uls"}},
                       call("K1AB")});
  const std::string v1 = dir.file("v1.db");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(v1.c_str(), &db), SQLITE_OK);
    // Makes the older schema from the current one by cutting out the last column. Should the
    // schema text change so that it is not found, replace() throws and the test fails instead of
    // testing the wrong table.
    std::string create = k_create_sql;
    const std::string with = ", source TEXT)";
    create.replace(create.find(with), with.size(), ")");
    exec(db, create);
    exec(db, "INSERT INTO callsign (call) VALUES ('W1AW')");
    // Meta holds a description, not the short name: the reader has to turn this text into "tsv".
    exec(db, "INSERT INTO meta VALUES ('source', 'tab-separated file: x.tsv')");
    sqlite3_close(db);
  }
  const std::string bare = dir.file("bare.db");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(bare.c_str(), &db), SQLITE_OK);
    std::string create = k_create_sql;
    // 14 is the length of ", source TEXT)". The erase after it drops everything from table meta
    // onwards, so this file names no source anywhere.
    create.replace(create.find(", source TEXT)"), 14, ")");
    create.erase(create.find("CREATE TABLE IF NOT EXISTS meta"));
    exec(db, create);
    exec(db, "INSERT INTO callsign (call) VALUES ('W1AW')");
    sqlite3_close(db);
  }
  const struct {
    std::string file, key, source;
  } cases[] = {
      {path, "VA3XYZ", "ised"}, {path, "W1AW", "uls"}, {path, "K1AB", ""},
      {v1, "W1AW", "tsv"},      {bare, "W1AW", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.key);
    reader r(c.file);
    callbook_row row;
    // Must be overwritten even where no source is known; otherwise a row struct used again would
    // show the source of an earlier row.
    row.source = "stale";
    std::string err;
    ASSERT_EQ(r.lookup(c.key, &row, &err), lookup_status::found) << err;
    EXPECT_EQ(row.source, c.source);
    EXPECT_EQ(answer(r, c.key), record_of(c.key, ""));
  }
}

TEST(reader, a_file_named_like_a_uri_is_a_file) {
  temp_dir dir;
  make_callbook(dir.file("file:cb.db"), {call("W1AW", "PLAIN")});
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The name has to be relative: an absolute path starts with a slash and could not be mistaken
  // for a URI.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  {
    reader r("file:cb.db");
    EXPECT_EQ(answer(r, "W1AW"), record_of("W1AW", "PLAIN"));
    // The whole text, question mark included, is the file name, and no such file exists.
    reader r2("file:cb.db?mode=memory");
    EXPECT_EQ(answer(r2, "W1AW"), k_cdrom_d);
  }
  // The working directory belongs to the process, so the tests that run later would inherit it.
  ASSERT_EQ(chdir(old), 0);
}

TEST(normalize_key, trims_and_upper_cases_only_ascii_letters) {
  // Blanks inside a key stay, and bytes above 0x7f pass through untouched next to a letter that is
  // upper-cased.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"w1aw", "W1AW"},
      {" \t\n\v\f\rk1ab \r\n", "K1AB"},
      {"a b", "A B"},
      {"", ""},
      {"\xe4\xb5z", "\xe4\xb5Z"},
      {"ve3/w1aw", "VE3/W1AW"},
  };
  // One string serves all the cases, so each call has to replace what the last one left, also when
  // the key is empty.
  std::string out = "stale";
  for (const auto& [in, want] : cases) {
    normalize_key(in, &out);
    EXPECT_EQ(out, want) << "key '" << in << "'";
  }
}

}  // namespace
}  // namespace kelpo::callbook
