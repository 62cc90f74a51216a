#include "callbook/writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "callbook/reader.h"
#include "callbook/schema.h"
#include "testing/temp_dir.h"

namespace kelpo::callbook {
namespace {

using kelpo::testing::file_exists;
using kelpo::testing::read_file;
using kelpo::testing::temp_dir;

row_texts row_of(std::string_view call, std::string_view last_name) {
  row_texts t;
  t[0] = call;
  t[5] = last_name;  // last_name
  return t;
}

// Builds a callbook with the given calls (last name "L" + call).
void build(const std::string& target,
           std::initializer_list<const char*> calls) {
  callbook_writer w;
  std::string err;
  ASSERT_TRUE(w.create(target, &err)) << err;
  for (const char* c : calls) {
    std::string last = std::string("L") + c;
    ASSERT_TRUE(w.add_row(row_of(c, last), &err)) << err;
  }
  ASSERT_TRUE(w.finish(&err)) << err;
}

std::string last_name_of(const std::string& callbook, std::string_view call) {
  reader r(callbook);
  callbook_row row;
  std::string err;
  if (r.lookup(call, &row, &err) != lookup_status::found) return "-";
  return row.texts[5];
}

TEST(writer, builds_a_callbook_and_replaces_the_old_one) {
  temp_dir dir;
  const std::string target = dir.file("cb.db");
  build(target, {"Q1ABC", "Q2XYZ"});
  EXPECT_EQ(last_name_of(target, "Q2XYZ"), "LQ2XYZ");
  build(target, {"Q3NEW"});
  EXPECT_EQ(last_name_of(target, "Q3NEW"), "LQ3NEW");
  EXPECT_EQ(last_name_of(target, "Q1ABC"), "-");
  EXPECT_FALSE(file_exists(target + k_new_file_suffix));
}

TEST(writer, an_unfinished_build_leaves_the_callbook_untouched) {
  temp_dir dir;
  const std::string target = dir.file("cb.db");
  build(target, {"Q1ABC"});
  const std::string before = read_file(target);
  {
    callbook_writer w;
    std::string err;
    ASSERT_TRUE(w.create(target, &err)) << err;
    ASSERT_TRUE(w.add_row(row_of("Q9NEW", "x"), &err)) << err;
    EXPECT_TRUE(file_exists(target + k_new_file_suffix));
    // A duplicate call fails the build; the writer is then dropped.
    EXPECT_FALSE(w.add_row(row_of("Q9NEW", "y"), &err));
    EXPECT_NE(err.find("Q9NEW"), std::string::npos) << err;
  }
  EXPECT_EQ(read_file(target), before);
  EXPECT_FALSE(file_exists(target + k_new_file_suffix));
}

TEST(writer, refuses_to_replace_a_file_that_is_not_a_callbook) {
  temp_dir dir;
  std::string err;
  const std::string text = dir.write("notes.txt", "my notes\n");
  callbook_writer w;
  EXPECT_FALSE(w.create(text, &err));
  EXPECT_NE(err.find("not a callbook"), std::string::npos) << err;
  EXPECT_EQ(read_file(text), "my notes\n");

  // An SQLite database of some other program.
  const std::string other = dir.file("other.db");
  {
    callbook_writer seed;
    ASSERT_TRUE(seed.create(other, &err)) << err;
    ASSERT_TRUE(seed.finish(&err)) << err;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE callsign", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string before = read_file(other);
  EXPECT_FALSE(w.create(other, &err));
  EXPECT_NE(err.find("without table callsign"), std::string::npos) << err;
  EXPECT_EQ(read_file(other), before);

  // A damaged callbook may be replaced, and so may an empty file.
  const std::string damaged =
      dir.write("damaged.db",
                std::string("SQLite format 3\0", 16) + std::string(4096, 'x'));
  EXPECT_TRUE(w.create(damaged, &err)) << err;
  w.abandon();
  build(dir.write("empty.db", ""), {"Q1ABC"});
  EXPECT_FALSE(file_exists(dir.file("empty.db.new")));
}

TEST(writer, a_second_build_of_the_same_target_fails_at_once) {
  temp_dir dir;
  const std::string target = dir.file("cb.db");
  std::string err;
  callbook_writer first;
  ASSERT_TRUE(first.create(target, &err)) << err;
  ASSERT_TRUE(first.add_row(row_of("Q1ABC", "first"), &err)) << err;
  {
    callbook_writer second;
    EXPECT_FALSE(second.create(target, &err));
    EXPECT_NE(err.find("another import"), std::string::npos) << err;
  }
  // The failed one did not remove the file the first is building.
  ASSERT_TRUE(first.finish(&err)) << err;
  EXPECT_EQ(last_name_of(target, "Q1ABC"), "first");
}

TEST(writer, a_file_left_by_a_killed_build_is_started_afresh) {
  temp_dir dir;
  const std::string target = dir.file("cb.db");
  dir.write("cb.db.new", std::string(100000, 'x'));
  build(target, {"Q1ABC"});
  EXPECT_EQ(last_name_of(target, "Q1ABC"), "LQ1ABC");
  EXPECT_FALSE(file_exists(target + k_new_file_suffix));
}

// Two imports at once emptied the callbook in use: the second opened the
// new file by its name just before the first renamed it over the callbook,
// then locked and truncated what had become the live file. Whatever the new
// file's name holds (here the callbook itself, through a hard link, and a
// symbolic link to it), an import writes only a file it made, and the lock
// it takes is on a file that no rename moves.
TEST(writer, never_writes_through_what_the_new_file_name_holds) {
  temp_dir dir;
  const std::string target = dir.file("cb.db");
  const std::string new_file = target + k_new_file_suffix;
  build(target, {"Q1ABC"});
  for (bool hard : {true, false}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    const std::string before = read_file(target);
    ::unlink(new_file.c_str());
    ASSERT_EQ(hard ? ::link(target.c_str(), new_file.c_str())
                   : ::symlink(target.c_str(), new_file.c_str()),
              0);
    callbook_writer w;
    std::string err;
    ASSERT_TRUE(w.create(target, &err)) << err;
    ASSERT_TRUE(w.add_row(row_of("Q2NEW", "new"), &err)) << err;
    EXPECT_EQ(read_file(target), before);  // not truncated, not written
    w.abandon();
    EXPECT_EQ(read_file(target), before);
    EXPECT_EQ(last_name_of(target, "Q1ABC"), "LQ1ABC");
  }
}

TEST(writer, the_lock_file_stays_and_outlives_each_build) {
  temp_dir dir;
  const std::string target = dir.file("cb.db");
  const std::string lock_file = target + k_lock_file_suffix;
  std::string err;
  {
    callbook_writer first;
    ASSERT_TRUE(first.create(target, &err)) << err;
    ASSERT_TRUE(file_exists(lock_file));
    ASSERT_TRUE(first.finish(&err)) << err;
  }
  ASSERT_TRUE(file_exists(lock_file));
  // After a finished build the next one takes the same lock file: while it
  // builds, a third fails and leaves both its file and the callbook alone.
  callbook_writer second;
  ASSERT_TRUE(second.create(target, &err)) << err;
  ASSERT_TRUE(second.add_row(row_of("Q1ABC", "second"), &err)) << err;
  const std::string live = read_file(target);
  {
    callbook_writer third;
    EXPECT_FALSE(third.create(target, &err));
    EXPECT_NE(err.find("another import"), std::string::npos) << err;
    EXPECT_NE(err.find(lock_file), std::string::npos) << err;
  }
  EXPECT_EQ(read_file(target), live);
  EXPECT_TRUE(file_exists(target + k_new_file_suffix));
  ASSERT_TRUE(second.finish(&err)) << err;
  EXPECT_EQ(last_name_of(target, "Q1ABC"), "second");

  // A lock file that is not a regular file is not taken.
  ::unlink(lock_file.c_str());
  ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0);
  callbook_writer fourth;
  EXPECT_FALSE(fourth.create(target, &err));
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
  EXPECT_EQ(last_name_of(target, "Q1ABC"), "second");
}

TEST(writer, update_starts_from_a_copy_and_keeps_permissions_and_links) {
  temp_dir dir;
  const std::string real = dir.file("real.db");
  build(real, {"Q1ABC", "Q2XYZ"});
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  const std::string link = dir.file("cb.db");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);

