// Fuzzes the board's drop file as kelpo-board reads it (parse_dropfile), and
// the caller record it writes from it into the one-caller board's INF.SYS,
// read back by the door (read_caller_record). Beyond memory safety it checks
// that the caller's texts are single trimmed lines, that the file's name
// decides the layout when it is one of the two, that the real name and the
// alias stand in for each other, and that the door shows the name and the
// city as written (cut to their fields, control bytes shown as '?').
//
// Input: one byte choosing the file's name (low 3 bits) and the alias (bit
// 3), then the drop file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "config/run_context.h"
#include "config/site_files.h"
#include "config/text_helpers.h"
#include "fuzz/fuzz_support.h"
#include "tools/board_text.h"
#include "tools/caller_file.h"
#include "tools/dropfile.h"

using namespace kelpo;

namespace {

// As boards and sysops name them: both layouts' own names in any case and
// folder, and names that leave the layout to the first line.
const char* const k_names[8] = {
    "DOOR32.SYS",          "DOOR.SYS", "door32.sys", "/bbs/node2/Door.Sys",
    "C:\\BBS\\DOOR32.SYS", "dropfile", "",           "node1/"};

// What the door shows of a caller's text: its control bytes as '?'.
std::string as_shown(std::string s) {
  mask_control_bytes(s.data());
  return s;
}

void check_text(const std::string& s, const char* what) {
  fuzz::check(s.find('\n') == std::string::npos, what);
  fuzz::check(s.find('\0') == std::string::npos, what);
  fuzz::check(tools::trim_blanks(s) == s, what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::reset_door();
  const std::string name = k_names[data[0] & 7];
  const bool alias = (data[0] & 8) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1,
                               size - 1);

  tools::dropfile_caller caller;
  std::string err;
  bool ok = tools::parse_dropfile(bytes, name, alias, &caller, &err);
  fuzz::check(ok || !err.empty(), "a refusal gives its reason");

  tools::dropfile_caller other;
  std::string other_err;
  bool other_ok =
      tools::parse_dropfile(bytes, name, !alias, &other, &other_err);
  fuzz::check(ok == other_ok,
              "the real name and the alias stand in for each "
              "other");
  if (!ok) return 0;

  check_text(caller.name, "the name is one trimmed line");
  check_text(caller.city, "the city is one trimmed line");
  check_text(caller.node, "the node is one trimmed line");
  fuzz::check(!caller.name.empty(), "a caller has a name");
  fuzz::check(caller.format == other.format && caller.node == other.node &&
                  caller.city == other.city,
              "the alias changes only the name");
  std::string base =
      tools::upper_case(name.substr(name.find_last_of("/\\") + 1));
  if (base == "DOOR32.SYS" || base == "DOOR.SYS") {
    fuzz::check(caller.format == base, "the file's name decides the layout");
  } else {
    fuzz::check(caller.format == "DOOR32.SYS" || caller.format == "DOOR.SYS",
                "one of the two layouts");
  }
  if (caller.format == "DOOR32.SYS") {
    fuzz::check(caller.city.empty(), "DOOR32.SYS has no city");
  }

  // The one-caller board's INF.SYS, as the door reads it.
  const int message_set = static_cast<int8_t>(data[0]) >> 4;
  bool name_cut = false, city_cut = false;
  std::string record = tools::encode_caller_record(
      caller.name, message_set, caller.city, &name_cut, &city_cut);
  fuzz::check(record.size() == k_caller_record_size, "one whole record");
  fuzz::write_file(k_caller_file_name, record);
  std::strcpy(g_run.system.caller_file_dir, (fuzz::private_dir() + "/").c_str());
  fuzz::check(fuzz::load_caller_record("0"), "the door reads the record");
  fuzz::check(
      g_run.caller.text_U ==
          as_shown(caller.name.substr(0, tools::k_caller_name_written_max)),
      "the door's $U is the caller's name");
  fuzz::check(g_run.caller.text_I ==
                  as_shown(caller.city.substr(0, tools::k_caller_text_I_max)),
              "the door's $I is the caller's city");
  fuzz::check(g_run.caller.message_set == message_set, "the door's message set");
  fuzz::check(
      name_cut == (caller.name.size() > tools::k_caller_name_written_max),
      "a cut name is told");
  fuzz::check(city_cut == (caller.city.size() > tools::k_caller_text_I_max),
              "a cut city is told");
  return 0;
}
