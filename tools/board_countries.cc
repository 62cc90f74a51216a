#include "tools/board_countries.h"

#include <cstdio>
#include <vector>

#include "common/file_output.h"
#include "lookup/country_ranges.h"
#include "lookup/range_line.h"
#include "lookup/zones.h"
#include "tools/board_config.h"
#include "tools/board_paths.h"
#include "tools/board_text.h"
#include "tools/country_lines.h"
#include "tools/country_table.h"
#include "tools/cty_file.h"
#include "tools/install_data.h"

namespace kelpo::tools {

namespace {

bool read_source(const std::string& path, const char* what, std::string* bytes,
                 std::string* err) {
  std::string why = why_unreadable(path);
  if (!why.empty()) {
    *err = std::string(what) + " " + path + " " + why;
    return false;
  }
  return read_bytes(path, bytes, err);
}

std::string thousands(int n) {
  std::string s = std::to_string(n);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
    s.insert(static_cast<size_t>(i), 1, ',');
  return s;
}

}  // namespace

std::string board_countrys_path(const std::string& board_dir) {
  std::string config_path;
  board_config config;
  std::string err;
  if (find_configuration(board_dir, "KELPO.CFG", "", &config_path) &&
      read_board_config(config_path, &config, &err) &&
      config.settings.size() >= 4) {
    return without_dot_folders(resolved(in_folder(
        board_dir, upper_case(setting(config, 4)) + kelpo::k_country_file_name)));
  }
  return in_folder(board_dir, kelpo::k_country_file_name);
}

int count_countrys_ranges(std::string_view bytes) {
  const size_t end = bytes.find('\x1A');
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  int ranges = 0;
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const std::string_view line = bytes.substr(0, nl);
    if (kelpo::range_line_ends_search(line.data(), line.size())) break;
    ++ranges;
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
  }
  return ranges;
}

std::string zones_path_beside(const std::string& countrys_path) {
  size_t slash = countrys_path.rfind('/');
  return (slash == std::string::npos ? std::string()
                                     : countrys_path.substr(0, slash + 1)) +
         kelpo::k_zones_file_name;
}

bool make_board_countries(const countries_options& options,
                          countries_result* result, std::string* err) {
  *result = countries_result();
  std::string why = why_not_enterable(options.board_dir);
  if (!why.empty()) {
    *err = options.board_dir + ": " + why;
    return false;
  }
  result->path = options.target.empty()
                     ? board_countrys_path(options.board_dir)
                     : options.target;
  std::string cty = options.cty;
  if (cty.empty() && !options.itu && is_regular(k_default_cty_path))
    cty = k_default_cty_path;

  std::vector<country_range> ranges;
  std::vector<std::string> errors;
  std::vector<country_range> zones;
  if (!cty.empty()) {
    std::string bytes;
    cty_data data;
    if (!read_source(cty, "cty.dat", &bytes, err) ||
        !parse_cty(bytes, cty, &data, err)) {
      return false;
    }
    country_table table = cty_country_table(data);
    zones = cty_zones_table(data);
    ranges = std::move(table.ranges);
    for (const std::string& n : table.notes) result->notes += n + "\n";
    result->source = "from " + cty +
                     (data.version.empty() ? " (no version named)"
                                           : " version " + data.version) +
                     ": " + thousands(table.prefixes) + " prefixes of " +
                     thousands(static_cast<int>(data.entities.size())) +
                     " entities; " + thousands(table.exact_calls) +
                     " exact calls left out";
  } else {
    std::string sample = sample_board_folder();
    std::string table = options.itu_table;
    if (table.empty() && !sample.empty())
      table = sample + "/" + k_itu_table_name;
    std::string refinements = options.refinements;
    std::string own = in_folder(options.board_dir, "countrys-refinements.tsv");
    if (refinements.empty() && is_regular(own)) refinements = resolved(own);
    if (refinements.empty() && !sample.empty())
      refinements = sample + "/" + k_refinements_name;
    if (table.empty()) {
      *err =
          "the ITU table of call sign series is not installed (it is "
          "share/kelpo/board/src/itu-series.tsv of the install); give "
          "--itu-table FILE";
      return false;
    }
    std::string series, refined;
    if (!refinements.empty() &&
        !read_source(refinements, "the refinements", &refined, err))
      return false;
    if (!read_source(table, "the ITU table", &series, err)) return false;
    bool ok = parse_range_list(refined, refinements, false, &ranges, &errors);
    size_t refinement_count = ranges.size();
    ok = parse_range_list(series, table, true, &ranges, &errors) && ok;
    if (!ok) {
      *err = errors.front();
      for (size_t i = 1; i < errors.size(); ++i) *err += "\n" + errors[i];
      return false;
    }
    result->source = "from the ITU table of call sign series " + table +
                     " with " + std::to_string(refinement_count) +
                     " refinements" +
                     (refinements.empty() ? "" : " from " + refinements);
  }
  std::string out;
  if (!format_countrys(ranges, &out, &errors)) {
    *err = errors.front();
    for (size_t i = 1; i < errors.size(); ++i) *err += "\n" + errors[i];
    return false;
  }
  const long now = static_cast<long>(ranges.size());
  std::string old_bytes;
  std::string ignored;
  if (!options.allow_shrink && is_regular(result->path) &&
      read_bytes(result->path, &old_bytes, &ignored)) {
    const long before = count_countrys_ranges(old_bytes);
    if (now * 100 < before * k_least_kept_ranges_percent) {
      *err = "the new table would hold " + thousands(static_cast<int>(now)) +
             " country ranges, under " +
             std::to_string(k_least_kept_ranges_percent) + " % of the " +
             thousands(static_cast<int>(before)) + " of " + result->path +
             "; its source looks cut short (--allow-shrink writes it "
             "anyway)";
      return false;
    }
  }
  // The zones go first: a door that finds the new countrys finds its zones
  // beside it.
  const std::string zones_file = zones_path_beside(result->path);
  if (!cty.empty()) {
    std::string zones_out;
    if (!format_countrys(zones, &zones_out, &errors)) {
      *err = errors.front();
      return false;
    }
    if (!common::write_file_replacing(zones_file, zones_out, err)) return false;
    result->zones_path = zones_file;
    result->zones_ranges = static_cast<int>(zones.size());
  }
  if (!common::write_file_replacing(result->path, out, err)) return false;
  result->ranges = static_cast<int>(ranges.size());
  // The ITU table knows no zones: zones of an earlier cty.dat would no
  // longer go with this countrys.
  if (cty.empty() && is_regular(zones_file) &&
      std::remove(zones_file.c_str()) == 0) {
    result->zones_removed = true;
  }
  return true;
}

}  // namespace kelpo::tools
