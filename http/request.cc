#include "http/request.h"

namespace kelpo::http {

namespace {

constexpr std::string_view k_json_suffix = "/json";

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
// would pass k_longest_key (the rest is not looked at).
bool decode_key(std::string_view raw, std::string* out) {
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
    if (out->size() >= k_longest_key) return false;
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
    return error(404, "not found; ask for /CALL/json");
  }
  const std::string_view raw =
      path.substr(1, path.size() - 1 - k_json_suffix.size());
  route r;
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
