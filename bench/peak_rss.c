/* peak_rss: runs a command and prints its peak resident set size. A child's
   peak includes the pages of the process that started it until it calls
   exec, so this starter is a small static program that holds almost
   nothing. Running the baseline through it shows the floor.

   usage: peak_rss [-C DIR] [-n RUNS] PROGRAM [ARGS...]
   Prints "maxrss_kb=N status=S min_elapsed_ms=T" on standard output, N
   being the largest peak over RUNS runs (default 5) and T the wall time of
   the fastest run. The command's standard output goes to /dev/null; its
   standard error is left as it is. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* dir = NULL;
  int runs = 5;
  int i = 1;
  while (i + 1 < argc && argv[i][0] == '-') {
    if (strcmp(argv[i], "-C") == 0) {
      dir = argv[i + 1];
    } else if (strcmp(argv[i], "-n") == 0) {
      runs = atoi(argv[i + 1]);
    } else {
      break;
    }
    i += 2;
  }
  if (i >= argc || runs < 1) {
    fputs("usage: peak_rss [-C DIR] [-n RUNS] PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  if (dir && chdir(dir) != 0) {
    perror(dir);
    return 2;
  }
  long peak = 0;
  int last_status = -1;
  double best_ms = -1;
  for (int r = 0; r < runs; ++r) {
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid < 0) {
      perror("fork");
      return 1;
    }
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
      }
      execv(argv[i], argv + i);
      _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) {
      perror("wait4");
      return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double ms = (double)(t1.tv_sec - t0.tv_sec) * 1e3 +
                (double)(t1.tv_nsec - t0.tv_nsec) / 1e6;
    if (best_ms < 0 || ms < best_ms) best_ms = ms;
    if (ru.ru_maxrss > peak) peak = ru.ru_maxrss;
    last_status =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  printf("maxrss_kb=%ld status=%d min_elapsed_ms=%.3f\n", peak, last_status,
         best_ms);
  return 0;
}
