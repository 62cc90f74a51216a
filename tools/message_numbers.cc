#include "tools/message_numbers.h"

#include <cstring>
#include <set>

#include "lookup/service_patterns.h"
#include "messages/message_file.h"

namespace kelpo::tools {

namespace {

// Whether the line's newline is eaten by a '$' before it, joining the line
// to the next (or, at a block's end, leaving the cursor where it is).
bool newline_escaped(const std::string& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '$') {
      if (i + 1 < t.size() && t[i + 1] == '\n') return true;
      ++i;
    }
  }
  return false;
}

std::string at(const std::string& name, const text_piece& p) {
  return name + ":" + std::to_string(p.line) + ": ";
}

}  // namespace

message_numbering number_messages(const std::vector<text_piece>& pieces) {
  message_numbering m;
  bool in_block = false;
  for (const text_piece& p : pieces) {
    // The door's own rule; a piece holds no zero byte before its end.
    if (is_message_separator(p.text.c_str())) {
      in_block = false;
      continue;
    }
    if (!in_block) m.blocks.emplace_back();
    in_block = true;
    m.labels.push_back(p);
    m.label_block.push_back(static_cast<int>(m.blocks.size()));
    m.blocks.back().push_back(static_cast<int>(m.labels.size()));
  }
  return m;
}

const std::vector<message_use>& messages_in_use() {
  static const std::vector<message_use> uses = [] {
    std::vector<message_use> u = {
        {true, 2, "opening text (turn 0, no words)"},
        {true, 3, "heading before a direct lookup on turn 0"},
        {true, 4, "prompt that ends every turn with status 1"},
        {true, 5, "help text, after the banner"},
        {true, 6, "farewell for M, F and B"},
        {true, 7, "heading before the previous call (extended report)"},
        {true, 10, "reply when the callbook is not available"},
        {true, 11, "reply for a call sign not found"},
        {true, 12, "heading before the report of a replacing call sign"},
        {true, 13, "reply for any other service message"},
        {true, 17, "reply for a deceased licensee (type D)"},
        {true, 18, "reply for a withheld listing (type L)"},
        {true, 19, "kelpo-board's reason for ending a visit at its 50 lines",
         true},
    };
    static const char* months[12] = {
        "January", "February", "March",     "April",   "May",      "June",
        "July",    "August",   "September", "October", "November", "December"};
    for (int i = 0; i < 12; ++i) u.push_back({false, i + 1, months[i]});
    const message_use labels[] = {
        {false, 13, "after the attention line"},
        {false, 14, "after the PO box"},
        {false, 15, "before the grant date"},
        {false, 16, "before the effective date"},
        {false, 17, "before the expiry date"},
        {false, 19, "before the previous call sign"},
        {false, 20, "before the previous class"},
        {false, 21, "before the trustee"},
        {false, 22, "before the FRN"},
        {false, 23, "before the license status"},
        {false, 24, "before the radio service"},
        {false, 25, "before the e-mail address"},
        {false, 26, "before the grid locator"},
        {false, 27, "before the local directory's text"},
        {false, 29, "after the class of a club station"},
        {false, 30, "after the class of a military recreation station"},
        {false, 31, "after the class of a RACES station"},
        {false, 32, "before similar call signs, after block 11", true},
        {false, 33, "before the CQ zone: the zone line", true, true},
        {false, 34, "before the ITU zone", true, true, true},
        {false, 35, "before the continent", true, true, true},
        {false, 36, "before the beam heading", true, true, true},
        {false, 37, "before the distance", true, true, true},
        {false, 38,
         "before the country of a call not in the callbook, after block 11",
         true, true},
        {false, k_pattern_count_label,
         "before the count of call signs matching a pattern", true},
        {false, k_pattern_narrow_label,
         "after the call signs of a pattern when more match", true},
        {false, k_pattern_broad_label, "a pattern too broad to search", true},
        {false, k_pattern_none_label, "no call sign matches the pattern", true},
    };
    u.insert(u.end(), std::begin(labels), std::end(labels));
    return u;
  }();
  return uses;
}