  callbook_writer w;
  std::string err;
  ASSERT_TRUE(w.create_from(link, link, &err)) << err;
  callbook_row row;
  bool found = false;
  ASSERT_TRUE(w.find_row("Q2XYZ", &row, &found, &err)) << err;
  EXPECT_TRUE(found);
  EXPECT_EQ(row.texts[5], "LQ2XYZ");
  ASSERT_TRUE(w.put_row(row_of("Q2XYZ", "changed"), &err)) << err;
  ASSERT_TRUE(w.find_row("Q2XYZ", &row, &found, &err)) << err;
  EXPECT_EQ(row.texts[5], "changed");
  std::string version;
  ASSERT_TRUE(w.get_meta(k_meta_schema_version, &version, &err)) << err;
  EXPECT_EQ(version, std::to_string(k_schema_version));
  ASSERT_TRUE(w.finish(&err)) << err;

  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(last_name_of(link, "Q2XYZ"), "changed");
  EXPECT_EQ(last_name_of(link, "Q1ABC"), "LQ1ABC");
}

TEST(writer, update_refuses_a_base_that_is_not_a_callbook) {
  temp_dir dir;
  std::string err;
  callbook_writer w;
  EXPECT_FALSE(w.create_from(dir.file("missing.db"), dir.file("out.db"), &err));
  const std::string text = dir.write("notes.txt", "my notes\n");
  EXPECT_FALSE(w.create_from(text, text, &err));
  EXPECT_EQ(read_file(text), "my notes\n");
  EXPECT_FALSE(file_exists(dir.file("out.db")));
  EXPECT_FALSE(file_exists(dir.file("out.db.new")));
}

}  // namespace
}  // namespace kelpo::callbook
