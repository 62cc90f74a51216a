// Fuzzes the service's side of a connection: the bytes a door sends, cut
// into requests by read_frame, the settings applied, each query answered
// from a small callbook (and from one that is missing), each request for
// suggestions from the callbook's index and each pattern from its pattern
// index and from the callbook's primary key, framed for the reply size in
// force, as the service does for every request it receives.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include <memory>

#include "callbook/pattern_search.h"
#include "callbook/reader.h"
#include "callbook/record.h"
#include "callbook/suggestions.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/tsv_callbook.h"
#include "service/protocol.h"
#include "service/session.h"

using namespace kelpo;

namespace {

// Rows that make the answers differ: a club, a replaced call, calls with
// '/' parts to find, and a row too long for the record.
constexpr char k_callbook_tsv[] =
    "call\tclass\ttype\tfirst_name\tmiddle\tlast_name\tstreet\tcity\tstate\t"
    "zip\tgranted\texpires\ttrustee\temail\tgrid\n"
    "W1AW\t\tC\t\t\tHEADQUARTERS CLUB\t225 MAIN ST\tNEWINGTON\tCT\t06111\t"
    "19800101\t20300101\tQ1ABC\tclub@example.org\tFN31\n"
    "Q1ABC\tE\t\tPAT\tQ\tPUBLIC\t1 ELM ST\tANYTOWN\tMA\t01234\t20200315\t"
    "20300315\n"
    "Q2OLD\t\tX\t\t\tNOW Q1ABC\n"
    "VE3\t\t\t\t\tPREFIX ONLY\n"
    "Q3LONG\tA\t\tAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "\tB\t"
    "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC\t"
    "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD\t"
    "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE\t"
    "ZZ\t99999\t20010101\t20110101\tQ1ABC\tlong@example.org\tFN42\n";

callbook::reader* g_book;
callbook::reader* g_missing;
callbook::suggestion_index* g_index;
callbook::pattern_index* g_patterns;

void check_answer(std::span<const char, callbook::k_record_capacity> out,
                  size_t n) {
  fuzz::check(n >= 1 && n <= callbook::k_record_capacity, "answer length");
  fuzz::check(out[n - 1] == '\0', "an answer ends with its end mark");
  fuzz::check(std::memchr(out.data(), 0, n - 1) == nullptr,
              "no end mark inside an answer");
}

void frame_and_check(std::string_view answer, const service::session& s);

void answer_query(std::string_view key, const service::session& s,
                  callbook::reader* book) {
  char out[callbook::k_record_capacity];
  size_t n = book->answer(key, s.drive, out);
  check_answer(out, n);
  frame_and_check(std::string_view(out, n), s);
}

void answer_suggestions(std::string_view key, const service::session& s) {
  std::array<char, callbook::k_record_capacity> out;
  const size_t n = g_index->suggestion_text(key, out);
  check_answer(out, n);
  // Call signs of the callbook, one blank between them.
  std::string_view text(out.data(), n - 1);
  size_t count = 0;
  while (!text.empty()) {
    const size_t blank = text.find(' ');
    const std::string_view call = text.substr(0, blank);
    fuzz::check(!call.empty(), "no empty call sign in the suggestions");
    callbook::callbook_row row;
    std::string err;
    fuzz::check(g_book->lookup(call, &row, &err) == callbook::lookup_status::found,
                "a suggestion is in the callbook");
    ++count;
    text = blank == std::string_view::npos ? std::string_view()
                                           : text.substr(blank + 1);
  }
  fuzz::check(count <= callbook::k_max_suggestions, "at most 8 suggestions");
  frame_and_check(std::string_view(out.data(), n), s);
}

void answer_pattern(std::string_view key, const service::session& s) {
  std::array<char, callbook::k_record_capacity> indexed, scanned;
  const size_t n = callbook::pattern_answer(g_patterns, *g_book, key, 10000,
                                            indexed);
  check_answer(indexed, n);
  const std::string_view text(indexed.data(), n - 1);
  // A count, then call signs that match, each after one blank.
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    ++digits;
  }
  fuzz::check(text.empty() || (digits > 0 && (digits == text.size() ||
                                               text[digits] == ' ')),
              "a pattern's answer starts with its count");
  // With a fixed start the callbook's own range gives the same answer.
  const std::string p = callbook::normalize_pattern(key);
  if (!p.empty() && p[0] != '*' && p[0] != '?') {
    const size_t m = callbook::pattern_answer(nullptr, *g_book, key, 10000,
                                              scanned);
    fuzz::check(std::string_view(scanned.data(), m) ==
                    std::string_view(indexed.data(), n),
                "the index and the primary key agree on a fixed start");
  }
  frame_and_check(std::string_view(indexed.data(), n), s);
}

