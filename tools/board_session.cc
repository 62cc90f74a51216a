#include "tools/board_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/log_line.h"
#include "service/protocol.h"
#include "tools/board_paths.h"
#include "tools/board_text.h"
#include "tools/caller_terminal.h"
#include "tools/door_runner.h"
#include "tools/dropfile.h"
#include "tools/private_board.h"
#include "tools/service_probe.h"

namespace kelpo::tools {

void line_reader::echo(const char* bytes, size_t n) {
  if (echo_fd_ < 0) return;
  // A caller who is gone is seen at the next read.
  ssize_t w = write(echo_fd_, bytes, n);
  (void)w;
}

line_end line_reader::wait() {
  for (;;) {
    if (stop_requested()) return line_end::stopped;
    clock::time_point now = clock::now();
    if (now >= deadline_) return line_end::time_up;
    // The nearer of the two limits decides how long poll waits.
    clock::time_point until = deadline_;
    bool idle_first = false;
    if (idle_ > clock::duration::zero() && until - now > idle_) {
      until = now + idle_;
      idle_first = true;
    }
    int timeout = -1;
    if (until != clock::time_point::max()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      timeout = static_cast<int>(
          std::min<std::chrono::milliseconds::rep>(ms.count(), 1 << 30));
    }
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, timeout);
    if (r > 0) return line_end::line;
    if (r == 0) {
      // A wait cut short for poll's range goes on.
      if (clock::now() < until) continue;
      return idle_first ? line_end::idle : line_end::time_up;
    }
    if (errno != EINTR) return line_end::line;  // read() tells what is wrong
  }
}

line_end line_reader::next(std::string* line) {
  line->clear();
  for (;;) {
    if (pos_ == len_) {
      line_end waited = wait();
      if (waited != line_end::line) {
        line->clear();
        return waited;
      }
      ssize_t r = read(fd_, buf_, sizeof buf_);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return line->empty() ? line_end::input_ended : line_end::line;
      pos_ = 0;
      len_ = static_cast<size_t>(r);
    }
    char c = buf_[pos_++];
    // CR LF, CR NUL and LF CR are each one Enter: the byte right after
    // the one that ended the line is dropped, and ends nothing itself.
    if (after_cr_ || after_lf_) {
      const bool pair = after_cr_ ? c == '\n' || c == '\0' : c == '\r';
      after_cr_ = after_lf_ = false;
      if (pair) continue;
    }
    if (interrupt_ >= 0 && c == static_cast<char>(interrupt_)) {
      line->clear();
      return line_end::stopped;
    }
    if (end_of_file_ >= 0 && c == static_cast<char>(end_of_file_)) {
      if (line->empty()) return line_end::input_ended;
      continue;
    }
    if (c == '\n' || c == '\r') {
      after_cr_ = c == '\r';
      after_lf_ = c == '\n';
      echo("\r\n", 2);
      return line_end::line;
    }
    if (c == '\b' || c == 0x7f) {
      if (!line->empty()) {
        unsigned char gone = static_cast<unsigned char>(line->back());
        line->pop_back();
        if (gone >= 0x20 || gone == '\t') echo("\b \b", 3);
      }
      continue;
    }
    if (c == '\0') continue;
    if (line->size() < k_max_line) {
      line->push_back(c);
      if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') echo(&c, 1);
    }
  }
}

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

