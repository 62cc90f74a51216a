/*
 * Gives the fuzz targets their files, their start-up calls and their failure report. A target
 * makes the folder once through private_dir, whose path stays in g_dir for write_file and
 * private_path. For each input it calls reset_door, writes its files and runs the door's readers
 * on them. The loaders pass data on through g_run: the configuration names the system file, the
 * system record is handed to the caller reader, and the caller's message set takes part in
 * choosing the message file. A reader that fails ends the process.
 */
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "config/configuration.h"
#include "config/site_files.h"
#include "host/output.h"
#include "lookup/reply_record.h"
#include "messages/message_file.h"
#include "config/run_context.h"
#include "host/text_file.h"

namespace kelpo::fuzz {

namespace {

// Empty until private_dir has made the folder; that is how later calls know to reuse it.
std::string g_dir;

// Runs from atexit, which abort() bypasses, so the folder and the input's files remain after a
// failed check. Only plain files are unlinked, and rmdir needs the folder empty.
void remove_private_dir() {
  if (g_dir.empty()) return;
  if (DIR* d = opendir(g_dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 ||
          std::strcmp(e->d_name, "..") == 0) {
        continue;
      }
      unlink((g_dir + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  rmdir(g_dir.c_str());
}

}  // namespace

void fail(const char* what) {
  std::fprintf(stderr, "==kelpo-fuzz== check failed: %s\n", what);
  std::abort();
}

const std::string& private_dir() {
  if (!g_dir.empty()) return g_dir;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/kelpo-fuzz.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so pattern then holds the real path.
  if (!mkdtemp(pattern.data())) {
    std::perror(pattern.c_str());
    std::abort();
  }
  g_dir = pattern;
  // The door's paths hold 259 characters; the files' names must fit.
  if (g_dir.size() > 200) fail("TMPDIR is too long for the door's paths");
  std::atexit(remove_private_dir);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0 || dup2(null_fd, 1) < 0) {
    std::perror("/dev/null");
    std::abort();
  }
  close(null_fd);
  return g_dir;
}

std::string private_path(const char* name) {
  return private_dir() + "/" + name;
}

void write_file(const char* name, const uint8_t* data, size_t size) {
  const std::string path = private_path(name);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  // write() may take only part of the bytes, so the loop advances until none are left. A result of
  // 0 counts as failure, as it would otherwise repeat forever.
  while (size > 0) {
    ssize_t w = write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    data += w;
    size -= static_cast<size_t>(w);
  }
  close(fd);
}

void write_file(const char* name, std::string_view bytes) {
  write_file(name, reinterpret_cast<const uint8_t*>(bytes.data()),
             bytes.size());
}

std::string comment_padding(size_t size) {
  // Lines of 80 bytes: one piece for every reader, and few of them. The
  // last one takes up what is left, at least 2 bytes.
  const size_t target = sizeof(text_file::buffer) - (size / 2) % 128;
  const std::string line = "#" + std::string(78, '-') + "\n";
  std::string pad;
  pad.reserve(target);
  while (target - pad.size() > line.size() + 1) pad += line;
  // The loop leaves 2 to 81 bytes. At 81 one 80-byte line would leave a single byte, too few for
  // '#' and a line feed, so a 79-byte line goes first.
  size_t left = target - pad.size();
  if (left > line.size()) {
    pad += "#" + std::string(77, '-') + "\n";  // 79 bytes, which leaves 2
    left = target - pad.size();
  }
  pad += "#" + std::string(left - 2, '-') + "\n";
  return pad;
}

namespace {

// Shared by load_configuration and select_message_file, and closed by reset_door.
text_file g_config_file;

[[noreturn]] void reader_failed(const file_error& err) {
  std::fprintf(stderr, "==kelpo-fuzz== a reader failed on %s\n", err.path);
  std::abort();
}

}  // namespace

void load_configuration(const char* program) {
  file_error err;
  if (!read_configuration(program, &g_config_file, &g_run.config, &err)) {
    reader_failed(err);
  }
}

void load_system_file() {
  file_error err;
  if (!read_system_file(g_run.config.system_file_path, &g_run.system, &err)) {
    reader_failed(err);
  }
  output_double_dollars(g_run.system.keyed);
}

// False means the read succeeded without finding a record; a failed read aborts instead.
bool load_caller_record(const char* number_text, const char* caller_call) {
  file_error err;
  if (!read_caller_record(g_run.system, number_text, caller_call,
                          &g_run.caller, &err)) {
    reader_failed(err);
  }
  return g_run.caller.found;
}

void select_message_file(char* dst, size_t cap) {
  file_error err;
  if (!choose_message_file(&g_config_file, g_run.config,
                           g_run.caller.message_set, dst, cap, &err)) {
    reader_failed(err);
  }
}

// Called at the start of an input, so a target may return early without restoring these globals.
void reset_door() {
  g_run = run_context{};
  std::memset(g_lookup_key, 0, sizeof g_lookup_key);
  std::memset(g_reply_record, 0, sizeof g_reply_record);
  close_text(&g_message_file);
  close_text(&g_config_file);
  output_double_dollars(false);
}

std::string_view take_line(std::string_view in, std::string* line) {
  size_t nl = in.find('\n');
  if (nl == std::string_view::npos) {
    line->assign(in);
    return {};
  }
  line->assign(in.substr(0, nl));
  return in.substr(nl + 1);
}

std::vector<std::string_view> split_lines(std::string_view in) {
  std::vector<std::string_view> lines;
  // With "a\n", `at` reaches 2, the size; `<=` allows the extra pass that adds the empty last
  // line. Empty input likewise gives one empty line.
  for (size_t at = 0; at <= in.size();) {
    const size_t nl = in.find('\n', at);
    lines.push_back(in.substr(at, nl == std::string_view::npos ? in.size() - at
                                                               : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return lines;
}

// Both views point into `data` and are valid only as long as it is; the key is a copy.
void split_directory_input(const uint8_t* data, size_t size, std::string* key,
                           std::string_view* index, std::string_view* records) {
  std::string_view rest =
      take_line({reinterpret_cast<const char*>(data), size}, key);
  size_t index_size = 0;
  if (rest.size() >= 2) {
    // Bytes 02 01 hex give 2 + 256 = 258. With fewer than two bytes left the index is empty and a
    // lone byte goes to the records.
    index_size = static_cast<unsigned char>(rest[0]) |
                 static_cast<size_t>(static_cast<unsigned char>(rest[1])) << 8;
    rest.remove_prefix(2);
  }
  index_size = std::min(index_size, rest.size());
  *index = rest.substr(0, index_size);
  *records = rest.substr(index_size);
}

void write_directory_labels() {
  std::string labels;
  // The directory targets expect replies starting with "Label 27 ", so the last label must be
  // there.
  for (int n = 1; n <= 27; ++n) labels += "Label " + std::to_string(n) + "\n";
  write_file("KELPO.MSG", labels);
}

bool ended_within(const char* text, size_t cap) {
  // Looks at no more than `cap` bytes, where strlen would run past an unended array.
  return std::memchr(text, 0, cap) != nullptr;
}

}  // namespace kelpo::fuzz
