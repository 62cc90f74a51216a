#include "http/request.h"

#include <gtest/gtest.h>

#include <string>

namespace kelpo::http {
namespace {

struct route_case {
  const char* method;
  std::string path;  // as it arrives, escapes not decoded
  bool has_query;
  route_kind kind;
  int status;
  std::string key;  // for call_json and pattern_json
};

TEST(route_request, paths_methods_and_keys) {
  const route_case cases[] = {
      {"GET", "/", false, route_kind::page, 200, ""},
      {"HEAD", "/", false, route_kind::page, 200, ""},
      {"GET", "/", true, route_kind::error, 400, ""},
      {"GET", "/Q1ABC/json", false, route_kind::call_json, 200, "Q1ABC"},
      {"HEAD", "/q1abc/json", false, route_kind::call_json, 200, "q1abc"},
      {"GET", "/VE3/Q1ABC/P/json", false, route_kind::call_json, 200,
       "VE3/Q1ABC/P"},
      {"GET", "/Q1%41BC/json", false, route_kind::call_json, 200, "Q1ABC"},
      {"GET", "/VE3%2fQ1ABC/json", false, route_kind::call_json, 200,
       "VE3/Q1ABC"},
      // Sixteen characters are the most a key may have, counted decoded.
      {"GET", "/ABCDEFGHIJKLMNOP/json", false, route_kind::call_json, 200,
       "ABCDEFGHIJKLMNOP"},
      {"GET", "/ABCDEFGHIJKLMNO%50/json", false, route_kind::call_json, 200,
       "ABCDEFGHIJKLMNOP"},
      {"GET", "/ABCDEFGHIJKLMNOPQ/json", false, route_kind::error, 400, ""},
      {"GET", "/ABCDEFGHIJKLMNOP%51/json", false, route_kind::error, 400, ""},
      {"GET", "/Q1ABC/json", true, route_kind::error, 400, ""},
      // Not call signs: escapes decoded once, and what they give refused.
      {"GET", "/../json", false, route_kind::error, 400, ""},
      {"GET", "/%2e%2e/json", false, route_kind::error, 400, ""},
      {"GET", "/%252e/json", false, route_kind::error, 400, ""},
      {"GET", "/Q1ABC%00/json", false, route_kind::error, 400, ""},
      {"GET", "/Q1ABC%/json", false, route_kind::error, 400, ""},
      {"GET", "/Q1ABC%4/json", false, route_kind::error, 400, ""},
      {"GET", "/Q1ABC%zz/json", false, route_kind::error, 400, ""},
      {"GET", "/Q1%27ABC/json", false, route_kind::error, 400, ""},
      {"GET", "/Q1ABC'--/json", false, route_kind::error, 400, ""},
      {"GET", "/Q1%20ABC/json", false, route_kind::error, 400, ""},
      {"GET", "/Q1\xc3\x84" "BC/json", false, route_kind::error, 400, ""},
      {"GET", "/Q1\x01" "BC/json", false, route_kind::error, 400, ""},
      {"GET", "/%2f/json", false, route_kind::error, 400, ""},
      {"GET", "///json", false, route_kind::error, 400, ""},
      {"GET", "//json", false, route_kind::error, 404, ""},
      // Patterns: '*' as it stands, '?' escaped, at least two letters or
      // digits; a call sign's '/' is no part of one.
      {"GET", "/search/Q1AB*/json", false, route_kind::pattern_json, 200,
       "Q1AB*"},
      {"HEAD", "/search/*abc/json", false, route_kind::pattern_json, 200,
       "*abc"},
      {"GET", "/search/Q%3FABC/json", false, route_kind::pattern_json, 200,
       "Q?ABC"},
      {"GET", "/search/%2AABC/json", false, route_kind::pattern_json, 200,
       "*ABC"},
      {"GET", "/search/Q1ABC/json", false, route_kind::pattern_json, 200,
       "Q1ABC"},
      {"GET", "/search/" + std::string(62, '*') + "Q1/json", false,
       route_kind::pattern_json, 200, std::string(62, '*') + "Q1"},
      {"GET", "/search/" + std::string(63, '*') + "Q1/json", false,
       route_kind::error, 400, ""},
      {"GET", "/search/*/json", false, route_kind::error, 400, ""},
      {"GET", "/search/Q%2A/json", false, route_kind::error, 400, ""},
      {"GET", "/search/VE3/Q1AB*/json", false, route_kind::error, 400, ""},
      {"GET", "/search/Q1%20AB*/json", false, route_kind::error, 400, ""},
      {"GET", "/search/Q1AB%/json", false, route_kind::error, 400, ""},
      {"GET", "/search/Q1AB*/json", true, route_kind::error, 400, ""},
      {"GET", "/search//json", false, route_kind::error, 400, ""},
      // Paths that are not the ones this server answers.
      {"GET", "", false, route_kind::error, 404, ""},
      {"GET", "/json", false, route_kind::error, 404, ""},
      {"GET", "/Q1ABC", false, route_kind::error, 404, ""},
      {"GET", "/Q1ABC/", false, route_kind::error, 404, ""},
      {"GET", "/Q1ABC/json/", false, route_kind::error, 404, ""},
      {"GET", "/Q1ABC/JSON", false, route_kind::error, 404, ""},
      {"GET", "/Q1ABC/xml", false, route_kind::error, 404, ""},
      {"GET", "/index.html", false, route_kind::error, 404, ""},
      {"GET", "Q1ABC/json", false, route_kind::error, 404, ""},
      {"POST", "/Q1ABC/json", false, route_kind::error, 405, ""},
      {"PUT", "/", false, route_kind::error, 405, ""},
      {"get", "/", false, route_kind::error, 405, ""},
  };
  for (const route_case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path +
                 (c.has_query ? "?..." : ""));
    const route r = route_request(c.method, c.path, c.has_query);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.error.empty(), c.kind != route_kind::error);
  }
}

}  // namespace
}  // namespace kelpo::http
