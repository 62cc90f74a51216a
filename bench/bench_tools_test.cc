// Tests of the benchmark tools that the figures rest on: the generator's
// data must be deterministic, in the public format and importable, and the
// process timer must notice a command whose output changes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo {
namespace {

using testing::bin_path;
using testing::read_file;
using testing::run_program;
using testing::temp_dir;

std::string bench_path(const std::string& name) {
  return bin_path("../bench/" + name);
}

testing::run_result generate(const std::string& dir,
                             const std::string& licenses) {
  return run_program({bench_path("generate_uls"), "--licenses", licenses,
                      "--keys", "500", "--directory", "300", dir});
}

// Logical records of a license file: a line that does not start with the
// file's own type code and a digit continues the one before.
std::vector<std::vector<std::string>> records(const std::string& bytes,
                                              const std::string& type,
                                              std::string* problem) {
  std::vector<std::vector<std::string>> out;
  std::string joined;
  size_t pos = 0;
  auto flush = [&] {
    if (joined.empty()) return;
    std::vector<std::string> fields;
    std::stringstream in(joined);
    for (std::string f; std::getline(in, f, '|');) fields.push_back(f);
    if (joined.back() == '|') fields.emplace_back();
    out.push_back(fields);
    joined.clear();
  };
  while (pos < bytes.size()) {
    size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      *problem = type + ": a line without CR LF at byte " + std::to_string(pos);
      return out;
    }
    std::string line = bytes.substr(pos, end - pos);
    pos = end + 2;
    bool starts = line.size() > 3 && line.compare(0, 3, type + "|") == 0 &&
                  line[3] >= '0' && line[3] <= '9';
    if (starts) {
      flush();
      joined = line;
    } else {
      if (!joined.empty() && joined.back() == '\r') joined.pop_back();
      joined += " " + line;
    }
  }
  flush();
  return out;
}

TEST(generate_uls, same_seed_same_bytes_and_a_smaller_set_is_a_prefix) {
  temp_dir a, b, small;
  ASSERT_EQ(generate(a.path(), "3000").status, 0);
  ASSERT_EQ(generate(b.path(), "3000").status, 0);
  ASSERT_EQ(generate(small.path(), "1000").status, 0);
  for (const char* name :
       {"EN.dat", "AM.dat", "HD.dat", "keys.txt", "directory.tsv"}) {
    EXPECT_EQ(read_file(a.file(name)), read_file(b.file(name))) << name;
  }
  for (const char* name : {"EN.dat", "HD.dat"}) {
    std::string whole = read_file(a.file(name));
    std::string part = read_file(small.file(name));
    ASSERT_FALSE(part.empty());
    EXPECT_EQ(whole.compare(0, part.size(), part), 0) << name;
  }
  temp_dir other;
  ASSERT_EQ(run_program({bench_path("generate_uls"), "--licenses", "3000",
                         "--seed", "2", other.path()})
                .status,
            0);
  EXPECT_NE(read_file(a.file("HD.dat")), read_file(other.file("HD.dat")));
}

