// Fuzzes the configuration file: read_configuration finds it along PATH by
// the program's name and reads its six settings, then choose_message_file picks
// the message file line for a range of message sets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/configuration.h"
#include "config/text_helpers.h"
#include "config/run_context.h"
#include "fuzz/fuzz_support.h"

using namespace kelpo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The door looks in the current folder first, then along PATH: the
  // program's name "kfuzz" makes the file KFUZZ.CFG, which the current
  // folder is not expected to hold, and PATH names only the private folder.
  setenv("PATH", fuzz::private_dir().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_door();
  const bool padded = size % 4 == 3;
  std::string file = padded ? fuzz::comment_padding(size) : std::string();
  file.append(reinterpret_cast<const char*>(data), size);
  fuzz::write_file("KFUZZ.CFG", file);

  fuzz::load_configuration("kfuzz");
  fuzz::check(fuzz::ended_within(g_run.config.config_path, k_path_capacity),
              "config_path ended");
  fuzz::check(fuzz::ended_within(g_run.config.system_file_path, k_path_capacity),
              "system_file_path ended");
  fuzz::check(fuzz::ended_within(g_run.config.directory_path, k_path_capacity),
              "directory_path ended");
  fuzz::check(fuzz::ended_within(g_run.config.cdrom_path, k_path_capacity),
              "cdrom_path ended");
  // A setting is one piece of a line, 80 characters at most.
  for (const char* path :
       {g_run.config.system_file_path, g_run.config.directory_path, g_run.config.cdrom_path}) {
    fuzz::check(std::strlen(path) <= 80, "a path setting of 80 at most");
  }
  fuzz::check(g_run.config.directory_enabled == 0 || g_run.config.directory_enabled == 1,
              "directory_enabled is 0 or 1");
  fuzz::check(g_run.config.extended_report == 0 || g_run.config.extended_report == 1,
              "extended_report is 0 or 1");

  for (int set : {0, 1, 9, -128}) {
    // Behind the padding every pass reads 8 KB more, so fewer of them.
    if (padded && set != 1) continue;
    g_run.caller.message_set = static_cast<int8_t>(set);
    char path[256];
    std::memset(path, 'x', sizeof path);
    fuzz::select_message_file(path, sizeof path);
    fuzz::check(fuzz::ended_within(path, sizeof path),
                "message file line ended");
    clean_value(path, sizeof path, path);
  }
  return 0;
}
