#include "driver/turn.h"

#include <cstring>

#include "config/configuration.h"
#include "config/site_files.h"
#include "config/text_helpers.h"
#include "config/run_context.h"
#include "host/output.h"
#include "host/text_file.h"
#include "lookup/lookup_flow.h"
#include "lookup/reply_record.h"
#include "lookup/service.h"
#include "lookup/service_patterns.h"
#include "messages/message_file.h"

namespace kelpo {

namespace {

constexpr int k_last_turn = 50;
// Arguments 1 to 4 are the board's; the caller's words start at 5.
constexpr int k_first_word = 5;

// The banner's version text: the release number, three characters.
char g_version_text[4];

// The configuration file, open from its reading to the choice of the
// message file, so that the choice reads it again without reopening it.
text_file g_config_file;

void print_banner() {
  output_text("KELPO.EXE Version ");
  output_text(g_version_text);
  output_text("  Callsign lookup door\n");
}

[[noreturn]] void finish_turn() {
  print_block(4);
  exit_process(1);
}

[[noreturn]] void say_goodbye(int status) {
  print_block(6);
  exit_process(status);
}

// What the caller is told when a board file cannot be read: its message,
// and the end of the run with status 0.
[[noreturn]] void fail(const file_error& err) {
  const char* path = err.path;
  switch (err.file) {
    case board_file::configuration:
      if (err.why == file_failure::not_found) {
        fail_file("Configuration file ", path, " cannot be found.\n\n");
      }
      // This one message is given twice.
      fail_file("Configuration file ", path, " cannot be opened.\n\n", 2);
    case board_file::system_file:
      fail_file("Unable to open file ", path,
                " for reading.\nPlease tell SYSOP.\n");
    case board_file::caller_file:
      fail_file("Unable to open file ", path,
                " for reading.\nPlease tell SYSOP\n");
    case board_file::message_file:
      fail_file("Cannot open ", path, "");
    case board_file::countrys:
      fail_file("Error opening file ", path, "\n");
    case board_file::directory_index:
    case board_file::directory_data:
    case board_file::white_pages:
      fail_file("Cannot open ", path, "\n");
  }
  fail_file("Cannot open ", path, "\n");
}

// A pattern is searched where the message file words the answer; anything
// else, and a pattern where it does not, is looked up as a call sign.
void lookup_and_print(char* command) {
  char reply[k_reply_capacity] = {};
  if (is_pattern_command(command) && patterns_enabled()) {
    search_pattern(command, reply, sizeof reply);
  } else {
    file_error err;
    if (lookup_callsign(command, reply, sizeof reply, &err) < 0) fail(err);
  }
  output_text(reply);
}

// Reads the board's files in their fixed order into g_run and opens the
// message file; the first that cannot be read ends the run. `first_key` is
// the text the turn will look up, or null.
void load_board(const char* program, const char* record_text,
                const char* caller_call, const char* first_key) {
  file_error err;
  if (!read_configuration(program, &g_config_file, &g_run.config, &err)) {
    fail(err);
  }
  // The service's greeting, and the answer to the first query, can travel
  // while the board's files are read.
  // A pattern may not be looked up at all: only the greeting travels.
  if (first_key) {
    service_open_early(is_pattern_command(first_key) ? nullptr : first_key);
  }
  if (!read_system_file(g_run.config.system_file_path, &g_run.system, &err)) {
    fail(err);
  }
  // Such a board expands '$' escapes again in what the door prints.
  output_double_dollars(g_run.system.keyed);
  if (!read_caller_record(g_run.system, record_text, caller_call,
                          &g_run.caller, &err) ||
      !open_message_file(&g_config_file, g_run.config,
                         g_run.caller.message_set, &g_message_file, &err)) {
    fail(err);
  }
  // Every turn shows a block; one that looks up indexes the file before it
  // reads the service's answer, which has been on its way since the
  // configuration was read.
  if (first_key) index_message_file();
}

// The board may leave the CR or LF that ended the caller's line on the last
// word. Every argument loses its trailing CR and LF bytes, and a caller's
// word left empty is no word: the words after it move up. Returns the new
// argument count.
int trim_arguments(int argc, char** argv) {
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    char* word = argv[i];
    size_t n = strlen(word);
    while (n > 0 && (word[n - 1] == '\r' || word[n - 1] == '\n'))
      word[--n] = '\0';
    if (i >= k_first_word && n == 0) continue;
    argv[kept++] = word;
  }
  return kept;
}

}  // namespace

void handle_command(char* text) {
  upper_case(text);
  if (text[0] != '\0' && text[1] == '\0') {
    switch (text[0]) {
      case '?':
      case 'H':
        print_banner();
        print_block(5);
        finish_turn();
      case 'M':
      case 'F':
        say_goodbye(0);
      case 'B':
        say_goodbye(2);
      default:
        // "*" alone is a pattern, and one too broad to search.
        if (is_pattern_command(text) && patterns_enabled()) {
          lookup_and_print(text);
        }
        finish_turn();
    }
  }
  lookup_and_print(text);
  finish_turn();
}

void run_turn(int argc, char** argv) {
  static_assert(sizeof k_release <= sizeof g_version_text,
                "the banner holds a release number of three characters");
  copy_text(g_version_text, sizeof g_version_text, k_version);
  argc = trim_arguments(argc, argv);
  int words = argc - 1;
  if (words < 1) {
    output_text("\n");
    print_banner();
    output_text("\nIncorrect usage, please see doc file.\n");
    output_text("\n");
    exit_process(0);
  }
  // Arguments the board left out read as empty texts: turn 0, record 0.
  const char* turn_text = words >= 2 ? argv[2] : "";
  const char* record_text = words >= 4 ? argv[4] : "";
  // Argument 1 is the caller's call sign on a board that keeps one.
  const char* caller_call = argv[1];
  int16_t turn_number = decimal_value16(turn_text);
  // The words joined with one blank, kept to the command's capacity.
  char command_text[k_command_capacity] = {};
  for (int i = 5; i < argc; ++i) {
    if (i > 5) append_text(command_text, sizeof command_text, " ");
    append_text(command_text, sizeof command_text, argv[i]);
  }
  // Every turn with words looks a call up except a single-letter command.
  bool looks_up = words >= 5 && turn_number <= k_last_turn &&
                  (turn_number == 0 || strlen(command_text) != 1);

  load_board(argv[0], record_text, caller_call,
             !looks_up ? nullptr : turn_number == 0 ? argv[5] : command_text);

  if (turn_number > k_last_turn) exit_process(2);
  if (words < 5) {
    if (turn_number == 0) print_block(2);
    finish_turn();
  }
  if (turn_number == 0) {
    print_block(3);
    // The direct lookup of turn 0 uses the first word only; it gets a copy
    // of the usual size so an over-long word cannot overrun anything.
    char key[k_lookup_key_capacity];
    copy_text(key, sizeof key, argv[5]);
    lookup_and_print(key);
    exit_process(0);
  }
  handle_command(command_text);
}

}  // namespace kelpo
