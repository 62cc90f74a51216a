#include "tools/country_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "lookup/country_ranges.h"

namespace kelpo::tools {

namespace {

using prefix_map = std::map<std::string, int>;  // prefix -> entity index

// The entity of the longest listed prefix of `s`, or -1.
int answer(const prefix_map& prefixes, const std::string& s) {
  for (size_t n = s.size(); n > 0; --n) {
    auto it = prefixes.find(s.substr(0, n));
    if (it != prefixes.end()) return it->second;
  }
  return -1;
}

// Whether every call sign whose first `length` characters start with
// `block` answers `entity`, as far as prefixes shorter than `length` decide:
// the block's own answer is the entity, and so is every listed prefix that
// extends the block and is shorter than `length`. (Longer prefixes come
// earlier in the table and answer for themselves.)
bool block_answers(const prefix_map& prefixes, const std::string& block,
                   size_t length, int entity) {
  if (answer(prefixes, block) != entity) return false;
  for (auto it = prefixes.upper_bound(block);
       it != prefixes.end() && it->first.compare(0, block.size(), block) == 0;
       ++it) {
    if (it->first.size() < length && it->second != entity) return false;
  }
  return true;
}

// Whether one range from `low` to `high` (the same length, low < high, no
// other prefix of that length between them) answers as the prefixes do:
// every string strictly between them must answer `entity`. Those strings
// fall into blocks of a common start followed by anything; the door
// compares bytes, so every byte value is considered.
bool gap_answers(const prefix_map& prefixes, const std::string& low,
                 const std::string& high, int entity) {
  size_t length = low.size();
  size_t i = 0;
  while (low[i] == high[i]) ++i;
  auto byte = [](char c) { return static_cast<unsigned char>(c); };
  for (unsigned c = byte(low[i]) + 1; c < byte(high[i]); ++c) {
    if (!block_answers(prefixes, low.substr(0, i) + static_cast<char>(c),
                       length, entity))
      return false;
  }
  for (size_t j = i + 1; j < length; ++j) {
    for (unsigned c = byte(low[j]) + 1; c <= 0xff; ++c) {
      if (!block_answers(prefixes, low.substr(0, j) + static_cast<char>(c),
                         length, entity))
        return false;
    }
    for (unsigned c = 1; c < byte(high[j]); ++c) {
      if (!block_answers(prefixes, high.substr(0, j) + static_cast<char>(c),
                         length, entity))
        return false;
    }
  }
  return true;
}

// Where each prefix the door can use is listed: entity and place in its
// list. A prefix longer than the door's ends, or one an earlier entity
// lists already, is left out with a note.
std::map<std::string, std::pair<int, int>> listed_prefixes(
    const cty_data& data, std::vector<std::string>* notes) {
  std::map<std::string, std::pair<int, int>> listed;
  for (size_t e = 0; e < data.entities.size(); ++e) {
    const cty_entity& entity = data.entities[e];
    for (size_t k = 0; k < entity.prefixes.size(); ++k) {
      const std::string& p = entity.prefixes[k];
      std::string where = "line " + std::to_string(entity.line) + " (" +
                          entity.name + ")";
      if (p.size() > k_range_end_width) {
        notes->push_back(where + ": prefix " + p + " is longer than " +
                         std::to_string(k_range_end_width) +
                         " characters; left out");
        continue;
      }
      auto [it, added] = listed.emplace(
          p, std::make_pair(static_cast<int>(e), static_cast<int>(k)));
      if (!added && it->second.first != static_cast<int>(e)) {
        notes->push_back(where + ": prefix " + p + " is " +
                         data.entities[it->second.first].name +
                         "'s already; left out");
      }
    }
  }
  return listed;
}

// The compact ranges of `prefixes`: longest prefixes first, neighbours of
// one length and one answer merged when every string between them answers
// the same. Each range is low, high and the answer.
std::vector<std::pair<std::pair<std::string, std::string>, int>> compact(
    const prefix_map& prefixes) {
  std::vector<std::pair<std::pair<std::string, std::string>, int>> out;
  size_t longest = 0;
  for (const auto& [p, e] : prefixes) longest = std::max(longest, p.size());
  for (size_t length = longest; length > 0; --length) {
    std::vector<std::pair<std::string, int>> row;
    for (const auto& [p, e] : prefixes) {
      if (p.size() == length) row.emplace_back(p, e);
    }
    for (size_t i = 0; i < row.size();) {
      size_t j = i;
      while (j + 1 < row.size() && row[j + 1].second == row[i].second &&
             gap_answers(prefixes, row[j].first, row[j + 1].first,
                         row[i].second)) {
        ++j;
      }
      out.push_back({{row[i].first, row[j].first}, row[i].second});
      i = j + 1;
    }
  }
  return out;
}

}  // namespace

country_table cty_country_table(const cty_data& data) {
  country_table table;
  for (const cty_entity& entity : data.entities)
    table.exact_calls += entity.exact_calls;
  prefix_map prefixes;
  for (const auto& [p, where] : listed_prefixes(data, &table.notes))
    prefixes.emplace(p, where.first);
  for (const cty_entity& e : data.entities) {
    if (e.name.size() > kelpo::k_country_name_length) {
      table.notes.push_back("line " + std::to_string(e.line) + ": the name " +
                            e.name + " is cut at " +
                            std::to_string(kelpo::k_country_name_length) +
                            " characters");
    }
  }
  table.prefixes = static_cast<int>(prefixes.size());
  for (const auto& [ends, e] : compact(prefixes)) {
    const cty_entity& entity = data.entities[static_cast<size_t>(e)];
    table.ranges.push_back(
        {ends.first, ends.second,
         entity.name.substr(0, kelpo::k_country_name_length),
         "line " + std::to_string(entity.line)});
  }
  return table;
}

std::string zones_text(const cty_zones& z) {
  char text[64];
  // One decimal, and never "-0.0".
  auto degrees = [](double v) {
    double r = std::round(v * 10) / 10;
    return r == 0 ? 0.0 : r;
  };
  std::snprintf(text, sizeof text, "%d %d %s %.1f %.1f", z.cq, z.itu,
                z.continent.c_str(), degrees(z.latitude),
                degrees(z.longitude));
  return text;
}

std::vector<country_range> cty_zones_table(const cty_data& data) {
  std::vector<std::string> notes;  // the same as the country table's
  std::vector<std::string> texts;
  std::map<std::string, int> text_ids;
  prefix_map prefixes;
  for (const auto& [p, where] : listed_prefixes(data, &notes)) {
    const cty_entity& e = data.entities[static_cast<size_t>(where.first)];
    std::string text =
        zones_text(e.prefix_zones[static_cast<size_t>(where.second)]);
    auto [it, added] =
        text_ids.emplace(text, static_cast<int>(texts.size()));
    if (added) texts.push_back(text);
    prefixes.emplace(p, it->second);
  }
  std::vector<country_range> ranges;
  for (const auto& [ends, z] : compact(prefixes))
    ranges.push_back({ends.first, ends.second, texts[static_cast<size_t>(z)],
                      "cty.dat"});
  // The door reads the file from its top to the line that holds the key.
  // A range holds only keys that start with its ends' first characters, so
  // the ranges of one first character can move together, in their order,
  // ahead of or behind those of another: the smaller groups go first, and
  // the search for most keys ends early. A range whose ends start with two
  // characters joins the groups of every character between them.
  unsigned char group[256];
  for (unsigned c = 0; c < 256; ++c) group[c] = static_cast<unsigned char>(c);
  auto root = [&group](unsigned char c) {
    while (group[c] != c) c = group[c];
    return c;
  };
  for (const country_range& r : ranges) {
    unsigned char low = static_cast<unsigned char>(r.low[0]);
    unsigned char high = static_cast<unsigned char>(r.high[0]);
    for (unsigned c = low + 1u; c <= high; ++c)
      group[root(static_cast<unsigned char>(c))] = root(low);
  }
  std::map<unsigned char, size_t> sizes;
  for (const country_range& r : ranges)
    ++sizes[root(static_cast<unsigned char>(r.low[0]))];
  std::stable_sort(ranges.begin(), ranges.end(),
                   [&](const country_range& a, const country_range& b) {
                     unsigned char ga = root(static_cast<unsigned char>(a.low[0]));
                     unsigned char gb = root(static_cast<unsigned char>(b.low[0]));
                     return std::make_pair(sizes[ga], ga) <
                            std::make_pair(sizes[gb], gb);
                   });
  return ranges;
}

cty_zones cty_zones_for(const cty_data& data, const std::string& call,
                        bool* found) {
  cty_zones best_zones;
  size_t best = 0;
  for (const cty_entity& e : data.entities) {
    for (size_t k = 0; k < e.prefixes.size(); ++k) {
      const std::string& p = e.prefixes[k];
      if (p.size() > best && call.compare(0, p.size(), p) == 0) {
        best = p.size();
        best_zones = e.prefix_zones[k];
      }
    }
  }
  *found = best > 0;
  return best_zones;
}

std::string cty_entity_for(const cty_data& data, const std::string& call) {
  std::string best_name;
  size_t best = 0;
  for (const cty_entity& e : data.entities) {
    for (const std::string& p : e.prefixes) {
      if (p.size() > best && call.compare(0, p.size(), p) == 0) {
        best = p.size();
        best_name = e.name;
      }
    }
  }
  return best_name;
}

}  // namespace kelpo::tools
