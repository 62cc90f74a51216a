#include "http/prefix_answer.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "config/run_context.h"
#include "config/site_files.h"
#include "config/text_helpers.h"
#include "lookup/country_ranges.h"
#include "lookup/zone_line.h"
#include "lookup/zones.h"
#include "tools/board_config.h"
#include "tools/country_lines.h"
#include "tools/board_paths.h"
#include "tools/board_text.h"

namespace kelpo::http {

namespace {

// The door's readers keep their file in a static buffer and the country
// search reads the run's folder: one request at a time uses them.
std::mutex g_door_readers;

// Which file a path names now: a new table renamed over the old one is
// another inode.
struct file_mark {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long mtime_s = 0, mtime_ns = 0;
  bool operator==(const file_mark&) const = default;
};

file_mark mark_of(const char* path) {
  struct stat st;
  file_mark m;
  if (::stat(path, &st) != 0) return m;
  m.exists = true;
  m.dev = st.st_dev;
  m.ino = st.st_ino;
  m.size = st.st_size;
  m.mtime_s = static_cast<long>(st.st_mtim.tv_sec);
  m.mtime_ns = static_cast<long>(st.st_mtim.tv_nsec);
  return m;
}

// The answers of the door's readers, by the key's first five characters
// (all that the range search looks at), for the files as they were marked;
// so that requests answer in parallel, and the files are read again only
// when one is replaced. One board a process.
struct cached {
  std::string entity;
  zone_answer zones;
};
struct answer_cache {
  std::shared_mutex mu;
  file_mark countrys, zones;
  std::string own;  // the board call's entity
  std::unordered_map<std::string, cached> entries;
};
answer_cache g_cache;
constexpr size_t k_cache_entries = 65536;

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
  char countrys_path[k_path_capacity + sizeof k_country_file_name];
  if (!join_path(countrys_path, sizeof countrys_path,
                 board.callbook_folder.c_str(), "", k_country_file_name)) {
    return a;
  }
  const file_mark countrys_now = mark_of(countrys_path);
  const file_mark zones_now = mark_of(zones_path);
  const std::string start(call, strnlen(call, tools::k_range_end_width));
  cached c;
  std::string own;
  bool hit = false;
  {
    std::shared_lock<std::shared_mutex> read(g_cache.mu);
    if (g_cache.countrys == countrys_now && g_cache.zones == zones_now) {
      auto it = g_cache.entries.find(start);
      if (it != g_cache.entries.end()) {
        c = it->second;
        own = g_cache.own;
        hit = true;
      }
    }
  }
  if (!hit) {
    std::lock_guard<std::mutex> hold(g_door_readers);
    std::unique_lock<std::shared_mutex> write(g_cache.mu);
    copy_text(g_run.config.cdrom_path, sizeof g_run.config.cdrom_path,
              board.callbook_folder.c_str());
    if (!(g_cache.countrys == countrys_now && g_cache.zones == zones_now)) {
      g_cache.entries.clear();
      g_cache.countrys = countrys_now;
      g_cache.zones = zones_now;
      char own_entity[k_country_name_length + 1] = {};
      if (shaped_like_call(board.board_call.c_str()))
        find_country(board.board_call.c_str(), own_entity, sizeof own_entity);
      g_cache.own = own_entity;
    }
    char entity[k_country_name_length + 1] = {};
    find_country(call, entity, sizeof entity);
    c.entity = entity;
    c.zones = find_zones(zones_path, call);
    if (g_cache.entries.size() >= k_cache_entries) g_cache.entries.clear();
    g_cache.entries.emplace(start, c);
    own = g_cache.own;
  }
  const char* entity = c.entity.c_str();
  const zone_answer& z = c.zones;
  a.entity = entity;
  if (!z.found) return a;
  a.zones = true;
  a.cq = z.cq;
  a.itu = z.itu;
  a.continent = z.continent;
  double latitude, longitude;
  if (locator_position(board.locator.c_str(), &latitude, &longitude) &&
      own != entity) {
    double heading, km;
    great_circle(latitude, longitude, z.latitude, z.longitude, &heading, &km);
    a.beam = true;
    a.heading = static_cast<int>(std::lround(heading)) % 360;
    a.km = std::lround(km);
  }
  return a;
}

}  // namespace kelpo::http
