// kelpo-load: a bounded load test of the door and the service. Builds a
// board and a callbook in a work folder, starts kelpo-service on them, and
// keeps a given number of door processes running at once for a given time,
// checking every turn's output and status against the callbook; meanwhile
// it holds idle connections, callers that send their requests a byte at a
// time and callers that never read their answers. At the end it compares
// the service's descriptors and memory with what they were before.
// Prints its figures; exit status 0 when every turn was right and nothing
// was left behind, 1 otherwise, 2 for a usage error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "callbook/schema.h"
#include "reliability/support.h"

namespace kelpo::reliability {
namespace {

struct options {
  std::string door, service;
  int doors = 200;
  int seconds = 60;
  int warmup = 5;
  int idle = 300;
  int slow = 20;
  int stuck = 20;
  int calls = 20000;
  int sample = 2000;
  int threads = 0;
  int idle_timeout = -1;
  unsigned seed = 1;
  std::string work;
  bool keep = false;
};

const char k_usage[] =
    "usage: kelpo-load [options]\n"
    "\n"
    "Runs DOORS door processes at a time for SECONDS against one\n"
    "kelpo-service, checking every turn against the callbook, while IDLE\n"
    "connections send nothing, SLOW callers send their requests a byte at a\n"
    "time and STUCK callers never read their answers.\n"
    "\n"
    "  --doors N         door processes at a time (200)\n"
    "  --seconds N       length of the measured run (60)\n"
    "  --warmup N        seconds of the same load before it (5)\n"
    "  --idle N          idle connections held open (300)\n"
    "  --slow N          callers sending a byte every 20 ms (20)\n"
    "  --stuck N         callers that never read (20)\n"
    "  --calls N         rows of the generated callbook (20000)\n"
    "  --sample N        distinct turns checked against the callbook (2000)\n"
    "  --threads N       the service's --threads (its default)\n"
    "  --idle-timeout N  the service's --idle-timeout (its default)\n"
    "  --seed N          of the random choice of turns (1)\n"
    "  --door PATH       the door (kelpo beside this program)\n"
    "  --service PATH    the service (kelpo-service beside this program)\n"
    "  --work DIR        the work folder (a new one in TMPDIR, removed)\n"
    "  --keep            keep the work folder\n";

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

bool parse_options(int argc, char** argv, options* o, std::string* err) {
  const std::string self = std::filesystem::canonical("/proc/self/exe");
  const std::string bin = self.substr(0, self.rfind('/') + 1);
  o->door = bin + "kelpo";
  o->service = bin + "kelpo-service";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") {
      o->keep = true;
      continue;
    }
    if (a == "--help") {
      *err = "";
      return false;
    }
    if (i + 1 >= argc) {
      *err = a + ": needs a value";
      return false;
    }
    const std::string v = argv[++i];
    int* number = a == "--doors"          ? &o->doors
                  : a == "--seconds"      ? &o->seconds
                  : a == "--warmup"       ? &o->warmup
                  : a == "--idle"         ? &o->idle
                  : a == "--slow"         ? &o->slow
                  : a == "--stuck"        ? &o->stuck
                  : a == "--calls"        ? &o->calls
                  : a == "--sample"       ? &o->sample
                  : a == "--threads"      ? &o->threads
                  : a == "--idle-timeout" ? &o->idle_timeout
                                          : nullptr;
    if (number != nullptr) {
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || n < 0 || n > 1000000) {
        *err = a + " '" + v + "': not a number 0 to 1000000";
        return false;
      }
      *number = static_cast<int>(n);
    } else if (a == "--seed") {
      o->seed = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (a == "--door") {
      o->door = v;
    } else if (a == "--service") {
      o->service = v;
    } else if (a == "--work") {
      o->work = v;
    } else {
      *err = "unknown option '" + a + "'";
      return false;
    }
  }
  if (o->doors < 1 || o->calls < 100 || o->sample < 10) {
    *err =
        "--doors must be 1 or more, --calls 100 or more, --sample 10 or more";
    return false;
  }
  return true;
}

