// The callbook replaced again and again while 16 callers query the service
// over its socket, then removed, then put back: every answer is the whole
// record of one callbook (never a mix, never a call the file does not
// hold), each caller sees the files in the order they were put in place,
// the CD-ROM text stands in while the file is gone, and answers come back
// with it, all without a restart of the service.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reliability/support.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo::reliability {
namespace {

constexpr int k_calls = 400;
constexpr int k_clients = 16;
constexpr int k_generations = 30;

std::string call_of(int i) {
  char s[16];
  std::snprintf(s, sizeof s, "K%dSW", i);
  return s;
}

// Generation g of the callbook: every call with texts naming g, so that a
// record mixed from two files cannot match either.
std::vector<row> generation(int g) {
  std::vector<row> rows;
  const std::string tag = std::to_string(g);
  for (int i = 0; i < k_calls; ++i) {
    rows.push_back({{"call", call_of(i)},
                    {"first_name", "G" + tag},
                    {"last_name", "L" + tag + " " + call_of(i)},
                    {"city", "C" + tag},
                    {"grid", "FN" + tag}});
  }
  return rows;
}

std::string answer_of(int i, int g) {
  const std::string tag = std::to_string(g);
  return field_answer({{181, call_of(i)},
                       {184, "G" + tag},
                       {186, "L" + tag + " " + call_of(i)},
                       {191, "C" + tag},
                       {205, "FN" + tag}});
}

// What the callers are told the callbook is doing. Each change is announced
// before it is made, so that what a caller hears is an upper bound of what
// the service can have seen.
enum phase : int { k_replacing, k_removed, k_restored, k_done };

constexpr int k_restored_generation = k_generations + 1;
constexpr int k_saw_cdrom = -2;

struct shared {
  std::atomic<int> phase{k_replacing};
  std::atomic<int> generation{0};  // the newest file announced
  std::atomic<long> answers{0};
  // Each caller's latest state: the generation of its last record answer,
  // or k_saw_cdrom.
  std::atomic<int> seen[k_clients];
  std::mutex mu;
  std::vector<std::string> faults;
  void fault(const std::string& f) {
    std::lock_guard<std::mutex> lock(mu);
    if (faults.size() < 20) faults.push_back(f);
  }
};

// One caller: queries until told to stop, checking every answer.
void caller(const std::string& socket, int id, shared* s) {
  wire_client c(socket);
  if (!c.connected() || !c.open_like_the_door()) {
    s->fault("caller " + std::to_string(id) + ": no greeting");
    return;
  }
  int last = -1;       // generation of the last record answer
  bool cdrom = false;  // the CD-ROM text came after it
  for (int n = 0; s->phase.load() != k_done; ++n) {
    const int i = (id * 131 + n * 7) % (k_calls + 1);  // k_calls: absent
    const std::string key =
        (i == k_calls ? std::string("Q9NONE") : call_of(i)) +
        (n % 5 == 0 ? "/P" : "");
    const std::string got = c.query(key);
    const int phase = s->phase.load();
    const int newest = s->generation.load();
    s->answers.fetch_add(1);
    const std::string where = "caller " + std::to_string(id) + " query " +
                              std::to_string(n) + " key " + key + ": ";

    if (got == cdrom_answer('D')) {
      if (phase < k_removed) {
        s->fault(where + "CD-ROM text while the callbook is there");
      } else if (last == k_restored_generation && !cdrom) {
        s->fault(where + "CD-ROM text after the restored callbook");
      }
      cdrom = true;
      s->seen[id].store(k_saw_cdrom);
      continue;
    }
    if (got == no_match_answer()) {
      if (i != k_calls) s->fault(where + "NO MATCH for a call it holds");
      continue;  // says nothing about which file answered
    }
    int g = -1;
    for (int k = 0; k <= k_restored_generation && g < 0; ++k) {
      if (i < k_calls && got == answer_of(i, k)) g = k;
    }
    if (g < 0) {
      s->fault(where + "an answer of no callbook: " + got);
    } else if (g > newest) {
      s->fault(where + "generation " + std::to_string(g) +
               " before it was put in place");
    } else if (g < last) {
      s->fault(where + "generation " + std::to_string(g) + " after " +
               std::to_string(last));
    } else if (cdrom && g != k_restored_generation) {
      s->fault(where + "a record of the removed file after the CD-ROM text");
    } else {
      last = g;
      cdrom = false;
      s->seen[id].store(g);
    }
  }
}

TEST(callbook_swap, replaced_and_removed_under_sixteen_callers) {
  testing::temp_dir dir;
  const std::string callbook = dir.file("callbook.db");
  const std::string socket = dir.file("int66.sock");
  std::string err;
  ASSERT_TRUE(make_callbook(callbook, generation(0), &err)) << err;
  child_process service(
      testing::bin_path("kelpo-service"),
      {"--callbook", callbook, "--dir", dir.path(), "--threads", "4"},
      dir.file("service.log"));
  ASSERT_TRUE(service.ready(socket)) << service.log();

  shared s;
  for (auto& v : s.seen) v.store(-1);
  // Waits until every caller has seen `state`; a safety net of 30 s turns a
  // service that never takes a change up into a failure.
  auto all_see = [&](int state, const char* what) {
    auto count = [&] {
      int n = 0;
      for (auto& v : s.seen) n += v.load() == state;
      return n;
    };
    for (int i = 0; i < 3000 && count() < k_clients; ++i) ::usleep(10 * 1000);
    EXPECT_EQ(count(), k_clients) << what;
  };

  std::vector<std::thread> callers;
  for (int id = 0; id < k_clients; ++id) {
    callers.emplace_back(caller, socket, id, &s);
  }
  all_see(0, "the first callbook");
  for (int g = 1; g <= k_generations; ++g) {
    s.generation.store(g);
    ASSERT_TRUE(make_callbook(callbook, generation(g), &err)) << err;
    ::usleep(15 * 1000);
  }
  all_see(k_generations, "the last replacement");
  const long replacing = s.answers.load();

  s.phase.store(k_removed);
  ASSERT_EQ(::unlink(callbook.c_str()), 0);
  all_see(k_saw_cdrom, "the removal");
  const long removed = s.answers.load() - replacing;

  s.phase.store(k_restored);
  s.generation.store(k_restored_generation);
  ASSERT_TRUE(make_callbook(callbook, generation(k_restored_generation), &err))
      << err;
  all_see(k_restored_generation, "the restored callbook");
  s.phase.store(k_done);
  for (std::thread& t : callers) t.join();

  for (const std::string& f : s.faults) ADD_FAILURE() << f;
  std::cout << "answers: " << s.answers.load() << " (" << replacing
            << " while the callbook was replaced " << k_generations
            << " times, " << removed
            << " while it was gone), faults: " << s.faults.size() << "\n";

  EXPECT_EQ(service.stop(SIGTERM), 0);
  const std::string log = service.log();
  EXPECT_NE(log.find("error: callbook not available: " + callbook),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("callbook " + callbook + " is available"),
            std::string::npos)
      << log;
  // Nothing but the callbook and the log is left in the folder.
  EXPECT_EQ(folder_entries(dir.path()),
            (std::vector<std::string>{"callbook.db", "service.log"}));
}

}  // namespace
}  // namespace kelpo::reliability
