#include "tools/door_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log_line.h"
#include "config/configuration.h"
#include "config/run_context.h"
#include "config/site_files.h"
#include "host/output.h"
#include "host/text_file.h"
#include "messages/message_file.h"

extern char** environ;

namespace kelpo::tools {

namespace {

// The exit status of a child that showed its block.
constexpr int k_block_shown = 3;

volatile sig_atomic_t g_stop = 0;

void on_stop(int) { g_stop = 1; }

std::vector<char*> pointers(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

void catch_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns so the flag is seen
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool stop_requested() { return g_stop != 0; }

std::vector<std::string> environment_with_path(const std::string& dir) {
  std::vector<std::string> env;
  std::string path;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "PATH=", 5) == 0) {
      path = *e + 5;
    } else {
      env.emplace_back(*e);
    }
  }
  env.push_back("PATH=" + dir + (path.empty() ? "" : ":" + path));
  return env;
}

std::string door_beside_program() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "kelpo";
  self[n] = '\0';
  std::string s(self);
  return s.substr(0, s.rfind('/') + 1) + "kelpo";
}

std::string absolute_door(const std::string& door) {
  char buf[PATH_MAX];
  if (door.empty() || realpath(door.c_str(), buf) == nullptr) return door;
  return buf;
}

namespace {

// Starts a child whose standard output is collected and whose standard
// input is /dev/null (the caller's next line must stay for kelpo-board),
// runs `body` in it (which must end the child), and waits for it.
template <typename Body>
door_result run_child(const door_setup& setup, Body body) {
  door_result result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.failure = std::string("cannot make a pipe: ") + common::system_error(errno);
    return result;
  }
  // What the child inherits buffered must not come out twice.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    result.failure =
        std::string("cannot start the door: ") + common::system_error(errno);
    close(out[0]);
    close(out[1]);
    return result;
  }
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      if (setup.quiet) dup2(null_fd, 2);
    }
    dup2(out[1], 1);
    signal(SIGPIPE, SIG_DFL);
    if (chdir(setup.cwd.c_str()) != 0) _exit(126);
    body();
    _exit(127);
  }
  close(out[1]);
  char buf[4096];
  for (;;) {
    ssize_t r = read(out[0], buf, sizeof buf);
    if (r > 0) {
      result.output.append(buf, static_cast<size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) {
      if (stop_requested()) kill(pid, SIGTERM);
      continue;
    }
    break;
  }
  close(out[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      result.failure = std::string("lost the door: ") + common::system_error(errno);
      return result;
    }
    if (stop_requested()) kill(pid, SIGTERM);
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
    if (result.status == 127 || result.status == 126) {
      result.failure = result.status == 127 ? "cannot run " + setup.door
                                            : "cannot enter " + setup.cwd;
    }
  } else if (WIFSIGNALED(wstatus)) {
    result.status = 128 + WTERMSIG(wstatus);
    result.failure =
        "the door was killed by signal " + std::to_string(WTERMSIG(wstatus));
  }
  return result;
}

}  // namespace

door_result run_door(const door_setup& setup, int turn,
                     const std::vector<std::string>& words) {
  std::vector<std::string> args = {setup.door, setup.node, std::to_string(turn),
                                   "0", setup.record};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(setup.env);
  return run_child(setup, [&] { execve(argv[0], argv.data(), envp.data()); });
}

std::string door_block(const door_setup& setup, int block) {
  std::string path;
  for (const std::string& e : setup.env) {
    if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
  }
  door_result r = run_child(setup, [&] {
    // The door's own start-up, in its order, then the block: the texts of
    // its escapes and the board's '$' rule are the door's. A board file
    // that cannot be read ends the child without a word.
    setenv("PATH", path.c_str(), 1);
    file_error err;
    text_file config_file;
    if (!read_configuration(setup.door.c_str(), &config_file, &g_run.config,
                            &err) ||
        !read_system_file(g_run.config.system_file_path, &g_run.system,
                          &err)) {
      _exit(0);
    }
    output_double_dollars(g_run.system.keyed);
    if (!read_caller_record(g_run.system, setup.record.c_str(),
                            setup.node.c_str(), &g_run.caller, &err) ||
        !open_message_file(&config_file, g_run.config,
                           g_run.caller.message_set, &g_message_file, &err)) {
      _exit(0);
    }
    print_block(block);
    exit_process(k_block_shown);
  });
  // Any other status is a start-up that stopped on a board file.
  return r.status == k_block_shown ? r.output : std::string();
}

}  // namespace kelpo::tools