// ---- the board and the callbook ------------------------------------------

// What a row of the generated callbook is, and so what the door must say.
enum class kind { ordinary, club, replaced, deceased };

struct call_row {
  std::string call;
  kind k;
  int target = -1;  // replaced: the row of the new call
  bool in_directory = false;
  std::vector<std::pair<int, std::string>> fields;  // marker order
};

std::string call_name(int i) {
  // Q, a digit, three letters: 175760 distinct calls of 5 characters.
  std::string s = "Q";
  s += static_cast<char>('0' + i % 10);
  int rest = i / 10;
  std::string letters;
  for (int k = 0; k < 3; ++k) {
    letters += static_cast<char>('A' + rest % 26);
    rest /= 26;
  }
  return s + letters;
}

std::vector<call_row> make_rows(int n) {
  std::vector<call_row> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    call_row& r = rows[static_cast<size_t>(i)];
    r.call = call_name(i);
    const std::string tag = std::to_string(i);
    switch (i % 50) {
      case 7:
        r.k = kind::replaced;
        r.target = (i + 1) % n;
        r.fields = {
            {181, r.call}, {183, "X"}, {186, "NOW " + call_name(r.target)}};
        break;
      case 13:
        r.k = kind::deceased;
        r.fields = {{181, r.call}, {183, "D"}, {186, "L" + tag}};
        break;
      case 21:
        r.k = kind::club;
        r.fields = {{181, r.call},       {183, "C"},
                    {186, "CLUB" + tag}, {188, tag + " QUARRY RD"},
                    {191, "TOWN" + tag}, {192, "VT"},
                    {193, "05999"},      {200, call_name((i + 2) % n)}};
        break;
      default:
        r.k = kind::ordinary;
        r.fields = {{181, r.call},
                    {182, "E"},
                    {184, "F" + tag},
                    {186, "L" + tag},
                    {188, tag + " MAIN ST"},
                    {191, "CITY" + tag},
                    {192, "VT"},
                    {193, "05999"},
                    {194, "20200615"},
                    {196, "20300615"},
                    {202, "Active"}};
        r.in_directory = i % 10 == 3;
    }
  }
  return rows;
}

const char* column_of(int marker) {
  for (const callbook::column& c : callbook::k_columns) {
    if (c.marker == marker) return c.name;
  }
  return "?";
}

std::string numbered_messages() {
  std::string s = "; kelpo-load messages\n";
  for (int l = 1; l <= 31; ++l)
    s += std::string("L").append(std::to_string(l)) + "\n";
  for (int b = 2; b <= 18; ++b) s += "#\n<B" + std::to_string(b) + ">\n";
  return s;
}

bool write_text(const std::string& path, const std::string& bytes,
                std::string* err) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    *err = path + ": cannot write";
    return false;
  }
  return true;
}

bool make_board(const std::string& dir, const std::vector<call_row>& rows,
                std::string* err) {
  std::string caller(360, '\0');
  std::memcpy(caller.data(), "LOAD TESTER", 11);
  std::memcpy(caller.data() + 139, "Anytown", 7);
  // The directory: every row marked for it, sorted by key as the door's
  // search needs.
  std::vector<std::pair<std::string, int>> index;
  std::string data;
  for (const call_row& r : rows) {
    if (!r.in_directory) continue;
    std::string rec(194, '\0');
    const std::string text = "NOTE " + r.call;
    std::memcpy(rec.data() + 32, text.data(), text.size());
    index.push_back({r.call, static_cast<int>(data.size() / 194)});
    data += rec;
  }
  std::sort(index.begin(), index.end());
  std::string ndx;
  for (const auto& [call, n] : index) {
    std::string key = call.substr(0, 6);
    key.resize(6, '\0');
    ndx += key;
    for (int b = 0; b < 4; ++b) {
      ndx += static_cast<char>((static_cast<unsigned>(n) >> (8 * b)) & 0xff);
    }
  }
  std::vector<row> book;
  for (const call_row& r : rows) {
    row b;
    for (const auto& [marker, text] : r.fields) {
      b.push_back({column_of(marker), text});
    }
    book.push_back(std::move(b));
  }
  return write_text(
             dir + "/KELPO.CFG",
             "; kelpo-load board\n102\nSYS.TXT\n.\n./\nYES\nYES\nMSG.TXT\n",
             err) &&
         write_text(dir + "/SYS.TXT",
                    "q1ld-1 load\nline2\nline3\nLoad Test BBS\n./\n6\n7\n8\n9\n"
                    "10\nSam Sysop\n",
                    err) &&
         write_text(dir + "/INF.SYS", caller, err) &&
         write_text(dir + "/MSG.TXT", numbered_messages(), err) &&
         write_text(dir + "/countrys",
                    "Q     QZZ   Testland\nA     ZZZ   Elsewhere\n", err) &&
         write_text(dir + "/WP_SYS.NDX", ndx, err) &&
         write_text(dir + "/WP.SYS", data, err) &&
         make_callbook(dir + "/callbook.db", book, err);
}

