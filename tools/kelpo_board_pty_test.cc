// kelpo-board behind a pseudo-terminal, as a board that starts its doors on
// one runs it: the test holds the master side, kelpo-board gets the slave as
// standard input, output and error, in the cooked modes a new terminal has,
// and the test types as callers' terminals do (CR LF, CR NUL, BS).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo::tools {
namespace {

using namespace std::string_literals;

using kelpo::testing::bin_path;
using kelpo::testing::source_path;
using kelpo::testing::temp_dir;

const char* k_prompt =
    "Call sign (H for help, M or F for the menu, B to log off)? ";
const char* k_farewell = "73, Rosalind - thanks for using";

size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos;
       at = s.find(part, at + 1))
    ++n;
  return n;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A copy of the sample board, without a service, and TMPDIR for
// kelpo-board's private folders, holding the caller's drop file.
struct board_copy {
  temp_dir dir;
  temp_dir tmp;
  board_copy() {
    std::filesystem::copy(source_path("examples/board"), dir.path(),
                          std::filesystem::copy_options::recursive);
  }
  // A DOOR32.SYS of Rosalind on node 4 with an hour left.
  std::string door32() {
    return tmp.write("node4/door32.sys",
                     "2\r\n5\r\n38400\r\nA BBS\r\n12\r\nRosalind "
                     "Thornbury\r\nROZ\r\n50\r\n60\r\n1\r\n4\r\n");
  }
  // A DOOR.SYS of Rosalind with `seconds` left (and 0 minutes).
  std::string doorsys(int seconds) {
    std::string bytes;
    const char* lines[] = {
        "COM0:",       "0",       "8", "4", "115200",
        "Y",           "N",       "Y", "Y", "Rosalind Thornbury",
        "Penwick, OH", "",        "",  "",  "100",
        "3",           "01/01/27"};
    for (const char* l : lines) bytes += std::string(l) + "\r\n";
    bytes += std::to_string(seconds) + "\r\n0\r\nGR\r\n";
    return tmp.write("node4/DOOR.SYS", bytes);
  }
  // What is left in TMPDIR but the drop file's folder.
  std::vector<std::string> left_over() {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      if (e.path().filename() != "node4") left.push_back(e.path().string());
    }
    return left;
  }
};

// kelpo-board started on the slave side of a new pseudo-terminal, as its
// controlling terminal. With `stderr_apart`, its standard error is a pipe
// the test reads, as on a board that logs it.
class pty_call {
 public:
  pty_call(board_copy& b, std::vector<std::string> args,
           bool stderr_apart = false, bool raw_before = false) {
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    if (raw_before) {
      termios t;
      tcgetattr(slave_, &t);
      cfmakeraw(&t);
      tcsetattr(slave_, TCSANOW, &t);
    }
    tcgetattr(slave_, &before_);
    int err[2] = {-1, -1};
    if (stderr_apart) {
      EXPECT_EQ(pipe(err), 0);
    }
    args.insert(args.begin(), bin_path("kelpo-board"));
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "TMPDIR=" + b.tmp.path()};
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(stderr_apart ? err[1] : slave_, 2);
      close(master_);
      close(slave_);
      if (stderr_apart) {
        close(err[0]);
        close(err[1]);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (stderr_apart) {
      close(err[1]);
      err_ = err[0];
    }
  }
  ~pty_call() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close_master();
    if (slave_ >= 0) close(slave_);
    if (err_ >= 0) close(err_);
  }
  pty_call(const pty_call&) = delete;
  pty_call& operator=(const pty_call&) = delete;

  const termios& before() const { return before_; }
  termios now() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  const std::string& screen() const { return screen_; }
  pid_t pid() const { return pid_; }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }
  // Reads what the caller's terminal gets until `text` has come `times`
  // times in all, or kelpo-board has ended.
  void read_until(const std::string& text, size_t times) {
    while (count(screen_, text) < times && read_some(100)) {
    }
  }
  // Reads until kelpo-board has ended and returns its exit status.
  int finish() {
    while (read_some(100)) {
    }
    return status_;
  }
  // The caller hangs up: the board closes its side.
  void close_master() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  std::string err() {
    std::string out;
    char buf[4096];
    ssize_t r;
    while (err_ >= 0 && (r = read(err_, buf, sizeof buf)) > 0)
      out.append(buf, r);
    return out;
  }

 private:
  // False once kelpo-board has ended and its output is read.
  bool read_some(int ms) {
    if (status_ >= 0) return false;
    char buf[4096];
    if (master_ >= 0) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, ms) > 0) {
        ssize_t r = read(master_, buf, sizeof buf);
        if (r > 0) {
          screen_.append(buf, static_cast<size_t>(r));
          return true;
        }
      }
    } else {
      usleep(ms * 1000);
    }
    int w;
    if (waitpid(pid_, &w, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
    // What it wrote last is still to be read.
    for (pollfd p{master_, POLLIN, 0}; master_ >= 0 && poll(&p, 1, 0) > 0;) {
      ssize_t r = read(master_, buf, sizeof buf);
      if (r <= 0) break;
      screen_.append(buf, static_cast<size_t>(r));
    }
    return false;
  }

  int master_ = -1, slave_ = -1, err_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  termios before_{};
  std::string screen_;
};

// Every line end on the screen is CR LF, one CR.
bool crlf_only(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
  }
  return true;
}

