// The lookup page in a real browser: headless Chromium from Debian, driven
// over its DevTools pipe. Types call signs into the page with the keyboard
// alone, presses Enter and reads what the page shows; keeps a screenshot
// (page_lookup.png in the test's working folder). Skipped when no Chromium
// is installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http/http_testing.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo::http {
namespace {

using nlohmann::json;
using testing::bin_path;
using testing::run_program;
using testing::source_path;
using testing::temp_dir;

std::string find_chromium() {
  for (const char* p : {"/usr/bin/chromium-headless-shell", "/usr/bin/chromium"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

std::string base64_decode(const std::string& in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : in) {
    const int v = value(c);
    if (v < 0) continue;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// Chromium with its DevTools protocol on two pipes (messages ended by a
// zero byte), one page attached.
class browser {
 public:
  browser(const std::string& program, const std::string& profile) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // The browser reads commands on descriptor 3 and writes on 4.
      ::dup2(to[0], 3);
      ::dup2(from[1], 4);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string dir = "--user-data-dir=" + profile;
      ::execl(program.c_str(), program.c_str(), "--headless",
              "--remote-debugging-pipe", "--no-sandbox", "--disable-gpu",
              "--disable-dev-shm-usage", "--no-first-run",
              "--disable-extensions", dir.c_str(), "about:blank",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    out_ = to[1];
    in_ = from[0];
  }
  ~browser() {
    if (pid_ > 0) {
      call("Browser.close", json::object(), false);
      ::close(out_);
      ::close(in_);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  browser(const browser&) = delete;
  browser& operator=(const browser&) = delete;

  // Sends one command and returns its result, {"error": ...} on failure.
  json call(const std::string& method, const json& params,
            bool to_page = true) {
    json m = {{"id", ++id_}, {"method", method}, {"params", params}};
    if (to_page && !session_.empty()) m["sessionId"] = session_;
    const std::string text = m.dump() + '\0';
    if (::write(out_, text.data(), text.size()) !=
        static_cast<ssize_t>(text.size())) {
      return {{"error", "cannot write to the browser"}};
    }
    for (;;) {
      const json r = next();
      if (r.is_discarded()) return {{"error", "the browser went away"}};
      if (r.contains("id") && r["id"] == id_) {
        return r.contains("result") ? r["result"] : json{{"error", r}};
      }
    }
  }

  // Opens `url` in a new page and attaches to it.
  bool open(const std::string& url) {
    const json t = call("Target.createTarget", {{"url", url}}, false);
    if (!t.contains("targetId")) return false;
    const json a = call("Target.attachToTarget",
                        {{"targetId", t["targetId"]}, {"flatten", true}}, false);
    if (!a.contains("sessionId")) return false;
    session_ = a["sessionId"];
    return true;
  }

  // The value of a script run in the page.
  json eval(const std::string& script) {
    const json r = call("Runtime.evaluate",
                        {{"expression", script}, {"returnByValue", true}});
    return r.contains("result") && r["result"].contains("value")
               ? r["result"]["value"]
               : json();
  }

  // Polls `script` until it is true; false only when the browser is gone.
  bool wait_for(const std::string& script) {
    for (;;) {
      const json v = eval(script);
      if (v == true) return true;
      if (v.is_null() && !running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  bool running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
  bool started() const { return pid_ > 0; }

 private:
  json next() {
    std::string text;
    char c;
    for (;;) {
      const ssize_t n = ::read(in_, &c, 1);
      if (n <= 0) return json::value_t::discarded;
      if (c == '\0') break;
      text.push_back(c);
    }
    return json::parse(text, nullptr, false);
  }

  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  int id_ = 0;
  std::string session_;
};

// Presses and lets go of a key: "Enter" or "Tab".
void press(browser& b, const std::string& key) {
  const bool enter = key == "Enter";
  for (const char* type : {"keyDown", "keyUp"}) {
    json e = {{"type", type},
              {"key", key},
              {"code", key},
              {"windowsVirtualKeyCode", enter ? 13 : 9}};
    if (enter) e["text"] = "\r";
    b.call("Input.dispatchKeyEvent", e);
  }
}

void type_and_enter(browser& b, const std::string& text) {
  // Select what the box holds, so that the typing replaces it.
  b.eval("document.activeElement.select && document.activeElement.select()");
  b.call("Input.insertText", {{"text", text}});
  press(b, "Enter");
}

// Waits until the answer shows `text`, and returns all it shows.
std::string wait_for_answer(browser& b, const std::string& text) {
  const std::string answer = "document.getElementById('answer').innerText";
  if (!b.wait_for(answer + ".includes(" + json(text).dump() + ")")) return "";
  const json shown = b.eval(answer);
  return shown.is_string() ? shown.get<std::string>() : "";
}

TEST(lookup_page, answers_a_call_typed_with_the_keyboard) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "no Chromium installed";
  temp_dir dir;
  const std::string callbook = dir.file("callbook.db");
  for (const char* source : {"uls", "ised"}) {
    const testing::run_result r = run_program(
        {bin_path("kelpo-callbook"), std::string("import-") + source,
         source_path(std::string("examples/board/") + source), "--output",
         callbook});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  http_server server(callbook, dir.file("http.log"));
  ASSERT_TRUE(server.ready()) << server.log();
  while (server.log().find("suggestions ready") == std::string::npos) {
    ASSERT_TRUE(server.process().running()) << server.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  browser b(chromium, dir.file("profile"));
  ASSERT_TRUE(b.started());
  ASSERT_TRUE(b.open(server.url(""))) << "no page";
  // A phone's width: the page must fit it without scrolling sideways.
  b.call("Emulation.setDeviceMetricsOverride", {{"width", 390},
                                                {"height", 844},
                                                {"deviceScaleFactor", 2},
                                                {"mobile", true}});
  // The box has the focus from the start: no mouse needed.
  ASSERT_TRUE(b.wait_for("document.readyState === 'complete' && "
                         "document.activeElement.id === 'call'"));

  struct {
    const char* typed;
    std::vector<std::string> shown;
  } cases[] = {
      {"QD8KLM",
       {"That call sign has been replaced. The new holder:", "Q8ZZ   EXTRA",
        "Previous call: QD8KLM"}},
      {"qz9zzz", {"No match: that call sign is not in the callbook."}},
      {"vx3abc",
       {"VX3ABC   ADVANCED", "H\u00e9l\u00e8ne Tremblay-C\u00f4t\u00e9",
        "14 rue des \u00c9rables", "Qualifications: BASIC, ADVANCED"}},

      {"q2xyz",
       {"Q2XYZ   Club station", "Hilltop Valley Amateur Radio Club",
        "Trustee: Q1ABC  Alden R Whitcombe"}},
      {"q1abc",
       {"Q1ABC   EXTRA", "Alden R Whitcombe", "17 Larkspur Ln",
        "Brambleton Falls, VT 05999", "Granted: June 15 2020",
        "Expires: June 15 2030", "Status: Active"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Emptied first, so that the answer before cannot pass for this one.
    b.eval("document.getElementById('answer').replaceChildren()");
    type_and_enter(b, c.typed);
    const std::string shown = wait_for_answer(b, c.shown.front());
    for (const std::string& text : c.shown) {
      EXPECT_NE(shown.find(text), std::string::npos)
          << "missing \"" << text << "\" in:\n" << shown;
    }
  }
  // A near miss is a button the keyboard reaches: past the box's own
  // button, Enter on it looks it up, and the box has the focus again.
  b.eval("document.getElementById('answer').replaceChildren()");
  type_and_enter(b, "q2xya");
  EXPECT_NE(wait_for_answer(b, "Similar call signs in the callbook:")
                .find("No match: that call sign is not in the callbook."),
            std::string::npos);
  press(b, "Tab");
  press(b, "Tab");
  EXPECT_EQ(b.eval("document.activeElement.textContent"), "Q2XYZ");
  press(b, "Enter");
  EXPECT_NE(wait_for_answer(b, "Hilltop Valley").find("Q2XYZ   Club station"),
            std::string::npos);
  EXPECT_EQ(b.eval("document.getElementById('call').value"), "Q2XYZ");
  EXPECT_EQ(b.eval("document.activeElement.id"), "call");
  b.eval("document.getElementById('answer').replaceChildren()");
  type_and_enter(b, "q1abc");
  wait_for_answer(b, "Alden R Whitcombe");
  EXPECT_EQ(b.eval("document.documentElement.scrollWidth <= "
                   "document.documentElement.clientWidth"),
            true);

  const json shot = b.call("Page.captureScreenshot", {{"format", "png"}});
  ASSERT_TRUE(shot.contains("data")) << shot.dump();
  const std::string png = base64_decode(shot["data"].get<std::string>());
  EXPECT_EQ(png.substr(1, 3), "PNG");
  FILE* f = std::fopen("page_lookup.png", "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(png.data(), 1, png.size(), f);
  std::fclose(f);
}

}  // namespace
}  // namespace kelpo::http