// ---- turns and what they must print ---------------------------------------

struct turn_input {
  std::string word;
  bool opening = false;  // turn 0: block 3 first, no prompt, status 0
  int row = -1;          // the row the word names; -1: none
};

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Checks a door's output against the callbook: the reply the row must give,
// within the frame of its turn. Empty when right, else what is wrong.
std::string check_against_callbook(const turn_input& in,
                                   const std::vector<call_row>& rows,
                                   const std::string& out, int status) {
  const std::string prompt = "<B4>\r\n", opening = "<B3>\r\n";
  std::string reply = out;
  if (in.opening) {
    if (status != 0) return "status " + std::to_string(status) + ", not 0";
    if (reply.rfind(opening, 0) != 0) return "no block 3 first";
    reply = reply.substr(opening.size());
  } else {
    if (status != 1) return "status " + std::to_string(status) + ", not 1";
    if (reply.size() < prompt.size() ||
        reply.compare(reply.size() - prompt.size(), prompt.size(), prompt) !=
            0) {
      return "does not end with the prompt";
    }
    reply.resize(reply.size() - prompt.size());
  }
  if (in.row < 0) {
    return reply == "<B11>\r\n" ? "" : "not NO MATCH (block 11)";
  }
  const call_row& r = rows[static_cast<size_t>(in.row)];
  const bool portable = contains(in.word, "/");
  auto names = [&](const call_row& x) {
    const std::string& tag = x.fields[2].second.substr(1);  // F<i>
    return "F" + tag + " L" + tag + " ";
  };
  switch (r.k) {
    case kind::deceased:
      return reply == "<B17>\r\n" ? "" : "not block 17 for a deceased holder";
    case kind::replaced: {
      const call_row& t = rows[static_cast<size_t>(r.target)];
      if (reply.rfind("<B12>\r\n", 0) != 0) return "no block 12 first";
      if (!contains(reply, "\r\n" + t.call + " ")) return "not the new call";
      if (!contains(reply, names(t))) return "not the new holder's name";
      return "";
    }
    case kind::club:
      if (!contains(reply, "\r\n" + r.call + " ")) return "not the call";
      if (!contains(reply, r.fields[2].second + " ")) return "not the club";
      if (!contains(reply, "Testland")) return "no country";
      return "";
    case kind::ordinary:
      if (!contains(reply, "\r\n" + r.call + " ")) return "not the call";
      if (!contains(reply, names(r))) return "not the holder's name";
      if (!contains(reply, r.fields[4].second + "\r\n"))
        return "not the street";
      if (!contains(reply, r.fields[5].second + ", VT  05999")) {
        return "not the city";
      }
      if (!contains(reply, "Testland")) return "no country";
      if (r.in_directory && !portable &&
          !contains(reply, "NOTE " + r.call + "\r\n")) {
        return "no directory note";
      }
      return "";
  }
  return "unknown row";
}

