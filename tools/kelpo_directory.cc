// kelpo-directory: builds the local directory files WP.SYS and WP_SYS.NDX
// from a tab-separated list, and lists them back with a check of both.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/version.h"
#include "tools/board_paths.h"
#include "tools/board_text.h"
#include "tools/directory_file.h"
#include "tools/directory_format.h"

namespace {

using namespace kelpo::tools;
namespace df = kelpo::directory_format;

// The local directory: the sysop's own notes on call signs, which the door
// adds to a report when KELPO.CFG's setting 5 is YES.
void print_usage(FILE* to) {
  std::fprintf(
      to,
      "usage: kelpo-directory build LIST --dir FOLDER\n"
      "       kelpo-directory list FOLDER\n"
      "\n"
      "The local directory holds your own notes on call signs, shown under\n"
      "the callbook's report when line 5 of KELPO.CFG is YES.\n"
      "\n"
      "  build  reads LIST, one CALL<TAB>note a line (a note of at most\n"
      "         161 characters; '#' starts a comment line), and writes\n"
      "         FOLDER/%s and FOLDER/%s whole; a line it cannot\n"
      "         read is named and nothing is written\n"
      "  list   prints the notes of FOLDER back and checks both files\n"
      "\n"
      "FOLDER is the one line 3 of KELPO.CFG names, usually the board folder.\n"
      "kelpo-directory --version shows the release number.\n",
      df::k_data_name, df::k_index_name);
}

int usage() {
  print_usage(stderr);
  return 2;
}

int build(const std::string& list, const std::string& dir) {
  std::string bytes, err;
  if (!read_bytes(list, &bytes, &err)) {
    std::fprintf(stderr, "kelpo-directory: %s\n", err.c_str());
    return 1;
  }
  std::vector<directory_entry> entries;
  list_report report;
  bool ok = parse_directory_list(bytes, list, &entries, &report);
  for (const std::string& e : report.errors)
    std::fprintf(stderr, "%s\n", e.c_str());
  for (const std::string& w : report.warnings) {
    std::fprintf(stderr, "%s (warning)\n", w.c_str());
  }
  if (!ok) {
    std::fprintf(stderr,
                 "kelpo-directory: %zu line(s) in error; nothing written\n",
                 report.errors.size());
    return 1;
  }
  if (!write_directory(resolved(dir), entries, &err)) {
    std::fprintf(stderr, "kelpo-directory: %s\n", err.c_str());
    return 1;
  }
  std::printf("%zu entries written to %s/%s and %s/%s\n", entries.size(),
              dir.c_str(), df::k_data_name, dir.c_str(), df::k_index_name);
  return 0;
}

int list(const std::string& dir) {
  std::string index, data, err;
  // The door names both files by appending to the directory path.
  std::string index_path = in_folder(dir, df::k_index_name);
  std::string data_path = in_folder(dir, df::k_data_name);
  if (!read_bytes(index_path, &index, &err) ||
      !read_bytes(data_path, &data, &err)) {
    std::fprintf(stderr, "kelpo-directory: %s\n", err.c_str());
    return 1;
  }
  directory_listing listing = read_directory(index, data);
  for (const listed_entry& e : listing.entries) {
    std::printf("%-6s %6d  %s\n", printable(e.key).c_str(), e.record,
                e.has_text ? printable(e.text).c_str() : "(no such record)");
  }
  std::printf("%zu entries, %lld records\n", listing.entries.size(),
              static_cast<long long>(listing.records));
  for (const std::string& p : listing.problems) {
    std::fprintf(stderr, "%s: %s\n", dir.c_str(), p.c_str());
  }
  return listing.problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (kelpo::answer_version(argc, argv, "kelpo-directory")) return 0;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    print_usage(stdout);
    return 0;
  }
  if (args.size() == 4 && args[0] == "build" && args[2] == "--dir") {
    return build(args[1], args[3]);
  }
  if (args.size() == 4 && args[0] == "build" && args[1] == "--dir") {
    return build(args[3], args[2]);
  }
  if (args.size() == 2 && args[0] == "list") return list(args[1]);
  return usage();
}
