#include "http/request.h"

#include "callbook/call_pattern.h"

namespace kelpo::http {

namespace {

constexpr std::string_view k_json_suffix = "/json";
constexpr std::string_view k_search_prefix = "/search/";

route error(int status, std::string text) {
  route r;
  r.kind = route_kind::error;
  r.status = status;
  r.error = std::move(text);
  return r;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '/';
}

// Decodes %XX once into *out; false on a broken escape or when the result
// would pass `longest` (the rest is not looked at).
bool decode_key(std::string_view raw, std::string* out,
                size_t longest = k_longest_key) {
  out->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return false;
      const int hi = hex_value(raw[i + 1]);
      const int lo = hex_value(raw[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (out->size() >= longest) return false;
    out->push_back(c);
  }
  return true;
}

}  // namespace

route route_request(std::string_view method, std::string_view path,
                    bool has_query) {
  if (method != "GET" && method != "HEAD") {
    return error(405, "only GET and HEAD are answered");
  }
  if (path == "/") {
    if (has_query) return error(400, "the page takes no query");
    route r;
    r.kind = route_kind::page;
    r.status = 200;
    return r;
  }
  if (path.size() <= k_json_suffix.size() + 1 || path.front() != '/' ||
      path.substr(path.size() - k_json_suffix.size()) != k_json_suffix) {
    return error(404, "not found; ask for /CALL/json or /search/PATTERN/json");
  }
  route r;
  if (path.substr(0, k_search_prefix.size()) == k_search_prefix &&
      path.size() >= k_search_prefix.size() + k_json_suffix.size()) {
    const std::string_view raw = path.substr(
        k_search_prefix.size(),
        path.size() - k_search_prefix.size() - k_json_suffix.size());
    if (!decode_key(raw, &r.key, k_longest_pattern)) {
      return error(400, "not a pattern");
    }
    for (char c : r.key) {
      if (c == callbook::k_any_run || c == callbook::k_any_one) continue;
      if (!is_key_char(c) || c == '/') return error(400, "not a pattern");
    }
    if (callbook::pattern_too_broad(r.key)) {
      return error(400, "a pattern needs at least two letters or digits");
    }
    if (has_query) return error(400, "a pattern takes no query");
    r.kind = route_kind::pattern_json;
    r.status = 200;
    return r;
  }
  const std::string_view raw =
      path.substr(1, path.size() - 1 - k_json_suffix.size());
  if (!decode_key(raw, &r.key)) {
    return error(400, "not a call sign");
  }
  bool has_alnum = false;
  for (char c : r.key) {
    if (!is_key_char(c)) return error(400, "not a call sign");
    if (c != '/') has_alnum = true;
  }
  if (!has_alnum) return error(400, "not a call sign");
  if (has_query) return error(400, "a call sign takes no query");
  r.kind = route_kind::call_json;
  r.status = 200;
  return r;
}

}  // namespace kelpo::http