std::vector<turn_input> make_sample(const std::vector<call_row>& rows, int n,
                                    std::mt19937* rng) {
  std::vector<turn_input> sample;
  for (int i = 0; i < n; ++i) {
    turn_input t;
    const unsigned pick = (*rng)() % 100;
    if (pick < 5) {
      t.word = "Q" + std::to_string(i % 10) + "NONE";  // in no row
    } else {
      t.row = static_cast<int>((*rng)() % rows.size());
      t.word = rows[static_cast<size_t>(t.row)].call;
      if (pick < 15) t.word += "/P";
      if (pick >= 15 && pick < 25) {
        for (char& c : t.word) {
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
      }
    }
    t.opening = (*rng)() % 10 == 0;
    sample.push_back(std::move(t));
  }
  return sample;
}

// ---- running doors ----------------------------------------------------------

struct door_run {
  pid_t pid = -1;
  int out = -1;  // read end of the door's standard output and error
  size_t input = 0;
  double started = 0;
  std::string output;
};

struct tallies {
  long turns = 0;
  long errors = 0;
  std::vector<float> ms;
  std::vector<std::string> first_errors;
  void error(const std::string& e) {
    ++errors;
    if (first_errors.size() < 10) first_errors.push_back(e);
  }
};

// Starts doors from several threads at once: a single thread could start
// only a few thousand a second, and the doors would spend their time
// waiting to be reaped rather than running. Each thread waits for its own
// doors only, so the service (also a child) is never reaped here.
class door_pool {
 public:
  door_pool(const options& o, const std::vector<turn_input>& inputs)
      : o_(o), inputs_(inputs) {}

  // Keeps `parallel` doors running until `until` (or until every input has
  // run once when `once`), calling done(input, output, status) for each,
  // one call at a time. Stops early once the service has ended.
  template <typename F>
  void run(int parallel, double until, bool once, child_process* service,
           unsigned seed, tallies* t, F done) {
    const int threads = std::min(parallel, 8);
    std::atomic<size_t> next{0};
    std::atomic<bool> give_up{false};
    std::mutex mu;
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k) {
      const int share = parallel / threads + (k < parallel % threads ? 1 : 0);
      pool.emplace_back([&, k, share] {
        std::mt19937 rng(seed * 977 + static_cast<unsigned>(k));
        std::vector<door_run> running;
        std::vector<pollfd> fds;
        for (;;) {
          while (static_cast<int>(running.size()) < share && !give_up.load()) {
            size_t input;
            if (once) {
              input = next.fetch_add(1);
              if (input >= inputs_.size()) break;
            } else {
              if (now_s() >= until) break;
              input = rng() % inputs_.size();
            }
            door_run r;
            if (const int rc = spawn(input, &r); rc != 0) {
              std::lock_guard<std::mutex> lock(mu);
              t->error("cannot start the door: " +
                       std::string(std::strerror(rc)));
              give_up.store(true);
              break;
            }
            running.push_back(std::move(r));
          }
          if (running.empty()) break;
          fds.resize(running.size());
          for (size_t i = 0; i < running.size(); ++i) {
            fds[i] = {running[i].out, POLLIN, 0};
          }
          if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
          for (size_t i = running.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            door_run& r = running[i];
            char buf[4096];
            const ssize_t n = ::read(r.out, buf, sizeof buf);
            if (n > 0) {
              r.output.append(buf, static_cast<size_t>(n));
              continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // The door has closed its output: it has ended or is ending.
            ::close(r.out);
            int st = 0;
            while (::waitpid(r.pid, &st, 0) < 0 && errno == EINTR) {
            }
            const float ms = static_cast<float>((now_s() - r.started) * 1000);
            const int status =
                WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            {
              std::lock_guard<std::mutex> lock(mu);
              ++t->turns;
              t->ms.push_back(ms);
              done(r.input, r.output, status);
            }
            running[i] = std::move(running.back());
            running.pop_back();
          }
        }
      });
    }
    // Meanwhile: is the service still there?
    std::thread watch([&] {
      while (!give_up.load()) {
        if (!service->running()) {
          std::lock_guard<std::mutex> lock(mu);
          t->error("the service ended under load");
          give_up.store(true);
        }
        ::usleep(50 * 1000);
      }
    });
    for (std::thread& th : pool) th.join();
    give_up.store(true);
    watch.join();
  }

 private:
  // Starts the door for `input`: 0, or the error number.
  int spawn(size_t input, door_run* r) {
    const turn_input& in = inputs_[input];
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    const std::string turn = in.opening ? "0" : std::to_string(1 + input % 50);
    std::vector<std::string> args = {o_.door, "1", turn, "2", "0", in.word};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char path_env[] = "PATH=/nonexistent";
    char* envp[] = {path_env, nullptr};
    r->started = now_s();
    const int rc =
        posix_spawn(&r->pid, o_.door.c_str(), &fa, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    if (rc != 0) {
      ::close(p[0]);
      return rc;
    }
    r->out = p[0];
    r->input = input;
    return 0;
  }

  const options& o_;
  const std::vector<turn_input>& inputs_;
};

// ---- callers that are not doors
// -----------------------------------------------

int connect_to(const std::string& socket, bool nonblocking) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket.c_str());
  const int fd = ::socket(
      AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0),
      0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 &&
      errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct side_callers {
  std::atomic<bool> stop{false};
  std::atomic<long> idle_reopened{0};
  std::atomic<long> slow_answers{0};
  std::atomic<long> slow_errors{0};
  std::atomic<long> stuck_queries{0};
  std::atomic<long> connect_failures{0};
  std::vector<std::thread> threads;
  std::vector<int> stuck_fds;

  void start(const options& o, const std::string& socket,
             const std::vector<call_row>& rows) {
    // Idle: connected, never a byte sent or read; reopened when the
    // service closes them for idleness.
    if (o.idle > 0) {
      threads.emplace_back([this, &o, socket] {
        std::vector<pollfd> fds(static_cast<size_t>(o.idle));
        for (pollfd& p : fds) {
          p = {connect_to(socket, true), POLLRDHUP, 0};
          if (p.fd < 0) ++connect_failures;
        }
        while (!stop.load()) {
          if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
          for (pollfd& p : fds) {
            if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
              ::close(p.fd);
              p.fd = connect_to(socket, true);
              ++idle_reopened;
            }
          }
        }
        for (pollfd& p : fds) {
          if (p.fd >= 0) ::close(p.fd);
        }
      });
    }
    // Slow: every request a byte at a time, 20 ms apart; each answer checked.
    for (int s = 0; s < o.slow; ++s) {
      threads.emplace_back([this, s, socket, &rows] {
        size_t i = static_cast<size_t>(s) * 37;
        while (!stop.load()) {
          wire_client c(socket);
          if (!c.connected() || c.read(7) != "CALLTSR") {
            ++connect_failures;
            ::usleep(100 * 1000);
            continue;
          }
          for (int q = 0; q < 20 && !stop.load(); ++q) {
            do {
              i = (i + 1) % rows.size();
            } while (rows[i].k != kind::ordinary);
            const std::string bytes = query_bytes(rows[i].call);
            bool sent = true;
            for (size_t b = 0; b < bytes.size() && sent; ++b) {
              sent = c.send(bytes.substr(b, 1));
              ::usleep(20 * 1000);
            }
            const std::string h = sent ? c.read(wire::k_answer_header_size) : "";
            const bool framed = h.size() == wire::k_answer_header_size;
            const size_t n = framed ? wire::decode_answer_length(h.data()) : 0;
            if (framed && c.read(n) == field_answer(rows[i].fields)) {
              ++slow_answers;
            } else if (!stop.load()) {
              ++slow_errors;
              break;
            }
          }
        }
      });
    }
    // Stuck: queries sent until the socket takes no more, answers never read.
    for (int s = 0; s < o.stuck; ++s) {
      const int fd = connect_to(socket, false);
      if (fd < 0) {
        ++connect_failures;
        continue;
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      std::string burst;
      for (int q = 0; q < 256; ++q)
        burst += query_bytes(rows[static_cast<size_t>(q)].call);
      const size_t one = burst.size() / 256;
      size_t sent = 0;
      for (int tries = 0; tries < 1000; ++tries) {
        const ssize_t w =
            ::send(fd, burst.data() + sent % burst.size(),
                   burst.size() - sent % burst.size(), MSG_NOSIGNAL);
        if (w > 0) {
          sent += static_cast<size_t>(w);
          tries = 0;
          continue;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) == 0) break;  // full for good
      }
      stuck_queries += static_cast<long>(sent / one);
      stuck_fds.push_back(fd);
    }
  }

  void finish() {
    stop.store(true);
    for (std::thread& t : threads) t.join();
    for (int fd : stuck_fds) ::close(fd);
    threads.clear();
    stuck_fds.clear();
  }
};

