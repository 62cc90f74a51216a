#include "tools/board_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "service/protocol.h"
#include "tools/board_paths.h"
#include "tools/board_text.h"
#include "tools/door_runner.h"
#include "tools/dropfile.h"
#include "tools/private_board.h"
#include "tools/service_probe.h"

namespace kelpo::tools {

bool line_reader::next(std::string* line) {
  line->clear();
  for (;;) {
    if (pos_ == len_) {
      ssize_t r = read(fd_, buf_, sizeof buf_);
      if (r < 0 && errno == EINTR) {
        if (stop_requested()) return false;
        continue;
      }
      if (r <= 0) return !line->empty();
      pos_ = 0;
      len_ = static_cast<size_t>(r);
    }
    char c = buf_[pos_++];
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n' || c == '\0') continue;
    }
    if (c == '\n') return true;
    if (c == '\r') {
      after_cr_ = true;
      return true;
    }
    if (c == '\b' || c == 0x7f) {
      if (!line->empty()) line->pop_back();
      continue;
    }
    if (c == '\0') continue;
    if (line->size() < k_max_line) line->push_back(c);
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

// The door ends a conversation with status 0 when the caller goes back to
// the menu (M or F) and with status 2 when the caller says bye or the turn
// number passes 50; status 0 on any other turn means it stopped on a file it
// could not open, after telling the caller so.
struct ending {
  const char* meaning;
  bool wrong;  // the sysop must hear of it
};

ending ending_of(int status, const std::vector<std::string>& words) {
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
      return {
          "the caller said bye (B): the board disconnects, or the turn "
          "number passed 50",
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
// service; one line on standard error, which the board logs, says why.
// Returns whether it said so.
bool say_if_service_unreachable(const std::string& socket) {
  probe_result hello = probe_service(socket, 0, "");
  if (!hello.greeted) {
    std::fprintf(stderr,
                 "kelpo-board: the lookup service cannot be reached at %s: "
                 "%s; callers are told the callbook is not available (block 10)\n",
                 socket.c_str(), hello.failure.c_str());
    return true;
  }
  return false;
}

// Whether the door looks the caller's words up in this turn: every turn
// with words but a single-letter command.
bool looks_up(const std::vector<std::string>& words) {
  return !words.empty() && !(words.size() == 1 && words[0].size() == 1);
}

}  // namespace

int play_board(const session_options& options) {
  catch_stop_signals();
  std::string board = absolute_folder(options.board_dir);
  if (board.empty()) {
    std::fprintf(stderr, "kelpo-board: %s is not a folder\n",
                 options.board_dir.c_str());
    return 1;
  }
  door_setup setup;
  setup.door = absolute_door(options.door.empty() ? door_beside_program()
                                                  : options.door);
  if (access(setup.door.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "kelpo-board: cannot run the door %s: %s\n",
                 setup.door.c_str(), std::strerror(errno));
    return 1;
  }
  setup.cwd = board;
  setup.record = options.record;
  setup.node = options.node.empty() ? "1" : options.node;
  setup.env = environment_with_path(board);

  bool drop_mode = !options.dropfile.empty();
  // In drop file mode standard output is the caller's: kelpo-board's own
  // remarks go to standard error, where the board logs them.
  FILE* notes = drop_mode ? stderr : stdout;
  private_board one_caller;
  if (drop_mode) {
    std::string bytes, err;
    dropfile_caller caller;
    // Boards name the node folder more readily than the file in it.
    std::string drop = options.dropfile;
    std::string why;
    if (is_folder(drop)) {
      std::string door32 = in_folder(drop, "DOOR32.SYS"),
                  doorsys = in_folder(drop, "DOOR.SYS");
      if (is_regular(door32)) {
        drop = resolved(door32);
      } else if (is_regular(doorsys)) {
        drop = resolved(doorsys);
      } else {
        why = "the folder " + drop +
              " holds no drop file (kelpo-board looks there for DOOR32.SYS, "
              "then DOOR.SYS, in capitals or not)";
      }
    }
    if (why.empty()) {
      why = why_unreadable(drop);
      if (!why.empty()) why = "the drop file " + drop + " " + why;
    }
    if (!why.empty()) {
      std::fprintf(stderr, "kelpo-board: %s\n", why.c_str());
      return 1;
    }
    if (!read_bytes(drop, &bytes, &err) ||
        !parse_dropfile(bytes, drop, options.use_alias, &caller, &err) ||
        !one_caller.create(board, config_name_from_program(setup.door),
                           caller.record_call, caller.first_name,
                           options.message_set, &err)) {
      std::fprintf(stderr, "kelpo-board: %s\n", err.c_str());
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
      std::fprintf(stderr, "kelpo-board: cannot open %s: %s\n",
                   options.script.c_str(), std::strerror(errno));
      return 1;
    }
  }

  bool terminal_in = options.script.empty() && isatty(0);
  bool terminal_out = isatty(1);
  bool echo =
      options.echo >= 0 ? options.echo == 1 : !terminal_in && !drop_mode;
  bool lf = options.lf && !terminal_out;
  auto show = [&](const std::string& bytes) {
    return write_all(1, lf ? without_cr(bytes) : bytes);
  };

  // Checked after each turn that looked a call up, until the service is found
  // unreachable: one line per conversation, when the caller first met it.
  // The socket is found once, at the first lookup.
  bool service_named = false;
  bool socket_found = false;
  std::string socket;

  line_reader reader(input);
  int status = 1;
  std::vector<std::string> last_words;
  for (int turn = 0; status == 1; ++turn) {
    std::vector<std::string> words;
    if (turn > 0) {
      std::string line;
      if (!reader.next(&line)) {
        // A caller who hangs up is no news for the board's log.
        bool stopped = stop_requested();
        if (stopped || !drop_mode) {
          std::fflush(stdout);
          std::fprintf(notes, "%s[kelpo-board] %s after turn %d\n",
                       drop_mode ? "" : "\n",
                       stopped ? "stopped" : "end of the caller's input",
                       turn - 1);
        }
        return stopped ? 1 : 0;
      }
      if (echo && !show(line + "\r\n")) return 1;
      words = split_words(line);
    }
    door_result r = run_door(setup, turn, words);
    if (!r.failure.empty() && r.status != 0 && r.status != 1 && r.status != 2) {
      std::fprintf(stderr, "kelpo-board: turn %d: %s\n", turn,
                   r.failure.c_str());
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
  // A board's log hears only of what is wrong; a transcript tells it all.
  ending end = ending_of(status, last_words);
  if (end.wrong || !drop_mode) {
    std::fflush(stdout);
    std::fprintf(notes, "%s[kelpo-board] the door ended with status %d: %s\n",
                 drop_mode ? "" : "\n", status, end.meaning);
  }
  return end.wrong ? 1 : 0;
}

}  // namespace kelpo::tools
