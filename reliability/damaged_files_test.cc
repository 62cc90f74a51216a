// Every file the door reads, damaged: cut at every length and with each
// byte replaced in turn (by 00, FF, its value with the top bit flipped, a
// newline and the end-of-file byte 1A hex), and a few damages of the whole
// file (a huge line, no newlines, ...); the same for the service's answer.
// Each damaged copy goes through a real door turn that reads every
// file: the door must end with a board status (0, 1 or 2), by itself and
// with nothing on standard error, where the sanitizer build would report a
// read past a buffer or undefined behaviour.
#include <gtest/gtest.h>

#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reliability/support.h"
#include "testing/board_fixture.h"

namespace kelpo::reliability {
namespace {

using testing::board;
using testing::fake_service;
using testing::field_record;
using testing::run_result;

struct damage {
  std::string label;
  std::string bytes;
};

std::string hex(unsigned char b) {
  char s[4];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// The file cut at every length short of whole, then each byte replaced,
// then a few damages of the whole file.
std::vector<damage> damages_of(const std::string& intact) {
  std::vector<damage> out;
  for (size_t n = 0; n < intact.size(); ++n) {
    out.push_back(
        {"cut to " + std::to_string(n) + " bytes", intact.substr(0, n)});
  }
  for (size_t i = 0; i < intact.size(); ++i) {
    const unsigned char was = static_cast<unsigned char>(intact[i]);
    const unsigned char with[] = {
        0x00, 0xFF, static_cast<unsigned char>(was ^ 0x80), '\n', 0x1A};
    for (unsigned char b : with) {
      if (b == was) continue;
      std::string s = intact;
      s[i] = static_cast<char>(b);
      out.push_back(
          {"byte " + std::to_string(i) + " " + hex(was) + " -> " + hex(b), s});
    }
  }
  std::string no_newlines, cr_only;
  for (char c : intact) {
    if (c != '\n') no_newlines += c;
    cr_only += c == '\n' ? '\r' : c;
  }
  out.push_back(
      {"a 64 KiB line first", std::string(65536, 'A') + "\n" + intact});
  out.push_back({"no newline at all", no_newlines});
  out.push_back({"CR for every newline", cr_only});
  out.push_back({"every byte FF", std::string(intact.size(), '\xff')});
  out.push_back({"every byte 00", std::string(intact.size(), '\0')});
  out.push_back({"twice over", intact + intact});
  return out;
}

// The answer the service gives for Q1ABC in the intact board: a club
// record with every field, so that every part of the report is built.
std::string club_record() {
  return field_record({{181, "Q1ABC"},      {182, "E"},
                       {183, "C"},          {184, "ALDEN"},
                       {185, "R"},          {186, "WHITCOMBE"},
                       {187, "JR"},         {188, "17 LARKSPUR LN"},
                       {189, "ATTN X"},     {190, "BOX 9"},
                       {191, "BRAMBLETON"}, {192, "VT"},
                       {193, "05999"},      {194, "20200615"},
                       {195, "20210101"},   {196, "20300615"},
                       {198, "QD8KLM"},     {199, "A"},
                       {200, "Q1TR"},       {201, "0001"},
                       {202, "Active"},     {203, "HA"},
                       {204, "a@b"},        {205, "FN31"}});
}

// A call replaced by another: the door asks again with the new call.
std::string replaced_record() {
  return field_record({{181, "QD8KLM"}, {183, "X"}, {186, "NOW Q2XYZ"}});
}

std::string framed(const std::string& answer) {
  return std::string{static_cast<char>(answer.size() & 0xff),
                     static_cast<char>(answer.size() >> 8)} +
         answer;
}

// The board every damaged copy goes into: directory and extended report on,
// a directory entry and a few country ranges for the call looked up, and
// the one caller whose record the turn reads.
void prepare(const board& b) {
  b.configure("YES", "YES");
  b.write("INF.SYS", testing::caller_record("ALICE", 0, "Boston"));
  b.directory({{"Q1ABC", 0}, {"Q2XYZ", 1}}, {"Local note", "Second note"});
  b.write("countrys",
          "A     PZZ   Elsewhere\n"
          "Q     Q1Z   Testland one\n"
          "Q2    QZZ   Testland\n"
          "R     ZZZ   Far away\n");
}

struct tally {
  std::mutex mu;
  int runs = 0;
  int by_status[3] = {0, 0, 0};
  std::vector<std::string> faults;
};

// One turn: a lookup of Q1ABC (or help when `help`), with a service that
// sends `raw` as its answer and then breaks the line, so that a door still
// waiting for bytes the answer promised is not kept waiting.
run_result turn(const board& b, const std::string& raw, bool help) {
  fake_service service(b.dir.path());
  service.raw_answers = {raw};
  service.start();
  return b.run({"1", "1", "2", "0", help ? "H" : "Q1ABC"});
}

void check(const std::string& what, const run_result& r, tally* t) {
  std::lock_guard<std::mutex> lock(t->mu);
  ++t->runs;
  if (r.status >= 0 && r.status <= 2 && r.err.empty()) {
    ++t->by_status[r.status];
  } else if (t->faults.size() < 10) {
    t->faults.push_back(what + ": status " + std::to_string(r.status) +
                        ", stderr: " + r.err.substr(0, 2000));
  }
}

// Runs every damage of `file` (or of the service's answer when `file` is
// empty) in four boards at once.
void run_damages(const std::string& file, const std::vector<damage>& damages,
                 bool also_help = false) {
  tally t;
  constexpr int k_workers = 4;
  std::vector<std::thread> workers;
  for (int w = 0; w < k_workers; ++w) {
    workers.emplace_back([&, w] {
      board b;
      prepare(b);
      const std::string intact_answer = framed(club_record());
      for (size_t i = w; i < damages.size(); i += k_workers) {
        const damage& d = damages[i];
        if (!file.empty()) b.write(file, d.bytes);
        const std::string& raw = file.empty() ? d.bytes : intact_answer;
        check(d.label, turn(b, raw, false), &t);
        if (also_help) check(d.label + ", help", turn(b, raw, true), &t);
      }
    });
  }
  for (std::thread& th : workers) th.join();
  for (const std::string& f : t.faults)
    ADD_FAILURE() << (file.empty() ? "answer" : file) << ", " << f;
  EXPECT_EQ(t.runs, static_cast<int>(damages.size() * (also_help ? 2 : 1)));
  std::cout << (file.empty() ? "service answer" : file) << ": "
            << damages.size() << " damaged copies, " << t.runs
            << " door runs, status 0/1/2: " << t.by_status[0] << "/"
            << t.by_status[1] << "/" << t.by_status[2]
            << ", faults: " << t.faults.size() << "\n";
}

std::string intact(const std::string& file) {
  board b;
  prepare(b);
  return testing::read_file(b.dir.file(file));
}

TEST(damaged_files, intact_board_gives_the_whole_report) {
  // The control: what the damage is done to is a board that works.
  board b;
  prepare(b);
  run_result r = turn(b, framed(club_record()), false);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ALDEN R. WHITCOMBE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Testland one"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Dir Local note"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Granted"), std::string::npos) << r.out;
  fake_service service(b.dir.path());
  service.answers = {replaced_record(), club_record()};
  service.start();
  r = b.run({"1", "1", "2", "0", "QD8KLM"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("<B12>"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ALDEN R. WHITCOMBE"), std::string::npos) << r.out;
}

TEST(damaged_files, configuration) {
  run_damages("KELPO.CFG", damages_of(intact("KELPO.CFG")));
}

TEST(damaged_files, system_file) {
  run_damages("SYS.TXT", damages_of(intact("SYS.TXT")));
}

TEST(damaged_files, caller_file) {
  run_damages("INF.SYS", damages_of(intact("INF.SYS")));
}

TEST(damaged_files, message_file) {
  run_damages("MSG.TXT", damages_of(intact("MSG.TXT")), /*also_help=*/true);
}

TEST(damaged_files, country_ranges) {
  run_damages("countrys", damages_of(intact("countrys")));
}

TEST(damaged_files, directory_index) {
  run_damages("WP_SYS.NDX", damages_of(intact("WP_SYS.NDX")));
}

TEST(damaged_files, directory_data) {
  run_damages("WP.SYS", damages_of(intact("WP.SYS")));
}

TEST(damaged_files, service_answer) {
  std::vector<damage> d = damages_of(framed(club_record()));
  for (damage& x : damages_of(framed(replaced_record()))) {
    x.label = "replaced call, " + x.label;
    d.push_back(std::move(x));
  }
  run_damages("", d);
}

}  // namespace
}  // namespace kelpo::reliability
