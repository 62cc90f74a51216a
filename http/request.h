// What kelpo-http makes of a request line: the page, the JSON answer for a
// call sign, or an error with its status. Pure computation on the bytes the
// caller sent, so that every odd input can be tried in a table.
#ifndef KELPO_HTTP_REQUEST_H_
#define KELPO_HTTP_REQUEST_H_

#include <string>
#include <string_view>

namespace kelpo::http {

// The longest call sign asked for; longer keys are refused before any
// lookup.
inline constexpr size_t k_longest_key = 16;

enum class route_kind { page, call_json, error };

struct route {
  route_kind kind = route_kind::error;
  int status = 404;   // for error
  std::string error;  // for error: a short English text for the JSON error
  std::string key;    // for call_json: the call sign as asked, decoded
};

// `path` is the request's path as it arrived, without its query and not
// unescaped; `has_query` whether it came with query arguments.
// - GET or HEAD "/" is the page;
// - GET or HEAD "/KEY/json" asks for KEY, after decoding %XX escapes once:
//   KEY must then be 1 to k_longest_key letters, digits and '/', with at
//   least one letter or digit; otherwise 400;
// - a query on either is 400; any other path 404; any other method 405.
route route_request(std::string_view method, std::string_view path,
                    bool has_query);

}  // namespace kelpo::http

#endif  // KELPO_HTTP_REQUEST_H_