void frame_and_check(std::string_view answer, const service::session& s) {
  unsigned char framed[service::k_longest_answer];
  size_t bytes = service::frame_answer(answer, s, framed);
  size_t length = wire::decode_answer_length(framed);
  fuzz::check(bytes == wire::k_answer_header_size + length, "framed size");
  fuzz::check(length <= s.reply_size && length <= wire::k_reply_size,
              "an answer fits the reply size");
  if (length > 0) {
    fuzz::check(framed[bytes - 1] == 0, "a framed answer keeps its end mark");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  const std::string book = fuzz::make_tsv_callbook(k_callbook_tsv);
  g_book = new callbook::reader(book);
  g_missing = new callbook::reader(fuzz::private_path("missing.db"));
  g_index = new callbook::suggestion_index();
  std::string err;
  if (!callbook::suggestion_index::build(*g_book, 10000, nullptr, g_index,
                                         &err)) {
    fuzz::fail(err.c_str());
  }
  auto near = std::make_shared<callbook::suggestion_index>();
  if (!callbook::suggestion_index::build(*g_book, 10000, nullptr, near.get(),
                                         &err)) {
    fuzz::fail(err.c_str());
  }
  g_patterns = new callbook::pattern_index();
  if (!callbook::pattern_index::build(near, nullptr, g_patterns)) {
    fuzz::fail("the pattern index is not built");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const unsigned char> in(data, size);
  service::session s;
  for (int requests = 0; requests < 64; ++requests) {
    service::frame f;
    service::frame_status status = service::read_frame(in, &f);
    if (status == service::frame_status::incomplete) {
      fuzz::check(in.size() < service::k_longest_request,
                  "a whole request is never incomplete");
      break;
    }
    if (status == service::frame_status::malformed) break;
    fuzz::check(f.size >= wire::k_request_size && f.size <= in.size(),
                "a request lies within the bytes received");
    fuzz::check(f.size <= service::k_longest_request, "a request's size");
    if (f.registers.ax == wire::k_op_query ||
        f.registers.ax == wire::k_op_suggest ||
        f.registers.ax == wire::k_op_pattern) {
      const auto* key = reinterpret_cast<const unsigned char*>(f.key.data());
      fuzz::check(f.key.empty() || (key >= in.data() + wire::k_request_size &&
                                    key + f.key.size() <= in.data() + f.size),
                  "the key lies within its request");
      fuzz::check(f.key.size() <= wire::k_max_key_length, "a key's length");
      fuzz::check(std::memchr(f.key.data(), 0, f.key.size()) == nullptr,
                  "a key ends before its end mark");
      if (f.registers.ax == wire::k_op_query) {
        answer_query(f.key, s, g_book);
        answer_query(f.key, s, g_missing);
      } else if (f.registers.ax == wire::k_op_suggest) {
        answer_suggestions(f.key, s);
      } else {
        answer_pattern(f.key, s);
      }
    } else {
      service::apply_setting(f.registers, &s);
      fuzz::check(s.reply_size <= wire::k_reply_size, "reply size at most 200");
    }
    in = in.subspan(f.size);
  }
  return 0;
}
