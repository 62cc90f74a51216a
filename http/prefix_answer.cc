#include "http/prefix_answer.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "config/run_context.h"
#include "config/site_files.h"
#include "config/text_helpers.h"
#include "lookup/country_ranges.h"
#include "lookup/zone_line.h"
#include "lookup/zones.h"
#include "tools/board_config.h"
#include "tools/board_paths.h"
#include "tools/board_text.h"

namespace kelpo::http {

namespace {

// The door's readers keep their file in a static buffer and the country
// search reads the run's folder: one request at a time uses them.
std::mutex g_door_readers;

}  // namespace

bool load_board_place(const std::string& board_dir, board_place* out,
                      std::string* err) {
  std::string config_path;
  tools::board_config config;
  if (!tools::find_configuration(board_dir, "KELPO.CFG", "", &config_path)) {
    *err = board_dir + ": no KELPO.CFG";
    return false;
  }
  if (!tools::read_board_config(config_path, &config, err)) return false;
  board_place b;
  // The door upper-cases the folder before it appends the file's name.
  b.callbook_folder = tools::without_dot_folders(tools::resolved(
      tools::in_folder(board_dir, tools::upper_case(tools::setting(config, 4)))));
  if (b.callbook_folder.empty() || b.callbook_folder.back() != '/')
    b.callbook_folder += '/';
  system_texts system;
  const std::string system_path =
      tools::in_folder(board_dir, tools::setting(config, 2));
  if (read_system_file(system_path.c_str(), &system, nullptr)) {
    b.locator = system.locator;
    b.board_call = system.text_O;
  }
  *out = std::move(b);
  return true;
}

prefix_answer prefix_answer_for(const board_place& board,
                                std::string_view key) {
  prefix_answer a;
  if (board.callbook_folder.empty()) return a;
  char call[k_command_capacity] = {};
  if (key.size() >= sizeof call) return a;
  std::memcpy(call, key.data(), key.size());
  upper_case(call);
  if (!shaped_like_call(call)) return a;
  char zones_path[k_path_capacity + sizeof k_zones_file_name];
  if (!join_path(zones_path, sizeof zones_path, board.callbook_folder.c_str(),
                 "", k_zones_file_name)) {
    return a;
  }
  char entity[k_country_name_length + 1] = {};
  char own[k_country_name_length + 1] = {};
  zone_answer z;
  {
    std::lock_guard<std::mutex> hold(g_door_readers);
    copy_text(g_run.config.cdrom_path, sizeof g_run.config.cdrom_path,
              board.callbook_folder.c_str());
    find_country(call, entity, sizeof entity);
    if (!board.board_call.empty() && shaped_like_call(board.board_call.c_str()))
      find_country(board.board_call.c_str(), own, sizeof own);
    z = find_zones(zones_path, call);
  }
  a.entity = entity;
  if (!z.found) return a;
  a.zones = true;
  a.cq = z.cq;
  a.itu = z.itu;
  a.continent = z.continent;
  double latitude, longitude;
  if (locator_position(board.locator.c_str(), &latitude, &longitude) &&
      std::strcmp(own, entity) != 0) {
    double heading, km;
    great_circle(latitude, longitude, z.latitude, z.longitude, &heading, &km);
    a.beam = true;
    a.heading = static_cast<int>(std::lround(heading)) % 360;
    a.km = std::lround(km);
  }
  return a;
}

}  // namespace kelpo::http
