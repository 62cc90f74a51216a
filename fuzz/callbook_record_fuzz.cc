// Fuzzes the record the service sends for a callbook row (build_record), and
// checks it against the door's reader of it: every field the record holds
// reads back through find_field as its text, shortened only when the row
// does not fit, and no field of markers 181 to 193 is ever left out.
//
// Input: the row's texts in column order, separated by tabs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "callbook/record.h"
#include "callbook/schema.h"
#include "config/run_context.h"
#include "fuzz/fuzz_support.h"
#include "lookup/reply_record.h"

using namespace kelpo;
using namespace kelpo::callbook;

namespace {

// A text as the record carries it: ß spelled "ss", other bytes a field
// cannot hold substituted.
std::string substituted(std::string_view text) {
  std::string s;
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b == k_sharp_s) {
      s += "ss";
    } else {
      s += static_cast<char>(is_field_text_byte(b) ? b : k_substitute_byte);
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  row_texts texts;
  for (int i = 0; i < k_column_count && !data.empty(); ++i) {
    size_t tab = data.find('\t');
    texts[i] = data.substr(0, tab);
    data = tab == std::string_view::npos ? std::string_view()
                                         : data.substr(tab + 1);
  }

  char out[k_record_capacity];
  std::memset(out, 0x55, sizeof out);
  size_t n = build_record(texts, out);
  fuzz::check(n <= k_record_limit, "a record fits the reply record");
  fuzz::check(out[n] == '\0', "a record ends with its end mark");
  fuzz::check(std::memchr(out, 0, n) == nullptr, "no end mark inside a record");

  size_t whole = 1;  // every text whole, and the closing byte
  bool any = false;
  for (const std::string_view& t : texts) {
    if (!t.empty()) whole += 1 + substituted(t).size();
    any = any || !t.empty();
  }
  if (!any) {
    fuzz::check(n <= 1, "an empty row makes an empty record");
    return 0;
  }
  fuzz::check(static_cast<unsigned char>(out[0]) >= wire::k_first_marker,
              "a record starts with a marker");
  fuzz::check(static_cast<unsigned char>(out[n - 1]) == wire::k_record_close,
              "a record ends with its closing byte");

  std::memset(g_reply_record, 0, sizeof g_reply_record);
  std::memcpy(g_reply_record, out, n + 1);
  fuzz::check(classify_reply() == 0, "a record is a field record");
  for (int i = 0; i < k_column_count; ++i) {
    const unsigned char marker =
        static_cast<unsigned char>(k_columns[i].marker);
    char field[k_reply_record_size];
    size_t got = find_field(field, sizeof field, marker);
    if (texts[i].empty()) {
      fuzz::check(got == 0, "an empty text is an absent field");
      continue;
    }
    if (marker < wire::k_first_extended_marker) {
      fuzz::check(got > 0, "a field of 181 to 193 is never left out");
    }
    for (size_t j = 0; j < got; ++j) {
      fuzz::check(is_field_text_byte(static_cast<unsigned char>(field[j])),
                  "a field holds only the bytes a field may hold");
    }
    if (got == 0) continue;
    std::string expected = substituted(texts[i]);
    std::string_view read(field, got);
    if (whole <= k_record_limit) {
      fuzz::check(read == expected, "a row that fits reads back whole");
    } else {
      fuzz::check(read.size() <= expected.size() &&
                      expected.compare(0, read.size(), read) == 0,
                  "a shortened text is the start of the text");
    }
  }
  return 0;
}
