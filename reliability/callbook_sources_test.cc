// One callbook fed from two sources under a running service: a callbook of
// the schema before sources, imports of Canada's list and of the US license
// data (full and daily) in turn, and a Canadian list cut short. After each
// import the service answers the calls of both sources without a restart,
// and a refused import changes nothing it answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "reliability/support.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo::reliability {
namespace {

using testing::bin_path;
using testing::read_file;
using testing::run_program;
using testing::source_path;

// A callbook as the US import wrote it before rows knew their source.
void write_single_source_callbook(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  const int rc = sqlite3_exec(
      db,
      "CREATE TABLE callsign (call TEXT PRIMARY KEY NOT NULL, class TEXT, "
      "type TEXT, first_name TEXT, middle TEXT, last_name TEXT, suffix TEXT, "
      "street TEXT, attention TEXT, po_box TEXT, city TEXT, state TEXT, "
      "zip TEXT, granted TEXT, effective TEXT, expires TEXT, "
      "previous_call TEXT, previous_class TEXT, trustee TEXT, frn TEXT, "
      "status TEXT, service_code TEXT, email TEXT, grid TEXT) WITHOUT ROWID;"
      "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT) "
      "WITHOUT ROWID;"
      "INSERT INTO callsign (call, first_name, last_name) VALUES "
      "('Q1OLD', 'OLIVE', 'OLDHAM');"
      "INSERT INTO meta VALUES ('schema_version', '1'), "
      "('source', 'US amateur license data: /srv/uls'), "
      "('data_date', '20240101');",
      nullptr, nullptr, &msg);
  EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

const std::string k_vx3abc = field_answer({{181, "VX3ABC"},
                                           {182, "AD"},
                                           {184, "H\x82l\x8Ane"},
                                           {186, "Tremblay-C\x93t\x82"},
                                           {188, "14 rue des \x90rables"},
                                           {191, "Trois-Rivi\x8Ares"},
                                           {192, "QC"},
                                           {193, "G9A 0Z9"}});
const std::string k_q1old =
    field_answer({{181, "Q1OLD"}, {184, "OLIVE"}, {186, "OLDHAM"}});

TEST(callbook_sources, the_service_answers_both_sources_across_imports) {
  testing::temp_dir dir;
  const std::string cb = dir.file("callbook.db");
  const std::string list = source_path("examples/board/ised/amateur_delim.txt");
  const std::string uls = source_path("examples/board/uls");
  write_single_source_callbook(cb);
  child_process service(bin_path("kelpo-service"),
                        {"--callbook", cb, "--dir", dir.path()},
                        dir.file("service.log"));
  ASSERT_TRUE(service.ready(dir.file("int66.sock"))) << service.log();
  auto query = [&](const std::string& key) {
    wire_client c(dir.file("int66.sock"));
    if (!c.connected() || !c.open_like_the_door()) return std::string("-");
    return c.query(key);
  };
  auto callbook = [&](std::vector<std::string> args) {
    args.insert(args.begin(), bin_path("kelpo-callbook"));
    return run_program(args);
  };
  // The old schema is answered as it is.
  EXPECT_EQ(query("Q1OLD"), k_q1old);

  // The Canadian list upgrades it and keeps its US row.
  auto r = callbook({"import-ised", list, "--output", cb});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(query("VX3ABC"), k_vx3abc);
  EXPECT_EQ(query("Q1OLD"), k_q1old);

  // A full US import replaces the US rows only.
  r = callbook({"import-uls", uls, "--output", cb});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(query("Q1OLD"), no_match_answer());
  EXPECT_NE(query("Q1ABC").find("Active"), std::string::npos);
  EXPECT_EQ(query("VX3ABC"), k_vx3abc);

  // A daily set in which Q1ABC is cancelled.
  dir.write("daily/HD.dat",
            "HD|9100001|0099100001||Q1ABC|C|HA|06/15/2020|06/15/2030|"
            "02/01/2025||||||||||||||||||||||||||||||||||06/15/2020|"
            "02/01/2025|||||||||||||||\r\n");
  const std::string en = read_file(uls + "/EN.dat");
  dir.write("daily/EN.dat", en.substr(0, en.find('\n') + 1));
  dir.write("daily/AM.dat", "AM|9100001|||Q1ABC|E|C|1||||||||||\r\n");
  r = callbook({"import-uls", "--update", dir.file("daily"), "--output", cb});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(query("Q1ABC").find("Cancelled"), std::string::npos);
  EXPECT_EQ(query("VX3ABC"), k_vx3abc);

  // A Canadian list cut short is refused; the service answers as before.
  const std::string cut = dir.write("cut.txt", read_file(list).substr(0, 300));
  const std::string before = read_file(cb);
  r = callbook({"import-ised", cut, "--output", cb});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(read_file(cb) == before);
  EXPECT_NE(query("VX5XYZ").find("Bouchard"), std::string::npos);
  EXPECT_NE(query("Q1ABC").find("Cancelled"), std::string::npos);
  EXPECT_EQ(service.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kelpo::reliability
