#include "tools/door_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kelpo::tools {

namespace {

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

door_result run_door(const door_setup& setup, int turn,
                     const std::vector<std::string>& words) {
  door_result result;
  std::vector<std::string> args = {setup.door, setup.node, std::to_string(turn),
                                   "0", setup.record};
  args.insert(args.end(), words.begin(), words.end());
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.failure = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(setup.env);
  pid_t pid = fork();
  if (pid < 0) {
    result.failure =
        std::string("cannot start the door: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return result;
  }
  if (pid == 0) {
    // The door reads nothing from standard input; the caller's next line must
    // stay for kelpo-board.
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    dup2(out[1], 1);
    signal(SIGPIPE, SIG_DFL);
    if (chdir(setup.cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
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
      result.failure = std::string("lost the door: ") + std::strerror(errno);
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

}  // namespace kelpo::tools
