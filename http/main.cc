// kelpo-http: the callbook over HTTP. Reads the command line and hands over
// to run_server.
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "callbook/reader.h"
#include "common/log_line.h"
#include "host/version.h"
#include "http/options.h"
#include "http/server.h"

int main(int argc, char** argv) {
  // The threads' connections share SQLite's memory statistics, which cost a
  // process-wide lock per allocation and are never read here.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  // A damaged row is refused rather than loaded whole by every lookup.
  kelpo::callbook::reader::limit_allocations();
  if (kelpo::answer_version(argc, argv, "kelpo-http")) return 0;
  kelpo::common::set_log_name("kelpo-http");
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  kelpo::http::http_options options;
  std::string err;
  if (!kelpo::http::parse_options(args, &options, &err)) {
    std::fprintf(stderr, "kelpo-http: %s\nTry 'kelpo-http --help'.\n",
                 err.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kelpo::http::k_usage, stdout);
    return 0;
  }
  return kelpo::http::run_server(options);
}