namespace {

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

std::string without_cr(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

// Turns after this one the door ends at once with status 2, saying nothing;
// kelpo-board then says why with this block, and the farewell.
constexpr int k_last_turn = 50;
constexpr int k_turn_limit_block = 19;
constexpr int k_farewell_block = 6;

// The door ends a conversation with status 0 when the caller goes back to
// the menu (M or F) and with status 2 when the caller says bye or the turn
// number passes 50; status 0 on any other turn means it stopped on a file it
// could not open, after telling the caller so.
struct ending {
  const char* meaning;
  bool wrong;  // the sysop must hear of it
};

ending ending_of(int status, int turn, const std::vector<std::string>& words) {
  bool menu = words.size() == 1 && words[0].size() == 1 &&
              (words[0][0] == 'M' || words[0][0] == 'm' || words[0][0] == 'F' ||
               words[0][0] == 'f');
  switch (status) {
    case 0:
      if (menu) return {"the caller went back to the menu (M or F)", false};
      return {
          "the door stopped on a board file it could not open and told "
          "the caller so; kelpo-board --check FOLDER names the file and "
          "the cause",
          true};
    case 2:
      if (turn > k_last_turn) {
        return {
            "the turn number passed 50: the caller typed a line after "
            "the 50 a visit allows (block 19 tells them so)",
            false};
      }
      return {
          "the caller said bye (B): a board that acts on the status "
          "disconnects",
          false};
    default:
      return {"not a status a board expects", true};
  }
}

// The socket the door asks the service on: int66.sock beside the
// configuration file found from the board folder, as the door finds it.
// Empty when there is no configuration (the door says so itself).
std::string service_socket_of(const std::string& board,
                              const std::string& door) {
  const char* path_env = std::getenv("PATH");
  std::string search = board;
  if (path_env && *path_env) search.append(":").append(path_env);
  std::string config;
  if (!find_configuration(board, config_name_from_program(door), search,
                          &config)) {
    return "";
  }
  char name[16];
  wire::socket_name(name, sizeof name, wire::k_detect_vector);
  return folder_of(config) + "/" + name;
}

// The door answers every lookup with block 10 when it cannot reach the
// service; one remark for the board's log says why. Returns whether it said
// so.
bool say_if_service_unreachable(const std::string& socket) {
  probe_result hello = probe_service(socket, 0, "");
  if (!hello.greeted) {
    common::log_line("the lookup service cannot be reached at " + socket +
           ": " + hello.failure +
           "; callers are told the callbook is not available (block 10)");
    return true;
  }
  return false;
}

// Whether the door looks the caller's words up in this turn: every turn
// with words but a single-letter command.
bool looks_up(const std::vector<std::string>& words) {
  return !words.empty() && !(words.size() == 1 && words[0].size() == 1);
}

// Finds the drop file (a board names the node folder more readily than the
// file in it) and reads the caller from it.
bool read_caller(const session_options& options, dropfile_caller* caller,
                 std::string* err) {
  std::string drop = options.dropfile;
  if (is_folder(drop)) {
    std::string door32 = in_folder(drop, "DOOR32.SYS"),
                doorsys = in_folder(drop, "DOOR.SYS");
    if (is_regular(door32)) {
      drop = resolved(door32);
    } else if (is_regular(doorsys)) {
      drop = resolved(doorsys);
    } else {
      *err = "the folder " + drop +
             " holds no drop file (kelpo-board looks there for DOOR32.SYS, "
             "then DOOR.SYS, in capitals or not)";
      return false;
    }
  }
  std::string why = why_unreadable(drop);
  if (!why.empty()) {
    *err = "the drop file " + drop + " " + why;
    return false;
  }
  std::string bytes;
  return read_bytes(drop, &bytes, err) &&
         parse_dropfile(bytes, drop, options.use_alias, caller, err);
}

}  // namespace

int play_board(const session_options& options) {
  const line_reader::clock::time_point start = line_reader::clock::now();
  catch_stop_signals();
  bool drop_mode = !options.dropfile.empty();
  // A board that hands its door one terminal for all three makes standard
  // error the caller's screen: the sysop's remarks go to the system log.
  if (drop_mode && (same_terminal(2, 0) || same_terminal(2, 1))) {
    common::log_to_system_log();
  }
  std::string board = absolute_folder(options.board_dir);
  if (board.empty()) {
    common::log_line(options.board_dir + " is not a folder");
    return 1;
  }
  door_setup setup;
  setup.door = absolute_door(options.door.empty() ? door_beside_program()
                                                  : options.door);
  if (access(setup.door.c_str(), X_OK) != 0) {
    common::log_line("cannot run the door " + setup.door + ": " +
           common::system_error(errno));
    return 1;
  }
  setup.cwd = board;
  setup.record = options.record;
  setup.node = options.node.empty() ? "1" : options.node;
  setup.env = environment_with_path(board);
  setup.quiet = common::logging_to_system_log();

  private_board one_caller;
  dropfile_caller caller;
  if (drop_mode) {
    std::string err;
    if (!read_caller(options, &caller, &err) ||
        !one_caller.create(board, config_name_from_program(setup.door),
                           caller.record_call, caller.first_name,
                           options.message_set, &err)) {
      common::log_line(err);
      return 1;
    }
    setup.cwd = one_caller.path();
    setup.record = std::string(1, '0');  // the one record of the private board
    if (options.node.empty() && !caller.node.empty() &&
        caller.node.find_first_not_of("0123456789") == std::string::npos) {
      setup.node = caller.node;
    }
  }

  int input = 0;
  if (!options.script.empty()) {
    input = open(options.script.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
      common::log_line("cannot open " + options.script + ": " +
             common::system_error(errno));
      return 1;
    }
  }

  // A terminal is put in a raw connection's modes for the conversation, and
  // back at every return below. kelpo-board then does what the terminal did
  // in its own modes: it echoes the typing as it comes, when the terminal
  // echoed it, and keeps its interrupt and end-of-file keys.
  caller_terminal terminal;
  bool terminal_in = options.script.empty() && terminal.take(0);
  line_reader reader(input);
  bool echo = terminal_in ? terminal.echoed() : !drop_mode;
  if (options.echo >= 0) echo = options.echo == 1;
  // Elsewhere the echo is the line, after its Enter: a transcript.
  bool echo_lines = echo && !terminal_in;
  if (terminal_in) {
    if (echo) reader.echo_to(same_terminal(0, 1) ? 1 : 0);
    reader.terminal_keys(terminal.interrupt_key(), terminal.end_of_file_key());
  }
  reader.limit_idle(std::chrono::seconds(options.idle_seconds));
  if (drop_mode && caller.seconds_left > 0) {
    reader.limit_until(start + std::chrono::seconds(caller.seconds_left));
  }

  bool terminal_out = isatty(1);
  bool lf = options.lf && !terminal_out;
  auto show = [&](const std::string& bytes) {
    return write_all(1, lf ? without_cr(bytes) : bytes);
  };
  // What the sysop hears: in drop file mode only what is wrong, as a remark
  // for the board's log; otherwise everything, in the transcript.
  auto note = [&](const std::string& text, bool wrong) {
    // Every note ends the conversation: the terminal's own modes are back
    // for it, and its line end.
    terminal.restore();
    if (!drop_mode) {
      std::fflush(stdout);
      std::printf("\n[kelpo-board] %s\n", text.c_str());
    } else if (wrong) {
      common::log_line(text, "[kelpo-board] ");
    }
  };

  // Checked after each turn that looked a call up, until the service is found
  // unreachable: one line per conversation, when the caller first met it.
  // The socket is found once, at the first lookup.
  bool service_named = false;
  bool socket_found = false;
  std::string socket;

  int status = 1;
  int turn = 0;
  std::vector<std::string> last_words;
  for (; status == 1; ++turn) {
    std::vector<std::string> words;
    if (turn > 0) {
      std::string line;
      std::string after = " after turn " + std::to_string(turn - 1);
      switch (reader.next(&line)) {
        case line_end::line:
          break;
        case line_end::input_ended:
          // A caller who hangs up is no news for the board's log.
          note("end of the caller's input" + after, false);
          return 0;
        case line_end::stopped:
          note("stopped" + after, true);
          return 1;
        case line_end::idle:
          show(door_block(setup, k_farewell_block));
          note("nothing typed for " + std::to_string(options.idle_seconds) +
                   " seconds" + after + "; the caller was bid farewell",
               false);
          return 0;
        case line_end::time_up:
          show(door_block(setup, k_farewell_block));
          note("the caller's time on the board was up" + after +
                   "; the caller was bid farewell",
               false);
          return 0;
      }
      if (echo_lines && !show(line + "\r\n")) return 1;
      words = split_words(line);
    }
    door_result r = run_door(setup, turn, words);
    if (!r.failure.empty() && r.status != 0 && r.status != 1 && r.status != 2) {
      common::log_line("turn " + std::to_string(turn) + ": " + r.failure);
      return 1;
    }
    if (!show(r.output)) return 1;  // the caller is gone
    if (!service_named && looks_up(words)) {
      if (!socket_found) {
        socket = service_socket_of(board, setup.door);
        socket_found = true;
      }
      // Without a configuration the door says so itself.
      service_named = socket.empty() || say_if_service_unreachable(socket);
    }
    status = r.status;
    last_words = words;
    if (stop_requested()) return 1;
  }
  --turn;  // the last turn run
  if (status == 2 && turn > k_last_turn) {
    // Without the block in the message file the door ends as it always
    // did, without a word.
    std::string why = door_block(setup, k_turn_limit_block);
    if (!why.empty()) show(why + door_block(setup, k_farewell_block));
  }
  // A board's log hears only of what is wrong; a transcript tells it all.
  ending end = ending_of(status, turn, last_words);
  note("the door ended with status " + std::to_string(status) + ": " +
           end.meaning,
       end.wrong);
  return end.wrong ? 1 : 0;
}

}  // namespace kelpo::tools
