// What kelpo-http makes of a request line: the page, the JSON answer for a
// call sign or a pattern, or an error with its status. Pure computation on the bytes the
// caller sent, so that every odd input can be tried in a table.
#ifndef KELPO_HTTP_REQUEST_H_
#define KELPO_HTTP_REQUEST_H_

#include <string>
#include <string_view>

namespace kelpo::http {

// The longest call sign asked for; longer keys are refused before any
// lookup.
inline constexpr size_t k_longest_key = 16;

// The longest pattern asked for.
inline constexpr size_t k_longest_pattern = 64;

enum class route_kind { page, call_json, pattern_json, error };

struct route {
  route_kind kind = route_kind::error;
  int status = 404;   // for error
  std::string error;  // for error: a short English text for the JSON error
  std::string key;    // for call_json: the call sign as asked, decoded;
                      // for pattern_json: the pattern
};

// `path` is the request's path as it arrived, without its query and not
// unescaped; `has_query` whether it came with query arguments.
// - GET or HEAD "/" is the page;
// - GET or HEAD "/KEY/json" asks for KEY, after decoding %XX escapes once:
//   KEY must then be 1 to k_longest_key letters, digits and '/', with at
//   least one letter or digit; otherwise 400;
// - GET or HEAD "/search/PATTERN/json" asks for the call signs matching
//   PATTERN, decoded in the same way: 1 to k_longest_pattern letters,
//   digits, '*' and '?' ('?' sent as %3F), with at least two letters or
//   digits; otherwise 400;
// - a query on any of them is 400; any other path 404; any other method
//   405.
route route_request(std::string_view method, std::string_view path,
                    bool has_query);

}  // namespace kelpo::http

#endif  // KELPO_HTTP_REQUEST_H_
