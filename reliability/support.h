// Support for the reliability tests and the load tool: kelpo-service and
// the importer as child processes, callbooks written with SQLite, a client that
// speaks the service's protocol, and a look at a process's descriptors and
// memory. No test framework here, so that the load tool can use it too.
#ifndef KELPO_RELIABILITY_SUPPORT_H_
#define KELPO_RELIABILITY_SUPPORT_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelpo::reliability {

// A callbook row: (column, text) pairs, column names of callbook/schema.h.
using row = std::vector<std::pair<std::string, std::string>>;

// Writes a callbook holding `rows` to `path` + ".tmp" and renames it over
// `path`, as an import does. False with *err on any failure.
bool make_callbook(const std::string& path, const std::vector<row>& rows,
                   std::string* err);

// The answer of the service to a key found with these fields, as it arrives
// (marker, text, ..., CE hex, end mark); fields given in marker order.
std::string field_answer(const std::vector<std::pair<int, std::string>>& f);
// Text answers as they arrive, end mark included.
std::string no_match_answer();
std::string cdrom_answer(char drive_letter);

// A program (kelpo-service, an import) started with `args`, its standard
// output and error going to the file `log`. Killed (SIGKILL) and reaped when
// destroyed if still there.
class child_process {
 public:
  child_process(const std::string& program,
                const std::vector<std::string>& args, const std::string& log);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return pid_; }
  // For a service: waits up to `patience_ms` until it greets on `socket`;
  // false when it has ended or does not greet in time.
  bool ready(const std::string& socket, int patience_ms = 30000);
  // Sends `sig` (SIGSTOP, SIGCONT, ...) and returns at once.
  void signal(int sig) const;
  // Sends `sig` and reaps the process: its exit status, or 128 + signal.
  int stop(int sig);
  // Waits for the process to end by itself: its status as stop() gives it.
  int wait();
  // Whether it has not ended yet (an ended process is reaped).
  bool running();
  std::string log() const;

 private:
  void reap(int options);
  pid_t pid_ = -1;
  int status_ = -1;
  std::string log_;
};

// One connection to the service, blocking with a generous time limit so
// that a broken service makes a test fail rather than hang.
class wire_client {
 public:
  explicit wire_client(const std::string& socket, int patience_s = 30);
  ~wire_client();
  wire_client(const wire_client&) = delete;
  wire_client& operator=(const wire_client&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool send(const std::string& bytes);
  // Up to n bytes; fewer when the stream ends or the time limit passes.
  std::string read(size_t n);
  // Reads the greeting and sets drive D: and the 200-byte reply, as the
  // door does; false when the greeting is not the service's.
  bool open_like_the_door(int drive = 3);
  // Sends a query for `key` and returns the answer's bytes, or "<broken>".
  std::string query(const std::string& key);

 private:
  int fd_ = -1;
};

// The bytes of one request frame, and of a query with its key.
std::string request_bytes(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
std::string query_bytes(const std::string& key);

// The open descriptors of a process (entries of /proc/PID/fd), -1 if unknown.
int open_descriptors(pid_t pid);
// The same once the count has stayed put for 100 ms (at most `patience_ms`),
// so that connections just closed by their callers are gone from it.
int settled_descriptors(pid_t pid, int patience_ms = 5000);
// Waits until every thread of the process is stopped (state T), at most
// `patience_ms`: a stop signal reaches the threads one after another, and a
// thread not yet stopped may still accept and answer a caller.
void wait_until_stopped(pid_t pid, int patience_ms = 5000);
// VmRSS and VmHWM of /proc/PID/status in KiB, -1 if unknown.
long resident_kib(pid_t pid);
long peak_resident_kib(pid_t pid);

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> folder_entries(const std::string& dir);

// LF as CR LF, as the door writes it.
std::string crlf(const std::string& s);

}  // namespace kelpo::reliability

#endif  // KELPO_RELIABILITY_SUPPORT_H_