// The terminals of callers end a line with CR LF or CR NUL and erase with
// BS; the pseudo-terminal's own modes would turn CR LF into two lines, echo
// NUL as ^@ and BS as ^H, and write LF as CR LF again. kelpo-board sees the
// bytes as they were typed, echoes them as the terminal did, and puts the
// modes back as they were.
TEST(kelpo_board_pty, a_caller_on_a_cooked_terminal_sees_one_prompt_per_enter) {
  for (bool stderr_apart : {false, true}) {
    SCOPED_TRACE(stderr_apart ? "standard error apart" : "one terminal");
    board_copy b;
    pty_call call(b, {b.dir.path(), "--dropfile", b.door32()}, stderr_apart);
    // A new terminal's cooked modes, as a board's pseudo-terminal has them.
    const termios& t = call.before();
    ASSERT_TRUE((t.c_lflag & ICANON) && (t.c_lflag & ECHO) &&
                (t.c_lflag & ECHOCTL) && (t.c_iflag & ICRNL) &&
                (t.c_oflag & ONLCR));
    call.read_until(k_prompt, 1);
    call.type("q1abc\r\n");
    call.read_until(k_prompt, 2);
    call.type("q1abx\bc\r\0"s);
    call.read_until(k_prompt, 3);
    call.type("zz\r\n");
    call.read_until(k_prompt, 4);
    call.type("b\r\n");
    EXPECT_EQ(call.finish(), 0);
    const std::string& s = call.screen();
    // The opening prompt and one after each line but the last.
    EXPECT_EQ(count(s, k_prompt), 4u) << s;
    EXPECT_EQ(count(s, "Local note: Sysop of this board"), 2u) << s;
    EXPECT_NE(s.find(std::string(k_prompt) + "q1abx\b \bc\r\n"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find("^@"), std::string::npos) << s;
    EXPECT_EQ(s.find("^H"), std::string::npos) << s;
    EXPECT_EQ(s.find('\0'), std::string::npos);
    EXPECT_TRUE(crlf_only(s)) << s;
    EXPECT_NE(s.find(k_farewell), std::string::npos) << s;
    // The lookup of zz met no service: the remark is the sysop's, never on
    // the caller's screen, and on standard error when that is apart.
    EXPECT_NE(s.find("The callbook is not available"), std::string::npos);
    EXPECT_EQ(s.find("kelpo-board"), std::string::npos) << s;
    EXPECT_EQ(s.find("int66.sock"), std::string::npos) << s;
    if (stderr_apart) {
      EXPECT_NE(call.err().find("kelpo-board: the lookup service cannot be "
                                "reached at "),
                std::string::npos);
    }
    EXPECT_TRUE(same_modes(call.now(), call.before()));
    EXPECT_EQ(b.left_over(), std::vector<std::string>{});
  }
}

// A board that set its terminal raw itself echoes what it wants: kelpo-board
// adds no echo.
TEST(kelpo_board_pty, a_terminal_that_did_not_echo_gets_no_echo) {
  board_copy b;
  pty_call call(b, {b.dir.path(), "--dropfile", b.door32()}, false, true);
  call.read_until(k_prompt, 1);
  call.type("q1abc\r");
  call.read_until(k_prompt, 2);
  call.type("m\r");
  EXPECT_EQ(call.finish(), 0);
  EXPECT_EQ(call.screen().find("q1abc"), std::string::npos) << call.screen();
  EXPECT_EQ(count(call.screen(), "Local note: Sysop of this board"), 1u);
  EXPECT_TRUE(same_modes(call.now(), call.before()));
}

// The door ends by itself: after the idle limit and when the caller's time
// is up, with the farewell; on a hang-up or termination signal at once.
// Each time the terminal's modes are put back and the private folder goes.
TEST(kelpo_board_pty, the_door_ends_by_itself_and_puts_the_modes_back) {
  const struct {
    const char* name;
    bool doorsys;      // a DOOR.SYS with 2 seconds left, else a DOOR32.SYS
    const char* idle;  // --idle
    int signal;        // sent after the opening prompt
    int status;
    bool farewell;
  } cases[] = {
      {"idle limit", false, "1", 0, 0, true},
      {"caller's time", true, "0", 0, 0, true},
      {"hang-up signal", false, "0", SIGHUP, 1, false},
      {"terminated", false, "0", SIGTERM, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_copy b;
    std::string drop = c.doorsys ? b.doorsys(2) : b.door32();
    pty_call call(b, {b.dir.path(), "--dropfile", drop, "--idle", c.idle});
    call.read_until(k_prompt, 1);
    // A line begun and not ended is not looked up.
    call.type("q1a");
    call.read_until("q1a", 1);
    if (c.signal) kill(call.pid(), c.signal);
    EXPECT_EQ(call.finish(), c.status);
    const std::string& s = call.screen();
    EXPECT_EQ(s.find(k_farewell) != std::string::npos, c.farewell) << s;
    EXPECT_EQ(count(s, k_prompt), 1u) << s;
    EXPECT_EQ(s.find("kelpo-board"), std::string::npos) << s;
    EXPECT_TRUE(crlf_only(s)) << s;
    EXPECT_TRUE(same_modes(call.now(), call.before()));
    EXPECT_EQ(b.left_over(), std::vector<std::string>{});
  }
}

// The board closes its side when the caller hangs up: kelpo-board ends and
// removes its private folder.
TEST(kelpo_board_pty, a_caller_who_hangs_up_ends_it) {
  board_copy b;
  pty_call call(b, {b.dir.path(), "--dropfile", b.door32()});
  call.read_until(k_prompt, 1);
  call.close_master();
  int status = call.finish();
  EXPECT_TRUE(status == 0 || status == 1) << status;
  EXPECT_EQ(b.left_over(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelpo::tools