void check_message_file(const std::string& name, const message_numbering& m,
                        std::vector<std::string>* problems,
                        std::vector<std::string>* notes) {
  std::set<int> printed_blocks;
  for (const message_use& u : messages_in_use()) {
    if (u.block) printed_blocks.insert(u.number);
  }
  std::string outside_first_block;  // labels taken only from block 1
  // The labels of patterns count only where label 39 lies in block 1: a
  // file made before them has other lines there, and the door looks a
  // pattern up as a call sign.
  const bool worded_patterns =
      m.labels.size() >= static_cast<size_t>(k_pattern_count_label) &&
      m.label_block[k_pattern_count_label - 1] == 1;
  for (const message_use& u : messages_in_use()) {
    if (!u.block && u.number >= k_pattern_count_label &&
        u.number <= k_pattern_none_label && !worded_patterns) {
      continue;
    }
    std::string what = std::string(u.block ? "block " : "label ") +
                       std::to_string(u.number) + " (" + u.use + ")";
    if (!u.block && u.first_block &&
        (u.number > static_cast<int>(m.labels.size()) ||
         m.label_block[u.number - 1] != 1)) {
      outside_first_block += (outside_first_block.empty() ? "" : ", ") +
                             std::to_string(u.number);
      continue;
    }
    if (u.block) {
      if (u.number > static_cast<int>(m.blocks.size())) {
        (u.optional ? notes : problems)
            ->push_back(name + ": " + what + " is missing: the file has " +
                        std::to_string(m.blocks.size()) + " blocks" +
                        (u.optional ? "; nothing is shown in its place" : ""));
      }
      continue;
    }
    if (u.number > static_cast<int>(m.labels.size())) {
      (u.optional ? notes : problems)
          ->push_back(name + ": " + what + " is missing: the file has " +
                      std::to_string(m.labels.size()) + " labels" +
                      (u.optional ? "; the door shows nothing in its place"
                                  : ""));
      continue;
    }
    const text_piece& p = m.labels[u.number - 1];
    int block = m.label_block[u.number - 1];
    std::string line = cut_at_newline(p.text);
    if (u.optional &&
        line.substr(0, line.find_first_of(";#"))
                .find_first_not_of(" \t\r\v\f") == std::string::npos) {
      if (u.blank_ok) continue;
      // Blank, as the first line of a block often is: the door takes it as
      // no label at all.
      notes->push_back(at(name, p) + what +
                       " is blank; the door shows nothing in its place");
      continue;
    }
    size_t cut = line.find_first_of(";#");
    if (cut != std::string::npos) {
      notes->push_back(at(name, p) + what + " is cut at its '" +
                       std::string(1, line[cut]) + "': it reads '" +
                       printable(line.substr(0, cut)) + "'");
    }
    if (printed_blocks.count(block)) {
      notes->push_back(at(name, p) + what + " is a line of block " +
                       std::to_string(block) +
                       ", which the door prints too; are the labels numbered "
                       "as meant?");
    }
  }
  // A separator among labels 1 to 31 ends block 1 early: the labels after it
  // become block 2, which the door prints, and every block number moves.
  for (size_t k = 1; k < m.labels.size() && k < 31; ++k) {
    if (m.label_block[k] == m.label_block[k - 1]) continue;
    const text_piece& before = m.labels[k - 1];
    problems->push_back(
        name + ": a separator line splits the labels at line " +
        std::to_string(before.line + 1) + ": labels " + std::to_string(k + 1) +
        " to 31 become block " + std::to_string(m.label_block[k]) +
        ", and each block after them takes the next number; keep labels 1 to "
        "31 together, with no ';' or '#' line among them");
    break;
  }
  for (const text_piece& p : m.labels) {
    if (p.had_zero)
      notes->push_back(at(name, p) + "a zero byte cuts this line short");
    const std::string& t = p.text;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
      if (t[i] != '$') continue;
      char c = t[i + 1];
      if (c != '\n' && !std::strchr("$cIOUVW", c)) {
        notes->push_back(at(name, p) + "'$" + printable(std::string(1, c)) +
                         "' prints nothing; write '$$' for a dollar sign");
      }
      ++i;
    }
  }
  if (m.blocks.size() >= 4) {
    const text_piece& last = m.labels[m.blocks[3].back() - 1];
    if (!last.text.empty() && last.text.back() == '\n' &&
        !newline_escaped(last.text)) {
      notes->push_back(at(name, last) +
                       "the prompt (block 4) ends its line; end it with '$' "
                       "to keep the cursor after the prompt");
    }
  }
  // Last, so that the notes before it keep their order.
  if (!outside_first_block.empty()) {
    notes->push_back(
        name + ": label" +
        (outside_first_block.find(',') == std::string::npos ? " " : "s ") +
        outside_first_block +
        " (the zone line and the country of a call not in the callbook) "
        "not in block 1, the block of labels: the door takes only block 1's "
        "lines for them, and shows nothing in their place");
  }
}

}  // namespace kelpo::tools
