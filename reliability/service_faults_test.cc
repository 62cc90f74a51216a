// The real door against the real service while the service is killed,
// stalled and restarted over the socket it left behind: every turn ends with
// a board status, the next turn after the service is back works, and the
// board folder holds nothing more at the end than at the start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reliability/q1abc_board.h"
#include "reliability/support.h"
#include "testing/board_fixture.h"

namespace kelpo::reliability {
namespace {

using testing::bin_path;
using testing::board;
using testing::fake_service;
using testing::run_result;


class service_faults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(make_q1abc_board(b_, callbook(), &err)) << err;
    files_before_ = folder_entries(b_.dir.path());
  }

  // What the services of a failed test said, to see why.
  void TearDown() override {
    if (HasFailure()) {
      std::printf("service log:\n%s", testing::read_file(log()).c_str());
    }
  }

  std::string callbook() const { return b_.dir.file("callbook.db"); }
  std::string socket() const { return b_.dir.file("int66.sock"); }
  std::string log() const { return b_.dir.file("service.log"); }

  std::unique_ptr<child_process> start_service() {
    auto s = std::make_unique<child_process>(
        bin_path("kelpo-service"),
        std::vector<std::string>{"--callbook", callbook(), "--dir",
                                 b_.dir.path(), "--threads", "1"},
        log());
    EXPECT_TRUE(s->ready(socket())) << s->log();
    return s;
  }

  // One turn of the conversation: kelpo NODE TURN ARG3 RECORD WORDS.
  run_result turn(int n, const std::string& words = "") const {
    std::vector<std::string> args = {"1", std::to_string(n), "2", "0"};
    if (!words.empty()) args.push_back(words);
    return b_.run(args);
  }

  // The service stopped: the board folder holds what it held before the
  // test started the service (the socket is gone, nothing was added), and
  // no process of the test is left.
  void expect_nothing_left() {
    std::vector<std::string> now = folder_entries(b_.dir.path());
    std::erase(now, "service.log");
    EXPECT_EQ(now, files_before_);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  }

  board b_;
  std::vector<std::string> files_before_;
};

TEST_F(service_faults, killed_between_turns_then_restarted_over_its_socket) {
  auto service = start_service();
  run_result r = turn(0);
  EXPECT_EQ(r.out, crlf("<B2>\n<B4>\n"));
  EXPECT_EQ(r.status, 1);
  r = turn(1, "q1abc");
  EXPECT_EQ(r.out, k_report);
  EXPECT_EQ(r.status, 1);

  // SIGKILL gives the service no chance to remove its socket.
  EXPECT_EQ(service->stop(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(testing::file_exists(socket()));
  for (int n : {2, 3}) {
    r = turn(n, "q1abc");
    EXPECT_EQ(r.out, k_directory_only) << "turn " << n;
    EXPECT_EQ(r.status, 1) << "turn " << n;
  }

  service = start_service();
  EXPECT_NE(service->log().find("replaced the stale socket"), std::string::npos)
      << service->log();
  r = turn(4, "Q1ABC");
  EXPECT_EQ(r.out, k_report);
  EXPECT_EQ(r.status, 1);
  r = turn(5, "M");
  EXPECT_EQ(r.out, crlf("<B6>\n"));
  EXPECT_EQ(r.status, 0);

  EXPECT_EQ(service->stop(SIGTERM), 0);
  expect_nothing_left();
}

TEST_F(service_faults, killed_while_a_door_waits_for_it) {
  auto service = start_service();
  ASSERT_EQ(turn(1, "Q1ABC").out, k_report);

  // Stopped, the service greets nobody: the door waits on it, and the
  // service dies while the door waits.
  service->signal(SIGSTOP);
  wait_until_stopped(service->pid());
  run_result waiting;
  std::thread door([&] { waiting = turn(2, "Q1ABC"); });
  ::usleep(300 * 1000);
  EXPECT_EQ(service->stop(SIGKILL), 128 + SIGKILL);
  door.join();
  EXPECT_EQ(waiting.out, k_directory_only);
  EXPECT_EQ(waiting.status, 1);

  service = start_service();
  EXPECT_EQ(turn(3, "Q1ABC").out, k_report);
  EXPECT_EQ(service->stop(SIGTERM), 0);
  expect_nothing_left();
}

TEST_F(service_faults, stalled_past_the_doors_wait) {
  auto service = start_service();
  ASSERT_EQ(turn(1, "Q1ABC").out, k_report);
  const int descriptors = settled_descriptors(service->pid());
  ASSERT_GT(descriptors, 0);

  // Two turns while the service is stopped: each door gives up on the
  // greeting and ends its turn, leaving its connection in the backlog.
  service->signal(SIGSTOP);
  wait_until_stopped(service->pid());
  for (int n : {2, 3}) {
    run_result r = turn(n, "Q1ABC");
    EXPECT_EQ(r.out, k_directory_only) << "turn " << n;
    EXPECT_EQ(r.status, 1) << "turn " << n;
  }
  // Woken, the service finds two callers gone; the next one is served.
  service->signal(SIGCONT);
  run_result r = turn(4, "Q1ABC");
  EXPECT_EQ(r.out, k_report);
  EXPECT_EQ(r.status, 1);
  // The abandoned connections are closed, not kept.
  EXPECT_EQ(settled_descriptors(service->pid()), descriptors);

  EXPECT_EQ(service->stop(SIGTERM), 0);
  expect_nothing_left();
}

TEST_F(service_faults, connection_lost_while_the_door_waits_for_an_answer) {
  // A service that takes the query, then stalls and goes away before it
  // answers: the door has its greeting and its request out, and waits.
  auto stalling = std::make_unique<fake_service>(b_.dir.path());
  stalling->behaviour = fake_service::mode::stall_on_query;
  stalling->start();
  run_result waiting;
  std::thread door([&] { waiting = turn(1, "Q1ABC"); });
  // Drive, reply size, query: the door now waits for its answer.
  while (stalling->requests().size() < 3) ::usleep(10 * 1000);
  stalling.reset();  // closes the connection under the waiting door
  door.join();
  EXPECT_EQ(waiting.status, 1);
  EXPECT_EQ(waiting.out, crlf("<B13>\n<B4>\n"));

  auto service = start_service();
  EXPECT_EQ(turn(2, "Q1ABC").out, k_report);
  EXPECT_EQ(service->stop(SIGTERM), 0);
  expect_nothing_left();
}

}  // namespace
}  // namespace kelpo::reliability