TEST(generate_uls, writes_the_public_format_with_the_mix_of_a_real_set) {
  temp_dir d;
  ASSERT_EQ(generate(d.path(), "20000").status, 0);
  std::string problem;
  auto hd = records(read_file(d.file("HD.dat")), "HD", &problem);
  auto en = records(read_file(d.file("EN.dat")), "EN", &problem);
  auto am = records(read_file(d.file("AM.dat")), "AM", &problem);
  ASSERT_EQ(problem, "");
  ASSERT_EQ(hd.size(), 20000u);
  ASSERT_EQ(en.size(), 20000u);
  EXPECT_GE(am.size(), 19990u);

  std::map<std::string, int> status, service, applicant;
  std::map<std::string, int> holders;  // licenses per call sign
  std::set<std::string> usis;
  for (const auto& r : hd) {
    ASSERT_EQ(r.size(), 59u) << r[1];
    EXPECT_TRUE(usis.insert(r[1]).second) << "USI twice: " << r[1];
    ++status[r[5]];
    ++service[r[6]];
    ++holders[r[4]];
    EXPECT_EQ(r[7].size(), 10u) << r[1];  // mm/dd/yyyy
  }
  for (const auto& r : en) {
    ASSERT_EQ(r.size(), 30u) << r[1];
    EXPECT_TRUE(usis.count(r[1])) << "EN without HD: " << r[1];
    EXPECT_LE(r[8].size(), 20u);   // first name
    EXPECT_LE(r[10].size(), 20u);  // last name
    EXPECT_LE(r[16].size(), 20u);  // city
    ++applicant[r[23]];
  }
  size_t previous = 0;
  for (const auto& r : am) {
    ASSERT_EQ(r.size(), 18u) << r[1];
    if (!r[15].empty()) {
      ++previous;
      // A replaced call holds no license of its own.
      EXPECT_EQ(holders.count(r[15]), 0u) << r[15];
    }
  }
  // The first license is the turn record the benchmarks look up.
  EXPECT_EQ(hd[0][4], "WT4URN");
  EXPECT_EQ(hd[0][5], "A");

  auto share = [&](const std::map<std::string, int>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? 0.0 : it->second / 20000.0;
  };
  EXPECT_NEAR(share(status, "A"), 0.6, 0.05);
  EXPECT_GT(share(status, "E"), 0.05);
  EXPECT_GT(share(status, "C"), 0.1);
  EXPECT_GT(share(service, "HV"), 0.05);
  EXPECT_GT(share(applicant, "B"), 0.01);
  EXPECT_GT(applicant["M"] + applicant["R"], 0);
  EXPECT_GT(previous, 1000u);
  int reissued = 0;
  for (const auto& [call, n] : holders) reissued += n > 1;
  EXPECT_GT(reissued, 100);
}

TEST(generate_uls, imports_into_a_callbook_that_answers_the_turn_call) {
  temp_dir d;
  ASSERT_EQ(generate(d.path(), "5000").status, 0);
  std::string callbook = d.file("callbook.db");
  auto imported = run_program({bin_path("kelpo-callbook"), "import-uls",
                               d.path(), "--output", callbook});
  ASSERT_EQ(imported.status, 0) << imported.err;
  auto shown = run_program(
      {bin_path("kelpo-callbook"), "show", "WT4URN", "--callbook", callbook});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("Pemberton-Lindqvist"), std::string::npos)
      << shown.out;
  // Every key of the directory list is distinct in its first six characters.
  std::stringstream list(read_file(d.file("directory.tsv")));
  std::set<std::string> keys;
  size_t lines = 0;
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    ++lines;
    keys.insert(line.substr(0, std::min<size_t>(6, line.find('\t'))));
  }
  EXPECT_EQ(lines, 300u);
  EXPECT_EQ(keys.size(), lines);
}

TEST(generate_uls, refuses_bad_arguments) {
  temp_dir d;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {},
           {"--licenses", "many", d.path()},
           {"--licenses", "0", d.path()},
           {"--licenses", "-5", d.path()},
           {"--what", d.path()},
       }) {
    std::vector<std::string> argv = {bench_path("generate_uls")};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(run_program(argv).status, 2) << (args.empty() ? "" : args[0]);
  }
  auto missing =
      run_program({bench_path("generate_uls"), d.file("no/such/folder")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no/such/folder"), std::string::npos);
}

TEST(turns, reports_each_case_and_counts_output_that_changes) {
  temp_dir d;
  auto r = run_program({bench_path("turns"), "--runs", "5", "--warmup", "1",
                        "--samples", d.file("samples.txt"), "--", "same",
                        bench_path("baseline"), ":::", "changing", "/bin/sh",
                        "-c", "echo $$; exit 3"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::stringstream lines(r.out);
  std::string same, changing;
  std::getline(lines, same);
  std::getline(lines, changing);
  EXPECT_NE(same.find("case=same runs=5 "), std::string::npos) << same;
  EXPECT_NE(same.find(" status=0 "), std::string::npos) << same;
  EXPECT_NE(same.find(" out_mismatches=0"), std::string::npos) << same;
  EXPECT_NE(changing.find(" status=3 "), std::string::npos) << changing;
  EXPECT_NE(changing.find(" out_mismatches=5"), std::string::npos) << changing;
  // A header and one line a round.
  std::stringstream samples(read_file(d.file("samples.txt")));
  std::string header;
  std::getline(samples, header);
  EXPECT_EQ(header, "same changing");
  int rounds = 0;
  for (std::string line; std::getline(samples, line);) ++rounds;
  EXPECT_EQ(rounds, 5);

  EXPECT_EQ(
      run_program({bench_path("turns"), "--", "missing", "/no/such/program"})
          .status,
      1);
}

}  // namespace
}  // namespace kelpo