float percentile(std::vector<float> v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * v.size()));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

int run(const options& o) {
  std::string work = o.work;
  if (work.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/kelpo-load-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "kelpo-load: cannot make a work folder\n");
      return 1;
    }
    work = pattern;
  } else {
    std::filesystem::create_directories(work);
  }
  std::mt19937 rng(o.seed);
  const std::vector<call_row> rows = make_rows(o.calls);
  std::string err;
  if (!make_board(work, rows, &err)) {
    std::fprintf(stderr, "kelpo-load: %s\n", err.c_str());
    return 1;
  }
  if (::chdir(work.c_str()) != 0) return 1;
  const std::vector<turn_input> inputs = make_sample(rows, o.sample, &rng);

  std::vector<std::string> args = {"--callbook", work + "/callbook.db", "--dir",
                                   work};
  if (o.threads > 0)
    args.insert(args.end(), {"--threads", std::to_string(o.threads)});
  if (o.idle_timeout >= 0) {
    args.insert(args.end(), {"--idle-timeout", std::to_string(o.idle_timeout)});
  }
  child_process service(o.service, args, work + "/service.log");
  const std::string socket = work + "/int66.sock";
  if (!service.ready(socket)) {
    std::fprintf(stderr, "kelpo-load: the service did not start:\n%s",
                 service.log().c_str());
    return 1;
  }

  std::printf("kelpo-load: %d doors at a time for %d s against one service\n",
              o.doors, o.seconds);
  std::printf("callbook: %d calls; %zu distinct turns checked against it\n",
              o.calls, inputs.size());

  // Every distinct turn once, checked against the callbook; its output is
  // then what every later run of it must print, byte for byte.
  door_pool pool(o, inputs);
  std::vector<std::string> reference(inputs.size());
  std::vector<int> reference_status(inputs.size(), -1);
  tallies first;
  pool.run(std::min(o.doors, 16), 0, true, &service, o.seed, &first,
           [&](size_t i, const std::string& out, int status) {
             const std::string why =
                 check_against_callbook(inputs[i], rows, out, status);
             if (!why.empty()) {
               first.error("'" + inputs[i].word + "': " + why + ": " + out);
             }
             reference[i] = out;
             reference_status[i] = status;
           });
  std::printf("checked against the callbook: %ld turns, errors: %ld\n",
              first.turns, first.errors);

  const long rss_cold = resident_kib(service.pid());

  // One phase of load: the doors, and beside them the callers that are not
  // doors, all gone again at its end.
  int fds_peak = 0;
  auto load_phase = [&](int seconds, unsigned seed, tallies* t,
                        side_callers* side) {
    side->start(o, socket, rows);
    const double start = now_s();
    pool.run(o.doors, start + seconds, false, &service, seed, t,
             [&](size_t i, const std::string& out, int status) {
               if (out != reference[i] || status != reference_status[i]) {
                 t->error("'" + inputs[i].word + "': status " +
                          std::to_string(status) + ", printed: " + out);
               }
               if (t->turns % 1000 == 0) {
                 fds_peak = std::max(fds_peak, open_descriptors(service.pid()));
               }
             });
    const double elapsed = now_s() - start;
    side->finish();
    return elapsed;
  };

  // A warm-up fills the service's caches and connection slots, so that what
  // the measured run adds to them shows.
  tallies warm;
  side_callers warm_side;
  if (o.warmup > 0) load_phase(o.warmup, o.seed + 1, &warm, &warm_side);
  const int fds_before = settled_descriptors(service.pid());
  const long rss_before = resident_kib(service.pid());

  tallies load;
  side_callers side;
  const double elapsed = load_phase(o.seconds, o.seed + 2, &load, &side);

  const int fds_after = settled_descriptors(service.pid(), 10000);
  const long rss_after = resident_kib(service.pid());
  const long rss_peak = peak_resident_kib(service.pid());
  const int stopped = service.stop(SIGTERM);
  const std::string log = service.log();
  // "error" from the service itself, "ERROR" from a sanitizer.
  long log_errors = 0;
  for (const char* word : {"error", "ERROR"}) {
    for (size_t at = log.find(word); at != std::string::npos;
         at = log.find(word, at + 1)) {
      ++log_errors;
    }
  }
  if (log_errors > 0) std::printf("service log:\n%s", log.c_str());

  if (o.warmup > 0) {
    std::printf("warm-up: %ld turns in %d s, errors: %ld\n", warm.turns,
                o.warmup, warm.errors);
  }
  std::printf("turns: %ld in %.1f s (%.0f a second), errors: %ld\n", load.turns,
              elapsed, load.turns / elapsed, load.errors);
  std::printf(
      "door run time: median %.1f ms, 99th percentile %.1f ms, longest "
      "%.1f ms\n",
      percentile(load.ms, 0.5), percentile(load.ms, 0.99),
      percentile(load.ms, 1.0));
  std::printf(
      "idle connections: %d held, %ld reopened after the service "
      "closed them\n",
      o.idle, side.idle_reopened.load());
  std::printf("slow callers: %d, answers %ld, errors %ld\n", o.slow,
              side.slow_answers.load(), side.slow_errors.load());
  std::printf("stuck callers: %d, queries sent and never read %ld\n", o.stuck,
              side.stuck_queries.load());
  std::printf("connections that could not be made: %ld\n",
              side.connect_failures.load() + warm_side.connect_failures.load());
  std::printf("service descriptors: before %d, peak seen %d, after %d\n",
              fds_before, fds_peak, fds_after);
  std::printf(
      "service memory (resident): %ld KiB at the start, before %ld "
      "KiB, after %ld KiB, peak %ld KiB\n",
      rss_cold, rss_before, rss_after, rss_peak);
  std::printf("service: stopped with status %d, %ld error lines in its log\n",
              stopped, log_errors);
  for (const tallies* t : {&first, &warm, &load}) {
    for (const std::string& e : t->first_errors) {
      std::printf("error: %s\n", e.c_str());
    }
  }

  const bool pass = first.errors == 0 && warm.errors == 0 && load.errors == 0 &&
                    load.turns > 0 && side.slow_errors.load() == 0 &&
                    warm_side.slow_errors.load() == 0 &&
                    (o.slow == 0 || side.slow_answers.load() > 0) &&
                    side.connect_failures.load() == 0 &&
                    warm_side.connect_failures.load() == 0 &&
                    fds_after == fds_before && stopped == 0 && log_errors == 0;
  std::printf("result: %s\n", pass ? "pass" : "FAIL");
  if (!o.keep) {
    if (::chdir("/") != 0) {
    }
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
  }
  return pass ? 0 : 1;
}

}  // namespace
}  // namespace kelpo::reliability

int main(int argc, char** argv) {
  kelpo::reliability::options o;
  std::string err;
  if (!kelpo::reliability::parse_options(argc, argv, &o, &err)) {
    if (err.empty()) {
      std::fputs(kelpo::reliability::k_usage, stdout);
      return 0;
    }
    std::fprintf(stderr, "kelpo-load: %s\n%s", err.c_str(),
                 kelpo::reliability::k_usage);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  return kelpo::reliability::run(o);
}
