#include "callbook/record.h"

#include <algorithm>

namespace kelpo::callbook {

namespace {

constexpr int base_field_count() {
  int n = 0;
  for (const column& c : k_columns) n += c.marker < wire::k_first_extended_marker;
  return n;
}

// Shortening must always succeed once the extended fields are gone: every
// base field at one byte, with its marker, and the closing byte.
static_assert(2 * base_field_count() + 1 <= static_cast<int>(k_record_limit));

// Writes `text` as a field carries it into `out` (capacity k_record_limit)
// and returns the length: ß spelled "ss", since its code page 437 byte is
// above the field's bytes, and any other byte that is not
// is_field_text_byte as k_substitute_byte.
size_t spell_text(std::string_view text, char* out) {
  size_t n = 0;
  for (char c : text) {
    if (n == k_record_limit) break;
    const unsigned char b = static_cast<unsigned char>(c);
    if (b == k_sharp_s) {
      out[n++] = 's';
      if (n < k_record_limit) out[n++] = 's';
    } else {
      out[n++] = static_cast<char>(is_field_text_byte(b) ? b
                                                         : k_substitute_byte);
    }
  }
  return n;
}

}  // namespace

size_t build_record(const row_texts& texts,
                    std::span<char, k_record_capacity> out) {
  // A text longer than the whole record can never be sent whole, so lengths
  // are clamped first; this also keeps the sums below far from overflow.
  char spelled[k_column_count][k_record_limit];
  size_t len[k_column_count];
  size_t total = 1;  // the closing byte
  for (int i = 0; i < k_column_count; ++i) {
    len[i] = spell_text(texts[i].substr(0, k_record_limit), spelled[i]);
    if (len[i] > 0) total += 1 + len[i];
  }

  for (int i = k_column_count - 1; i >= 0 && total > k_record_limit; --i) {
    if (k_columns[i].marker < wire::k_first_extended_marker) break;
    if (len[i] > 0) {
      total -= 1 + len[i];
      len[i] = 0;
    }
  }

  if (total > k_record_limit) {
    // Cut every text to the largest common cap that fits; the bytes left
    // over go, one each, to the cut texts in marker order. This is the same
    // as repeatedly taking a byte off the longest text (the latest marker
    // among equals), done in one pass.
    size_t fields = 0, longest = 0;
    for (int i = 0; i < k_column_count; ++i) {
      if (len[i] == 0) continue;
      ++fields;
      longest = std::max(longest, len[i]);
    }
    const size_t budget = k_record_limit - 1 - fields;
    size_t cap = longest, used = 0;
    for (; cap > 1; --cap) {
      used = 0;
      for (int i = 0; i < k_column_count; ++i) used += std::min(len[i], cap);
      if (used <= budget) break;
    }
    if (cap == 1) used = fields;
    size_t spare = budget - used;
    for (int i = 0; i < k_column_count; ++i) {
      if (len[i] <= cap) continue;
      len[i] = cap;
      if (spare > 0) {
        ++len[i];
        --spare;
      }
    }
  }

  size_t pos = 0;
  for (int i = 0; i < k_column_count; ++i) {
    if (len[i] == 0) continue;
    out[pos++] = static_cast<char>(k_columns[i].marker);
    for (size_t j = 0; j < len[i]; ++j) out[pos++] = spelled[i][j];
  }
  out[pos++] = static_cast<char>(wire::k_record_close);
  out[pos] = '\0';
  return pos;
}

}  // namespace kelpo::callbook
