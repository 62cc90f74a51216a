// Runs the built kelpo-http on a callbook in a temporary folder and asks it
// with curl, as a program on the board's machine would.
#include <arpa/inet.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http/http_testing.h"
#include "reliability/support.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo::http {
namespace {

using nlohmann::json;
using reliability::make_callbook;
using testing::bin_path;
using testing::read_file;
using testing::run_program;
using testing::source_path;
using testing::temp_dir;

// A GET request line for `path` (any bytes), on a connection the server
// closes after its answer.
std::string raw_get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

// Every member of `want` is in `got` with the same value; objects are
// compared member by member, so that a case names only what it is about.
void expect_members(const json& got, const json& want, const std::string& at) {
  if (!want.is_object()) {
    EXPECT_EQ(got, want) << "at " << at;
    return;
  }
  ASSERT_TRUE(got.is_object()) << "at " << at << ": " << got.dump();
  for (const auto& [name, value] : want.items()) {
    ASSERT_TRUE(got.contains(name)) << "no " << at << "." << name;
    expect_members(got[name], value, at + "." + name);
  }
}

// The sample board's US and Canadian license data as the importers make
// them one callbook.
class kelpo_http : public ::testing::Test {
 protected:
  void SetUp() override {
    callbook_ = dir_.file("callbook.db");
    for (const char* source : {"uls", "ised"}) {
      const testing::run_result r = run_program(
          {bin_path("kelpo-callbook"), std::string("import-") + source,
           source_path(std::string("examples/board/") + source), "--output",
           callbook_});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    server_ = std::make_unique<http_server>(callbook_, dir_.file("http.log"));
    ASSERT_TRUE(server_->ready()) << server_->log();
  }
  // Whatever a test sent, the server is still there and stops cleanly.
  void TearDown() override {
    if (server_ == nullptr) return;
    EXPECT_EQ(server_->process().stop(SIGTERM), 0) << server_->log();
    EXPECT_NE(server_->log().find("stopped by SIGTERM"), std::string::npos)
        << server_->log();
  }

  // Waits until the log holds `text` `times` times.
  void wait_for_log(const std::string& text, int times) {
    for (;;) {
      const std::string log = server_->log();
      int n = 0;
      for (size_t at = log.find(text); at != std::string::npos;
           at = log.find(text, at + 1)) {
        ++n;
      }
      if (n >= times) return;
      ASSERT_TRUE(server_->process().running()) << log;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  temp_dir dir_;
  std::string callbook_;
  std::unique_ptr<http_server> server_;
};

TEST_F(kelpo_http, answers_in_the_public_shape) {
  const json q1abc = {
      {"status", "VALID"},
      {"type", "PERSON"},
      {"current", {{"callsign", "Q1ABC"}, {"operClass", "EXTRA"}}},
      {"previous", {{"callsign", ""}, {"operClass", ""}}},
      {"trustee", {{"callsign", ""}, {"name", ""}}},
      {"name", "Alden R Whitcombe"},
      {"address",
       {{"line1", "17 Larkspur Ln"},
        {"line2", "Brambleton Falls, VT 05999"},
        {"attn", ""}}},
      {"location", {{"latitude", ""}, {"longitude", ""}, {"gridsquare", ""}}},
      {"otherInfo",
       {{"grantDate", "06/15/2020"},
        {"effectiveDate", "06/15/2020"},
        {"expiryDate", "06/15/2030"},
        {"frn", "0099000001"}}},
      {"licenseStatus", "Active"},
      {"source", "uls"},
  };
  struct {
    const char* key;
    json want;
  } cases[] = {
      {"Q1ABC", q1abc},
      {"q1abc", q1abc},
      {"Q1ABC/P", q1abc},
      {"VE3%2FQ1ABC", q1abc},
      // A club: its trustee's name comes from the trustee's own row.
      {"Q2XYZ",
       {{"status", "VALID"},
        {"type", "CLUB"},
        {"current", {{"callsign", "Q2XYZ"}, {"operClass", ""}}},
        {"trustee", {{"callsign", "Q1ABC"}, {"name", "Alden R Whitcombe"}}},
        {"name", "Hilltop Valley Amateur Radio Club"},
        {"address",
         {{"line1", "400 Quarry Rd"},
          {"line2", "Brambleton Falls, VT 05999-1234"},
          {"attn", "Attn Alden R Whitcombe"}}}}},
      {"QA5RS", {{"type", "RACES"}, {"trustee", {{"callsign", "QE0PQR"}}}}},
      {"QK4MR", {{"type", "MILITARY"}}},
      // A replaced call answers for its new holder, and says so.
      {"QD8KLM",
       {{"status", "VALID"},
        {"current", {{"callsign", "Q8ZZ"}, {"operClass", "EXTRA"}}},
        {"previous", {{"callsign", "QD8KLM"}, {"operClass", "EXTRA"}}},
        {"name", "Imogen Travers"},
        {"replacedBy", "Q8ZZ"}}},
      {"QB6OLD",
       {{"status", "INVALID"},
        {"current", {{"callsign", "QB6OLD"}, {"operClass", "TECHNICIAN PLUS"}}},
        {"otherInfo", {{"expiryDate", "03/14/2022"}}},
        {"licenseStatus", "Expired"}}},
      {"QC7QT", {{"status", "INVALID"}, {"licenseStatus", "Cancelled"}}},
      {"QE0PQR", {{"current", {{"operClass", "TECHNICIAN"}}}}},
      {"QH3NOV", {{"current", {{"operClass", "NOVICE"}}}}},
      // Canadian calls: no dates and no status, so valid; the highest
      // qualification stands for the class. Texts in UTF-8 from CP437.
      {"VX3ABC",
       {{"status", "VALID"},
        {"type", "PERSON"},
        {"current", {{"callsign", "VX3ABC"}, {"operClass", "ADVANCED"}}},
        {"name", "H\u00e9l\u00e8ne Tremblay-C\u00f4t\u00e9"},
        {"address",
         {{"line1", "14 rue des \u00c9rables"},
          {"line2", "Trois-Rivi\u00e8res, QC G9A 0Z9"},
          {"attn", ""}}},
        {"otherInfo",
         {{"grantDate", ""}, {"effectiveDate", ""}, {"expiryDate", ""}}},
        {"source", "ised"},
        {"qualifications", {"BASIC", "ADVANCED"}}}},
      {"VX9ZZ",
       {{"current", {{"operClass", "BASIC WITH HONOURS"}}},
        {"qualifications", {"BASIC WITH HONOURS"}}}},
      {"VX2CLB",
       {{"type", "CLUB"},
        {"name", "Club radioamateur de la Vall\u00e9e du Richelieu"},
        {"trustee", {{"callsign", ""}, {"name", "Marguerite Pelletier"}}},
        // The trustee is no line of the club's address.
        {"address", {{"line1", "88 chemin du Lac"}, {"attn", ""}}},
        {"source", "ised"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const http_reply r = curl(server_->url(std::string(c.key) + "/json"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
    const json got = json::parse(r.body, nullptr, false);
    ASSERT_FALSE(got.is_discarded()) << r.body;
    expect_members(got, c.want, "");
  }
  // The key answered whole is Q1ABC's whole answer, nothing added.
  EXPECT_EQ(json::parse(curl(server_->url("Q1ABC/json")).body), q1abc);
}

TEST_F(kelpo_http, a_call_not_in_the_callbook_is_invalid_and_nothing_more) {
  const http_reply r = curl(server_->url("QZ9ZZZ/json"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body), json({{"status", "INVALID"}}));
}

// With --board, the answer names what the call's prefix tells, as the
// door's zone line does: the sample board's countrys, zones and locator.
TEST_F(kelpo_http, names_the_prefix_s_country_zones_and_beam_with_a_board) {
  temp_dir board;
  std::filesystem::copy(source_path("examples/board"), board.path(),
                        std::filesystem::copy_options::recursive);
  http_server with_board(callbook_, dir_.file("board.log"),
                         {"--board", board.path()});
  ASSERT_TRUE(with_board.ready()) << with_board.log();
  const struct {
    const char* key;
    json want;
    bool beam;
  } cases[] = {
      {"JA1ABC",
       {{"status", "INVALID"}, {"entity", "Japan"}, {"cqZone", 25},
        {"ituZone", 45}, {"continent", "AS"}},
       true},
      {"w6abc",
       {{"entity", "United States"}, {"cqZone", 3}, {"ituZone", 6}}, true},
      {"W1AW", {{"entity", "United States"}, {"cqZone", 5}}, true},
      {"VK0AB", {{"entity", "Antarctica"}, {"cqZone", 39}, {"heading", 180}},
       true},
      // A call found: its country line's entity, and Canada's zones.
      {"VX3ABC",
       {{"status", "VALID"}, {"entity", "Canada"}, {"cqZone", 4},
        {"ituZone", 4}, {"continent", "NA"}},
       true},
      // The sample's invented calls have no zones.
      {"Q1ABC", {{"entity", "Sample callbook (invented calls)"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const json got =
        json::parse(curl(with_board.url(std::string(c.key) + "/json")).body);
    expect_members(got, c.want, c.key);
    EXPECT_EQ(got.contains("heading") && got.contains("distanceKm"), c.beam)
        << got.dump();
  }
  // The door's answer for the same call, from the same board.
  const json japan = json::parse(curl(with_board.url("JA1ABC/json")).body);
  EXPECT_EQ(japan["heading"], 335);
  EXPECT_EQ(japan["distanceKm"], 10770);
  // A new zones file renamed over the old one is answered at once.
  const std::string zones = board.file("zones");
  testing::write_file(zones + ".new",
                      "JA    JS    26 44 AS 36.4 138.4\n" + read_file(zones));
  ASSERT_EQ(std::rename((zones + ".new").c_str(), zones.c_str()), 0);
  const json renamed = json::parse(curl(with_board.url("JA1ABC/json")).body);
  EXPECT_EQ(renamed["cqZone"], 26);
  EXPECT_EQ(renamed["ituZone"], 44);
  // Without --board, none of it; a text not shaped like a call, none.
  EXPECT_EQ(json::parse(curl(server_->url("JA1ABC/json")).body),
            json({{"status", "INVALID"}}));
  EXPECT_EQ(json::parse(curl(with_board.url("JAPAN/json")).body),
            json({{"status", "INVALID"}}));
  EXPECT_EQ(with_board.process().stop(SIGTERM), 0) << with_board.log();
}

// A call not in the callbook, typed one character off, gets the near
// misses, active licenses first, once the index is built (the log says
// when).
TEST_F(kelpo_http, suggests_near_misses_for_a_call_not_found) {
  wait_for_log("suggestions ready", 1);
  const struct {
    const char* key;
    json want;
  } cases[] = {
      {"Q1ABD", {{"status", "INVALID"}, {"suggestions", {"Q1ABC"}}}},
      {"q1abd/p", {{"status", "INVALID"}, {"suggestions", {"Q1ABC"}}}},
      // An expired license is a near miss too.
      {"QB6OLE", {{"status", "INVALID"}, {"suggestions", {"QB6OLD"}}}},
      {"VX3ABD", {{"status", "INVALID"}, {"suggestions", {"VX3ABC"}}}},
      {"QZ9ZZZ", {{"status", "INVALID"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(json::parse(curl(server_->url(std::string(c.key) + "/json")).body),
              c.want);
  }
}

// A pattern gets the count of the call signs that match and the best of
// them, active licenses first, once the index of call signs is built.
TEST_F(kelpo_http, answers_patterns) {
  wait_for_log("patterns ready", 1);
  const struct {
    const char* pattern;  // as sent
    json want;
  } cases[] = {
      {"Q1AB*",
       {{"pattern", "Q1AB*"}, {"count", 1}, {"complete", true},
        {"callsigns", {"Q1ABC"}}}},
      {"*abc",
       {{"pattern", "*ABC"}, {"count", 2}, {"complete", true},
        {"callsigns", {"Q1ABC", "VX3ABC"}}}},
      {"Q%3FABC",
       {{"pattern", "Q?ABC"}, {"count", 1}, {"complete", true},
        {"callsigns", {"Q1ABC"}}}},
      // The expired license and the replaced call after the active one.
      {"Q*O*",
       {{"pattern", "Q*O*"}, {"count", 3}, {"complete", true},
        {"callsigns", {"QH3NOV", "QB6OLD", "QJ2MNO"}}}},
      {"*XYZ*",
       {{"pattern", "*XYZ*"}, {"count", 2}, {"complete", true},
        {"callsigns", {"Q2XYZ", "VX5XYZ"}}}},
      {"ZZZ*",
       {{"pattern", "ZZZ*"}, {"count", 0}, {"complete", true},
        {"callsigns", json::array()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const http_reply r =
        curl(server_->url(std::string("search/") + c.pattern + "/json"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body), c.want);
  }
  // Too broad, or not a pattern: refused before any search.
  for (const char* p : {"*", "Q*", "%3F%3F*", "Q1AB%2A%27"}) {
    SCOPED_TRACE(p);
    const http_reply r =
        curl(server_->url(std::string("search/") + p + "/json"));
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(json::parse(r.body).contains("error")) << r.body;
  }
}

// Anything that is not a call sign is refused with a short JSON error before
// it comes near the callbook; the server goes on answering, and the
// callbook's folder holds what it held.
TEST_F(kelpo_http, refuses_what_is_not_a_call_sign) {
  const std::vector<std::string> before = reliability::folder_entries(dir_.path());
  const std::string bytes_before = read_file(callbook_);
  struct {
    std::string path;  // sent as it stands (curl --path-as-is)
    int status;
  } cases[] = {
      {"/ABCDEFGHIJKLMNOPQ/json", 400},
      {"/Q1ABC/json?callsign=Q2XYZ", 400},
      {"/../json", 400},
      {"/%2e%2e/json", 400},
      {"/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd/json", 400},
      {"/Q1ABC%00/json", 400},
      {"/Q1ABC%27%20OR%20%271%27=%271/json", 400},
      {"/Q1ABC%3B%20DROP%20TABLE%20callsign/json", 400},
      {"/%25%32%65/json", 400},
      {"/Q1%C3%84BC/json", 400},
      {"/Q1ABC", 404},
      {"/Q1ABC/xml", 404},
      {"/../../etc/passwd", 404},
      {"/favicon.ico", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const http_reply r = curl(server_->url(c.path.substr(1)));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
    const json got = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(got.is_object()) << r.body;
    EXPECT_TRUE(got["error"].is_string()) << r.body;
    EXPECT_LT(r.body.size(), 100u);
  }
  // Bytes no client library would send, straight on the socket: answered
  // 4xx, or for what is no HTTP at all, the connection closed.
  struct {
    std::string bytes;
    bool answered;
  } odd[] = {
      {raw_get("/Q1\x01" "ABC/json"), true},
      {raw_get("/Q1\xff\xfe" "ABC/json"), true},
      {raw_get(std::string("/Q1\0ABC/json", 11)), true},
      {raw_get(std::string("/").append(20000, 'Q').append("/json")), true},
      {"POST /Q1ABC/json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
       "Content-Length: 5\r\n\r\nQ2XYZ",
       true},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15),
       false},
  };
  for (const auto& c : odd) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes.substr(0, 40)));
    const int status = raw_request_status(server_->port(), c.bytes);
    if (c.answered || status != 0) {
      EXPECT_GE(status, 400);
      EXPECT_LT(status, 500);
    }
  }
  // Methods: only GET and HEAD, the others told which are.
  const http_reply post = curl(server_->url("Q1ABC/json"), {"-X", "POST"});
  EXPECT_EQ(post.status, 405);
  EXPECT_TRUE(json::parse(post.body)["error"].is_string()) << post.body;
  const http_reply head =
      curl(server_->url("Q1ABC/json"), {"--head", "-H", "Connection: close"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body.find('{'), std::string::npos) << head.body;
  EXPECT_NE(curl(server_->url("Q1ABC/json"), {"-X", "DELETE", "-i"})
                .body.find("Allow: GET, HEAD"),
            std::string::npos);
  EXPECT_EQ(curl(server_->url("Q1ABC/json")).status, 200);
  EXPECT_EQ(reliability::folder_entries(dir_.path()), before);
  EXPECT_EQ(read_file(callbook_), bytes_before);
}

TEST_F(kelpo_http, takes_up_a_new_callbook_without_a_restart) {
  wait_for_log("suggestions ready", 1);  // the first callbook's index
  EXPECT_EQ(json::parse(curl(server_->url("Q1ABC/json")).body)["name"],
            "Alden R Whitcombe");
  std::string err;
  ASSERT_TRUE(make_callbook(callbook_,
                            {{{"call", "Q1ABC"},
                              {"class", "G"},
                              {"first_name", "NEW"},
                              {"last_name", "HOLDER"}}},
                            &err))
      << err;
  const json got = json::parse(curl(server_->url("Q1ABC/json")).body);
  EXPECT_EQ(got["name"], "NEW HOLDER");
  EXPECT_EQ(got["current"]["operClass"], "GENERAL");
  EXPECT_EQ(json::parse(curl(server_->url("Q2XYZ/json")).body),
            json({{"status", "INVALID"}}));
  // The miss has the index of the new callbook built; the old one's near
  // misses go with it.
  wait_for_log("suggestions ready", 2);
  EXPECT_EQ(json::parse(curl(server_->url("Q2XYA/json")).body),
            json({{"status", "INVALID"}}));
  EXPECT_EQ(json::parse(curl(server_->url("Q1ABD/json")).body),
            json({{"status", "INVALID"}, {"suggestions", {"Q1ABC"}}}));
  // Gone: the server says so until a callbook is back.
  ASSERT_EQ(::unlink(callbook_.c_str()), 0);
  const http_reply gone = curl(server_->url("Q1ABC/json"));
  EXPECT_EQ(gone.status, 503);
  EXPECT_TRUE(json::parse(gone.body)["error"].is_string()) << gone.body;
  EXPECT_EQ(curl(server_->url("")).status, 200);  // the page still comes
}

TEST_F(kelpo_http, serves_its_page) {
  const http_reply r = curl(server_->url(""));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("<input id=\"call\""), std::string::npos);
  EXPECT_NE(r.body.find("/json"), std::string::npos);
  // Nothing from elsewhere: no address with a scheme or a host.
  EXPECT_EQ(r.body.find("http:"), std::string::npos);
  EXPECT_EQ(r.body.find("https:"), std::string::npos);
  EXPECT_EQ(r.body.find("src=\"//"), std::string::npos);
}

// A client that asks again on the same connection is answered on it, for
// the page and for answers alike.
TEST_F(kelpo_http, keeps_the_connection_between_requests) {
  const testing::run_result r = run_program(
      {"/usr/bin/curl", "-s", "-o", "/dev/null", "-o", "/dev/null", "-o",
       "/dev/null", "-w", "%{http_code} %{num_connects}\n",
       server_->url("Q1ABC/json"), server_->url(""),
       server_->url("QZ9ZZZ/json")});
  EXPECT_EQ(r.out, "200 1\n200 0\n200 0\n") << r.err;
}

// A thousand connections held open, silent or halfway through their
// request, leave the server answering a client that asks properly.
TEST_F(kelpo_http, answers_beside_a_thousand_open_connections) {
  constexpr int k_held = 1000;
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_cur < k_held + 100) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, k_held + 100);
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  std::vector<int> held;
  for (int i = 0; i < k_held; ++i) {
    const int fd = connect_loopback(server_->port());
    ASSERT_GE(fd, 0) << "connection " << i;
    if (i % 2 == 1) {
      const char part[] = "GET /Q1ABC/json HTTP/1.1\r\nHost: x\r\n";
      ASSERT_GT(::send(fd, part, sizeof part - 1, MSG_NOSIGNAL), 0);
    }
    held.push_back(fd);
  }
  for (const char* key : {"Q1ABC", "Q2XYZ", "QD8KLM"}) {
    SCOPED_TRACE(key);
    const http_reply r = curl(server_->url(std::string(key) + "/json"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["status"], "VALID");
  }
  for (int fd : held) ::close(fd);
  EXPECT_EQ(curl(server_->url("Q1ABC/json")).status, 200);
}

// A connection to the server at 127.0.0.1:port from the loopback address
// `from` (127.0.0.2 is another client to the server), or -1.
int connect_from(const char* from, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in me{};
  me.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &me.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server sends on `fd` until it closes it.
std::string read_to_end(int fd) {
  std::string in;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  return in;
}

// One client address gets its share of the connections and no more, and
// a request that does not come whole in time is closed, however often its
// client sends a byte; another client is answered all the while. One
// thread accepts, so that the connections are counted in the order they
// were made (with several, the one past the share may be counted before a
// held one, and a held one refused in its place); the deadline is 3 s so
// that the held connections are surely still held when that one comes.
TEST_F(kelpo_http, a_slow_client_is_closed_and_others_answered) {
  server_ = std::make_unique<http_server>(
      callbook_, dir_.file("slow.log"),
      std::vector<std::string>{"--threads", "1", "--max-connections", "8",
                               "--max-per-client", "3", "--header-timeout",
                               "3"});
  ASSERT_TRUE(server_->ready()) << server_->log();
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    const int fd = connect_from("127.0.0.1", server_->port());
    ASSERT_GE(fd, 0);
    const char part[] = "GET /Q1ABC/json HTTP/1.1\r\n";
    ASSERT_GT(::send(fd, part, sizeof part - 1, MSG_NOSIGNAL), 0);
    held.push_back(fd);
  }
  // Past its share, a connection is closed unanswered.
  const int over = connect_from("127.0.0.1", server_->port());
  ASSERT_GE(over, 0);
  ::send(over, "GET /Q1ABC/json HTTP/1.1\r\n\r\n", 28, MSG_NOSIGNAL);
  EXPECT_EQ(read_to_end(over), "");
  ::close(over);
  // Another address is answered.
  const int other = connect_from("127.0.0.2", server_->port());
  ASSERT_GE(other, 0);
  const std::string get = raw_get("/Q1ABC/json");
  ASSERT_GT(::send(other, get.data(), get.size(), MSG_NOSIGNAL), 0);
  EXPECT_EQ(read_to_end(other).rfind("HTTP/1.1 200", 0), 0u);
  ::close(other);
  // A header byte every tenth of a second is never silence; the deadline
  // closes the connection all the same, as it does the silent ones.
  const int trickle = held[0];
  for (;;) {
    if (::send(trickle, "X", 1, MSG_NOSIGNAL) != 1) break;
    pollfd p{trickle, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) break;
  }
  for (int fd : held) {
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
  }
  // Its share free again, the first address is answered too.
  EXPECT_EQ(curl(server_->url("Q1ABC/json")).status, 200);
  EXPECT_NE(server_->log().find("whose request did not come whole within 3 "
                                "s (the last from 127.0.0.1)"),
            std::string::npos)
      << server_->log();
}

// Rows the sample has none of, as a hand-mended callbook may hold them.
TEST(kelpo_http_rows, answers_odd_rows_as_the_door_reports_them) {
  temp_dir dir;
  const std::string callbook = dir.file("callbook.db");
  std::string err;
  ASSERT_TRUE(make_callbook(
      callbook,
      {{{"call", "Q1SK"}, {"type", "D"}, {"class", "E"}, {"last_name", "GONE"}},
       {{"call", "Q1HID"}, {"type", "L"}, {"last_name", "PRIVATE"}},
       {{"call", "Q1OLD"}, {"type", "X"}, {"last_name", "NOW Q9NONE"}},
       {{"call", "Q1BARE"}, {"type", "X"}},
       // Replaced by a withheld listing, and by a call replaced in turn.
       {{"call", "Q3OLD"}, {"type", "X"}, {"last_name", "NOW Q2XYZ"}},
       {{"call", "Q2XYZ"}, {"type", "L"}, {"last_name", "HIDDEN"},
        {"street", "1 SECRET LANE"}},
       {{"call", "Q4OLD"}, {"type", "X"}, {"last_name", "NOW Q4MID"}},
       {{"call", "Q4MID"}, {"type", "X"}, {"last_name", "NOW Q4OLD"}},
       {{"call", "Q1ODD"},
        {"class", "Z"},
        {"first_name", std::string("A\x01\"B\\\0C", 7)},
        {"last_name", "\x81\xe1"},  // CP437 for u umlaut and sharp s
        {"zip", "1234"},
        {"granted", "2020-01-01"},
        {"status", "Active"}}},
      &err))
      << err;
  http_server server(callbook, dir.file("http.log"));
  ASSERT_TRUE(server.ready()) << server.log();
  const struct {
    const char* key;
    bool whole;  // the answer is `want` and nothing more
    json want;
  } cases[] = {
      // Only that the call is known, as the door tells it.
      {"Q1SK", false,
       {{"status", "INVALID"},
        {"current", {{"callsign", "Q1SK"}, {"operClass", ""}}},
        {"listing", "deceased"}}},
      {"Q1HID", false,
       {{"status", "INVALID"},
        {"current", {{"callsign", "Q1HID"}, {"operClass", ""}}},
        {"listing", "withheld"}}},
      // Replaced by a call the callbook lacks: it says by which.
      {"Q1OLD", true, {{"status", "INVALID"}, {"replacedBy", "Q9NONE"}}},
      // The new call's own type counts once: a withheld listing is not
      // shown through the old call, and a new call replaced in turn is
      // answered as it stands (one hop).
      {"Q3OLD", false,
       {{"status", "INVALID"},
        {"current", {{"callsign", "Q2XYZ"}}},
        {"listing", "withheld"},
        {"replacedBy", "Q2XYZ"}}},
      {"Q4OLD", false,
       {{"status", "INVALID"},
        {"current", {{"callsign", "Q4MID"}}},
        {"replacedBy", "Q4MID"}}},
      // Replaced, but without the new call: answered as it stands.
      {"Q1BARE", false,
       {{"status", "INVALID"}, {"current", {{"callsign", "Q1BARE"}}}}},
      // Control bytes escaped, CP437 in UTF-8, a class, ZIP and date the
      // callbook does not know left as they are or empty.
      {"Q1ODD", false,
       {{"status", "VALID"},
        {"current", {{"operClass", ""}}},
        {"name", std::string("A\x01\"B\\\0C \u00fc\u00df", 12)},
        {"address", {{"line2", "1234"}}},
        {"otherInfo", {{"grantDate", ""}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const http_reply r = curl(server.url(std::string(c.key) + "/json"));
    EXPECT_EQ(r.status, 200);
    const json got = json::parse(r.body, nullptr, false);
    ASSERT_FALSE(got.is_discarded()) << r.body;
    if (c.whole) {
      EXPECT_EQ(got, c.want);
    } else {
      expect_members(got, c.want, "");
    }
  }
  EXPECT_EQ(server.process().stop(SIGTERM), 0) << server.log();
}

// A club's trustee is named from the trustee's own row, and only from a row
// the door would report: a deceased, withheld or replaced trustee is told
// by call alone. A US club's attention line is no trustee's name.
TEST(kelpo_http_rows, names_a_trustee_only_as_the_door_would_report_them) {
  temp_dir dir;
  const std::string callbook = dir.file("callbook.db");
  auto club = [](const char* call, const char* trustee) {
    return reliability::row{{"call", call},
                            {"type", "C"},
                            {"last_name", "VALLEY CLUB"},
                            {"trustee", trustee},
                            {"attention", "ATTN BOB"},
                            {"source", "uls"}};
  };
  std::string err;
  ASSERT_TRUE(make_callbook(
      callbook,
      {club("Q2L", "Q1HID"),
       club("Q2D", "Q1SK"),
       club("Q2X", "Q1OLD"),
       club("Q2A", "Q1AB"),
       club("Q2N", "Q9NONE"),
       club("Q2NO", ""),
       {{"call", "Q1HID"},
        {"type", "L"},
        {"first_name", "SECRET"},
        {"last_name", "PERSON"}},
       {{"call", "Q1SK"},
        {"type", "D"},
        {"first_name", "LATE"},
        {"last_name", "PERSON"}},
       {{"call", "Q1OLD"}, {"type", "X"}, {"last_name", "NOW Q1AB"}},
       {{"call", "Q1AB"}, {"first_name", "ALDEN"}, {"last_name", "WHITCOMBE"}}},
      &err))
      << err;
  http_server server(callbook, dir.file("http.log"));
  ASSERT_TRUE(server.ready()) << server.log();
  const struct {
    const char* key;
    const char* trustee;
    const char* name;
  } cases[] = {
      {"Q2L", "Q1HID", ""},  {"Q2D", "Q1SK", ""},
      {"Q2X", "Q1OLD", ""},  {"Q2A", "Q1AB", "ALDEN WHITCOMBE"},
      {"Q2N", "Q9NONE", ""}, {"Q2NO", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const http_reply r = curl(server.url(std::string(c.key) + "/json"));
    EXPECT_EQ(r.status, 200);
    const json got = json::parse(r.body, nullptr, false);
    ASSERT_FALSE(got.is_discarded()) << r.body;
    expect_members(got,
                   {{"status", "VALID"},
                    {"type", "CLUB"},
                    {"trustee", {{"callsign", c.trustee}, {"name", c.name}}},
                    {"address", {{"attn", "ATTN BOB"}}}},
                   "");
    for (const char* hidden : {"SECRET", "LATE", "NOW"}) {
      EXPECT_EQ(r.body.find(hidden), std::string::npos) << r.body;
    }
  }
  EXPECT_EQ(server.process().stop(SIGTERM), 0) << server.log();
}

// A Canadian's class is the highest of the qualifications held: Advanced
// above Basic with Honours above Basic; Morse alone is no class.
TEST(kelpo_http_rows, a_canadian_class_is_the_highest_qualification) {
  const struct {
    const char* letters;
    const char* oper_class;
    std::vector<std::string> qualifications;
  } cases[] = {
      {"ADE", "ADVANCED", {"BASIC", "ADVANCED", "BASIC WITH HONOURS"}},
      {"AE", "BASIC WITH HONOURS", {"BASIC", "BASIC WITH HONOURS"}},
      {"AB", "BASIC", {"BASIC", "MORSE 5 WPM"}},
      {"D", "ADVANCED", {"ADVANCED"}},
      {"ABCDE",
       "ADVANCED",
       {"BASIC", "MORSE 5 WPM", "MORSE 12 WPM", "ADVANCED",
        "BASIC WITH HONOURS"}},
      {"BC", "", {"MORSE 5 WPM", "MORSE 12 WPM"}},
  };
  temp_dir dir;
  const std::string callbook = dir.file("callbook.db");
  std::vector<reliability::row> rows;
  for (const auto& c : cases) {
    rows.push_back({{"call", std::string("VX1") + c.letters},
                    {"class", c.letters},
                    {"source", "ised"}});
  }
  std::string err;
  ASSERT_TRUE(make_callbook(callbook, rows, &err)) << err;
  http_server server(callbook, dir.file("http.log"));
  ASSERT_TRUE(server.ready()) << server.log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letters);
    const http_reply r =
        curl(server.url(std::string("VX1") + c.letters + "/json"));
    EXPECT_EQ(r.status, 200);
    const json got = json::parse(r.body, nullptr, false);
    ASSERT_FALSE(got.is_discarded()) << r.body;
    expect_members(got,
                   {{"current", {{"operClass", c.oper_class}}},
                    {"qualifications", c.qualifications}},
                   "");
  }
  EXPECT_EQ(server.process().stop(SIGTERM), 0) << server.log();
}

// Started as root with --user, it answers as that user: the address bound
// first, the callbook opened after.
TEST(kelpo_http_user, runs_as_the_user_it_is_given) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to be started as root";
  temp_dir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string callbook = dir.file("callbook.db");
  std::string err;
  ASSERT_TRUE(make_callbook(callbook, {{{"call", "Q1ABC"}, {"class", "E"}}},
                            &err))
      << err;
  ASSERT_EQ(::chmod(callbook.c_str(), 0644), 0);
  http_server server(callbook, dir.file("http.log"), {"--user", "nobody"});
  ASSERT_TRUE(server.ready()) << server.log();
  const std::string status =
      read_file("/proc/" + std::to_string(server.process().pid()) + "/status");
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string id = std::to_string(nobody->pw_uid);
  EXPECT_NE(status.find("\nUid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\n"),
            std::string::npos)
      << status;
  EXPECT_EQ(json::parse(curl(server.url("Q1ABC/json")).body)["current"]
                        ["operClass"],
            "EXTRA");
  EXPECT_EQ(server.process().stop(SIGTERM), 0) << server.log();

  http_server unknown(callbook, dir.file("unknown.log"),
                      {"--user", "no-such-user-here"});
  EXPECT_FALSE(unknown.ready());
  EXPECT_EQ(unknown.process().wait(), 1);
  EXPECT_NE(unknown.log().find("no user 'no-such-user-here'"), std::string::npos)
      << unknown.log();
}

}  // namespace
}  // namespace kelpo::http
