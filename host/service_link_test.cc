#include "host/service_link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "service/protocol.h"
#include "testing/temp_dir.h"

namespace kelpo {
namespace {

using std::chrono::milliseconds;
using std::this_thread::sleep_for;

// A service played by the test on int66.sock in a temporary folder: each
// connection it accepts is handed to `script` on a thread of its own.
class scripted_service {
 public:
  explicit scripted_service(std::function<void(int)> script)
      : script_(std::move(script)) {
    std::string path = dir_.file("int66.sock");
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listen_fd_, 4), 0);
    thread_ = std::thread([this] {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      script_(fd);
      close(fd);
    });
  }
  ~scripted_service() {
    shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    close(listen_fd_);
  }
  // The configuration file's path that puts the door's socket here.
  std::string config() const { return dir_.file("KELPO.CFG"); }

 private:
  testing::temp_dir dir_;
  std::function<void(int)> script_;
  int listen_fd_ = -1;
  std::thread thread_;
};

void send_text(int fd, const std::string& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

std::string framed(const std::string& text) {
  return std::string{static_cast<char>(text.size() & 0xff),
                     static_cast<char>(text.size() >> 8)} +
         text;
}

// Waits until the door has sent a request, or has gone.
void await_request(int fd) {
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, -1);
}

// A board that takes its time before the door first waits for the service
// charges the service nothing: the greeting's window and the run's budget
// both start with that first wait.
TEST(service_link, the_clock_starts_when_the_door_first_waits) {
  // The greeting comes after the window counted from the connection has
  // passed, and well within the one counted from the first wait.
  scripted_service slow_greeting([](int fd) {
    sleep_for(milliseconds(2600));
    send_text(fd, wire::k_greeting);
  });
  EXPECT_EXIT(
      {
        int fd = service_open(slow_greeting.config().c_str(), 0x66);
        sleep_for(milliseconds(2100));  // the board's files are read
        _exit(fd >= 0 && service_greeted(fd) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  // The answer comes after the budget counted from the connection has
  // passed.
  scripted_service slow_start([](int fd) {
    send_text(fd, wire::k_greeting);
    await_request(fd);
    sleep_for(milliseconds(100));
    send_text(fd, framed(std::string("NO MATCH", 9)));
  });
  auto late_query = [&] {
    int fd = service_open(slow_start.config().c_str(), 0x66);
    sleep_for(milliseconds(k_service_wait_ms + 300));
    unsigned char request[8] = {3, 0, 0, 0, 0, 0, 1, 0};
    char answer[wire::k_reply_size];
    return fd >= 0 && service_greeted(fd) &&
           service_send(fd, request, sizeof request) &&
           service_send(fd, "", 1) &&
           service_receive_answer(fd, answer, sizeof answer) == 9 &&
           std::string(answer) == "NO MATCH";
  };
  EXPECT_EXIT(_exit(late_query() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Answers arrive however the service's writes fall: several in one piece,
// one across several pieces; the stream is read exactly as it was sent.
TEST(service_link, answers_are_read_as_they_were_framed) {
  const std::string big(wire::k_reply_size, 'z');
  scripted_service service([&](int fd) {
    send_text(fd, std::string(wire::k_greeting) + framed("abc") + framed("de"));
    sleep_for(milliseconds(30));
    std::string split = framed(big);
    send_text(fd, split.substr(0, 1));
    sleep_for(milliseconds(30));
    send_text(fd, split.substr(1, 100));
    sleep_for(milliseconds(30));
    send_text(fd, split.substr(101) + framed(""));
    send_text(fd, framed(std::string(wire::k_reply_size + 1, 'y')));
  });
  // Which step failed, or 0.
  auto read_all = [&] {
    int fd = service_open(service.config().c_str(), 0x66);
    if (fd < 0 || !service_greeted(fd)) return 1;
    char a[wire::k_reply_size];
    if (service_receive_answer(fd, a, sizeof a) != 3 || std::string(a, 3) != "abc") {
      return 2;
    }
    if (service_receive_answer(fd, a, sizeof a) != 2 || std::string(a, 2) != "de") {
      return 3;
    }
    if (service_receive_answer(fd, a, sizeof a) != static_cast<int>(sizeof a) ||
        std::string(a, sizeof a) != big) {
      return 4;
    }
    if (service_receive_answer(fd, a, sizeof a) != 0) return 5;
    // Longer than the record: the service is out of step.
    if (service_receive_answer(fd, a, sizeof a) != -1) return 6;
    return 0;
  };
  EXPECT_EXIT(_exit(read_all()), ::testing::ExitedWithCode(0), "");
}

TEST(service_link, no_service_is_no_connection) {
  testing::temp_dir dir;
  EXPECT_LT(service_connect(dir.file("KELPO.CFG").c_str(), 0x66), 0);
  // A folder too long for a socket's address.
  std::string deep = "/" + std::string(200, 'd') + "/KELPO.CFG";
  EXPECT_LT(service_connect(deep.c_str(), 0x66), 0);
}

}  // namespace
}  // namespace kelpo
