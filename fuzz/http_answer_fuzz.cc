// Fuzzes kelpo-http's side of a request: the request line's path routed as
// it arrives (any bytes), the call sign it yields looked up in a small
// callbook as the server does, or the pattern searched in it, and an answer
// written for a row of any bytes. The key must be a call sign's (or a
// pattern's) shape before it is used, and every answer must be JSON that
// parses, with its texts in UTF-8.
//
// Input: a first byte choosing the method and whether a query came, then
// the path up to the first line feed; the bytes after it are a callbook
// row, its texts separated by tab in the columns' order, the source last.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "callbook/pattern_search.h"
#include "callbook/reader.h"
#include "callbook/schema.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/tsv_callbook.h"
#include "http/answer.h"
#include "http/request.h"

using namespace kelpo;

namespace {

// A club with a trustee, a replaced call, one replaced by a missing call,
// calls with '/' parts, a withheld listing and texts in CP437.
constexpr char k_callbook_tsv[] =
    "call\tclass\ttype\tfirst_name\tlast_name\tstreet\tcity\tstate\tzip\t"
    "granted\texpires\ttrustee\tstatus\n"
    "W1AW\t\tC\t\tHEADQUARTERS CLUB\t225 MAIN ST\tNEWINGTON\tCT\t061110001\t"
    "19800101\t20300101\tQ1ABC\tActive\n"
    "Q1ABC\tE\t\tPAT\tPUBLIC \xc3\xa9\t1 ELM ST\tANYTOWN\tMA\t01234\t20200315\t"
    "20300315\t\tActive\n"
    "Q2OLD\t\tX\t\tNOW Q1ABC\n"
    "Q3GONE\t\tX\t\tNOW Q9NONE\n"
    "Q4QUIET\t\tL\t\tWITHHELD\n"
    "VE3\t\t\t\tPREFIX ONLY\n";

callbook::reader* g_book;
callbook::reader* g_missing;

void check_json(const std::string& text) {
  // parse() refuses a text that is not UTF-8 as well as broken JSON.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  fuzz::check(!j.is_discarded(), "an answer is JSON in UTF-8");
  fuzz::check(j.is_object(), "an answer is a JSON object");
}

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  const std::string book = fuzz::make_tsv_callbook(k_callbook_tsv);
  g_book = new callbook::reader(book);
  g_missing = new callbook::reader(fuzz::private_path("missing.db"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const k_methods[] = {"GET", "HEAD", "POST", "get"};
  const char* method = k_methods[data[0] & 3];
  const bool has_query = (data[0] & 4) != 0;
  std::string path;
  const std::string_view rest = fuzz::take_line(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
      &path);

  const http::route r = http::route_request(method, path, has_query);
  if (r.kind == http::route_kind::call_json) {
    fuzz::check(!r.key.empty() && r.key.size() <= http::k_longest_key,
                "a key is 1 to 16 characters");
    bool alnum = false;
    for (char c : r.key) {
      fuzz::check(is_key_char(c), "a key holds letters, digits and '/'");
      alnum = alnum || c != '/';
    }
    fuzz::check(alnum, "a key has a letter or a digit");
    for (callbook::reader* book : {g_book, g_missing}) {
      check_json(http::answer_json(http::look_up_call(*book, r.key)));
    }
  } else if (r.kind == http::route_kind::pattern_json) {
    fuzz::check(!r.key.empty() && r.key.size() <= http::k_longest_pattern,
                "a pattern is 1 to 64 characters");
    for (char c : r.key) {
      fuzz::check(c == '*' || c == '?' || (is_key_char(c) && c != '/'),
                  "a pattern holds letters, digits, '*' and '?'");
    }
    fuzz::check(!callbook::pattern_too_broad(r.key),
                "a pattern fixes two letters or digits");
    callbook::pattern_found found;
    std::string err;
    callbook::search_fixed_start(*g_book, callbook::normalize_pattern(r.key),
                                 1000, &found, &err);
    check_json(http::pattern_json(r.key, found));
  } else if (r.kind == http::route_kind::error) {
    fuzz::check(r.status == 400 || r.status == 404 || r.status == 405,
                "an error is 400, 404 or 405");
    check_json(http::error_json(r.error));
  }

  // A row of any bytes, as a hand-mended callbook may hold.
  http::call_answer a;
  a.kind = http::answer_kind::found;
  size_t column = 0;
  std::string* text = &a.row.texts[0];
  for (char c : rest) {
    if (c != '\t') {
      text->push_back(c);
      continue;
    }
    if (++column < callbook::k_column_count) {
      text = &a.row.texts[column];
    } else if (column == callbook::k_column_count) {
      text = &a.row.source;
    } else {
      text = &a.trustee_name;
    }
  }
  a.replaced_by = a.row.texts[0];
  a.suggestions = {a.row.texts[1], a.row.source};
  for (http::answer_kind kind :
       {http::answer_kind::found, http::answer_kind::not_found,
        http::answer_kind::deceased, http::answer_kind::withheld}) {
    a.kind = kind;
    check_json(http::answer_json(a));
  }
  return 0;
}
