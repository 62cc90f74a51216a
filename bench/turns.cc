// turns: times whole process runs. Each case is a command started with
// posix_spawn and waited for with wait4; the cases run interleaved, one run
// of each per round in a rotating order, so that the noise of a shared
// machine falls on all of them alike. Prints one line per case with the
// median, the minimum and other quantiles of the wall time, the peak RSS
// and the exit status; and checks that every run printed the same bytes.
//
// usage: turns [--runs N] [--warmup N] [--save DIR] [--samples FILE]
//              -- CASE [::: CASE ...]
//   CASE is NAME [-C DIR] PROGRAM [ARGS...]; PROGRAM is a path.
//   --save DIR writes each case's output to DIR/NAME.out.
//   --samples FILE writes every round's times, one line a round: the
//   microseconds of each case in the order given, so that ratios can be
//   taken between runs made side by side.
// Output lines:
//   case=NAME runs=N median_us=.. min_us=.. p10_us=.. p90_us=.. mean_us=..
//   maxrss_kb=.. status=.. out_bytes=.. out_mismatches=..
// maxrss_kb comes from wait4 and includes the pages of this harness until
// exec (the kernel counts them for the child); see peak_rss for the exact
// figure.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct bench_case {
  std::string name;
  std::string dir;
  std::vector<std::string> argv;
  std::vector<double> micros;
  std::string first_output;
  long maxrss_kb = 0;
  int status = -1;
  int mismatches = 0;
  bool status_changed = false;
};

double now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 +
         static_cast<double>(t.tv_nsec) / 1e3;
}

// Runs the case once; its output lands in *out. Returns false when the
// process could not be started.
bool run_once(bench_case* c, std::string* out, double* micros, long* maxrss,
              int* status) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  if (!c->dir.empty())
    posix_spawn_file_actions_addchdir_np(&fa, c->dir.c_str());
  std::vector<char*> argv;
  for (std::string& a : c->argv) argv.push_back(a.data());
  argv.push_back(nullptr);

  double start = now_us();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    std::fprintf(stderr, "turns: %s: %s\n", argv[0], std::strerror(rc));
    return false;
  }
  out->clear();
  char buf[16384];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int st = 0;
  rusage ru{};
  while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
  }
  *micros = now_us() - start;
  close(fds[0]);
  *maxrss = ru.ru_maxrss;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return true;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

int usage() {
  std::fprintf(stderr,
               "usage: turns [--runs N] [--warmup N] [--save DIR] -- "
               "NAME [-C DIR] PROGRAM [ARGS...] [::: NAME ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200, warmup = 10;
  std::string save, samples;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return usage();
    if (a == "--runs") {
      runs = std::atoi(argv[++i]);
    } else if (a == "--warmup") {
      warmup = std::atoi(argv[++i]);
    } else if (a == "--save") {
      save = argv[++i];
    } else if (a == "--samples") {
      samples = argv[++i];
    } else {
      return usage();
    }
  }
  if (runs < 1 || warmup < 0) return usage();

  std::vector<bench_case> cases;
  while (i < argc) {
    bench_case c;
    c.name = argv[i++];
    if (i + 1 < argc && std::string_view(argv[i]) == "-C") {
      c.dir = argv[i + 1];
      i += 2;
    }
    while (i < argc && std::string_view(argv[i]) != ":::")
      c.argv.emplace_back(argv[i++]);
    if (i < argc) ++i;  // the separator
    if (c.argv.empty()) return usage();
    cases.push_back(std::move(c));
  }
  if (cases.empty()) return usage();

  std::string out;
  for (bench_case& c : cases) c.micros.reserve(static_cast<size_t>(runs));
  const size_t n = cases.size();
  for (int round = -warmup; round < runs; ++round) {
    for (size_t k = 0; k < n; ++k) {
      bench_case& c = cases[(k + static_cast<size_t>(round + warmup)) % n];
      double us;
      long rss;
      int status;
      if (!run_once(&c, &out, &us, &rss, &status)) return 1;
      if (round == -warmup) {
        c.first_output = out;
        c.status = status;
      } else if (out != c.first_output) {
        ++c.mismatches;
      }
      if (status != c.status) c.status_changed = true;
      if (round >= 0) {
        c.micros.push_back(us);
        c.maxrss_kb = std::max(c.maxrss_kb, rss);
      }
    }
  }

  if (!samples.empty()) {
    FILE* f = std::fopen(samples.c_str(), "wb");
    if (!f) {
      std::fprintf(stderr, "turns: cannot write %s\n", samples.c_str());
      return 1;
    }
    for (size_t k = 0; k < n; ++k)
      std::fprintf(f, "%s%s", k ? " " : "", cases[k].name.c_str());
    std::fputc('\n', f);
    for (size_t r = 0; r < static_cast<size_t>(runs); ++r) {
      for (size_t k = 0; k < n; ++k)
        std::fprintf(f, "%s%.1f", k ? " " : "", cases[k].micros[r]);
      std::fputc('\n', f);
    }
    std::fclose(f);
  }

  for (bench_case& c : cases) {
    double sum = 0;
    for (double v : c.micros) sum += v;
    std::printf(
        "case=%s runs=%zu median_us=%.1f min_us=%.1f p10_us=%.1f p90_us=%.1f "
        "mean_us=%.1f maxrss_kb=%ld status=%d%s out_bytes=%zu "
        "out_mismatches=%d\n",
        c.name.c_str(), c.micros.size(), quantile(c.micros, 0.5),
        *std::min_element(c.micros.begin(), c.micros.end()),
        quantile(c.micros, 0.1), quantile(c.micros, 0.9),
        sum / static_cast<double>(c.micros.size()), c.maxrss_kb, c.status,
        c.status_changed ? "(varied)" : "", c.first_output.size(),
        c.mismatches);
    if (!save.empty()) {
      std::string path = save + "/" + c.name + ".out";
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f || std::fwrite(c.first_output.data(), 1, c.first_output.size(),
                            f) != c.first_output.size()) {
        std::fprintf(stderr, "turns: cannot write %s\n", path.c_str());
      }
      if (f) std::fclose(f);
    }
  }
  return 0;
}
