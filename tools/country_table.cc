#include "tools/country_table.h"

#include <algorithm>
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

}  // namespace

country_table cty_country_table(const cty_data& data) {
  country_table table;
  prefix_map prefixes;
  for (size_t e = 0; e < data.entities.size(); ++e) {
    const cty_entity& entity = data.entities[e];
    table.exact_calls += entity.exact_calls;
    for (const std::string& p : entity.prefixes) {
      std::string where = "line " + std::to_string(entity.line) + " (" +
                          entity.name + ")";
      if (p.size() > k_range_end_width) {
        table.notes.push_back(where + ": prefix " + p + " is longer than " +
                              std::to_string(k_range_end_width) +
                              " characters; left out");
        continue;
      }
      auto [it, added] = prefixes.emplace(p, static_cast<int>(e));
      if (!added && it->second != static_cast<int>(e)) {
        table.notes.push_back(where + ": prefix " + p + " is " +
                              data.entities[it->second].name +
                              "'s already; left out");
      }
    }
  }
  for (const cty_entity& e : data.entities) {
    if (e.name.size() > kelpo::k_country_name_length) {
      table.notes.push_back("line " + std::to_string(e.line) + ": the name " +
                            e.name + " is cut at " +
                            std::to_string(kelpo::k_country_name_length) +
                            " characters");
    }
  }
  table.prefixes = static_cast<int>(prefixes.size());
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
      const cty_entity& entity = data.entities[row[i].second];
      table.ranges.push_back(
          {row[i].first, row[j].first,
           entity.name.substr(0, kelpo::k_country_name_length),
           "line " + std::to_string(entity.line)});
      i = j + 1;
    }
  }
  return table;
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
