// kelpo-service: the resident lookup service. Reads the command line and
// hands over to run_service.
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "callbook/reader.h"
#include "common/log_line.h"
#include "host/version.h"
#include "service/options.h"
#include "service/server.h"

int main(int argc, char** argv) {
  // The workers' connections share SQLite's memory statistics, which cost a
  // process-wide lock per allocation and are never read here.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  // A damaged row is refused rather than loaded whole by every lookup.
  kelpo::callbook::reader::limit_allocations();
  if (kelpo::answer_version(argc, argv, "kelpo-service")) return 0;
  kelpo::common::set_log_name("kelpo-service");
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  kelpo::service::service_options options;
  std::string err;
  if (!kelpo::service::parse_options(args, &options, &err)) {
    std::fprintf(stderr, "kelpo-service: %s\nTry 'kelpo-service --help'.\n",
                 err.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kelpo::service::k_usage, stdout);
    return 0;
  }
  return kelpo::service::run_service(options);
}
