/*
 * Fetches one web address into a file and reports the answer's details or an error sentence.
 * download() opens the file, sets up a libcurl transfer and waits in curl_easy_perform, while
 * libcurl calls on_header, on_body and on_progress with a pointer to one shared transfer struct.
 * Afterwards it judges curl's code, the status, the byte count, the sync and the close in that
 * order, and the first failure supplies the message. The file is kept just when a 200 answer
 * passes these checks.
 */
#include "callbook/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "common/log_line.h"

namespace kelpo::callbook {
namespace {

// What the callbacks and download() share for one fetch. It lives on the stack of download(), so
// the pointers given to libcurl hold until that function returns.
struct transfer {
  int fd = -1;
  // Set by on_body, because libcurl reports just that a write failed and not why.
  int write_errno = 0;
  // Counts bytes that reached the file, so it can be compared with the announced length.
  uint64_t bytes = 0;
  progress_meter* progress = nullptr;
  std::string phase;   // shown beside the bar
  bool begun = false;  // the bar is drawn once the length is known
  std::string etag, last_modified, content_type;
};

bool starts_with_ignoring_case(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i) {
    char a = text[i], b = head[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Returns a part of the given view without copying, so the text behind it must outlive the result.
std::string_view trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' ||
                        v.back() == ' ' || v.back() == '\t'))
    v.remove_suffix(1);
  return v;
}

// libcurl passes one header line at a time, without a closing zero, hence the explicit length. The
// offsets 5, 14 and 13 below are the lengths of the header names with their colons.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::string_view line(data, size * n);
  // Each answer of a redirect chain starts with its status line; only the
  // last answer's headers count.
  if (starts_with_ignoring_case(line, "HTTP/")) {
    t->etag.clear();
    t->last_modified.clear();
    t->content_type.clear();
  } else if (starts_with_ignoring_case(line, "etag:")) {
    t->etag = trimmed(line.substr(5));
  } else if (starts_with_ignoring_case(line, "last-modified:")) {
    t->last_modified = trimmed(line.substr(14));
  } else if (starts_with_ignoring_case(line, "content-type:")) {
    t->content_type = trimmed(line.substr(13));
  }
  return size * n;
}

// Writes the whole block before returning, since write() may take just a part of it. An
// interrupted call is repeated, and a result of zero counts as a full disk so that the loop cannot
// spin.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  size_t left = size * n;
  const char* p = data;
  while (left > 0) {
    ssize_t w = ::write(t->fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      t->write_errno = w < 0 ? errno : ENOSPC;
      return 0;  // libcurl ends the transfer with a write error
    }
    p += w;
    left -= static_cast<size_t>(w);
    t->bytes += static_cast<uint64_t>(w);
  }
  return size * n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t,
                curl_off_t) {
  auto* t = static_cast<transfer*>(user);
  // total is 0 until the length is known. Returning 0 lets the transfer go on; another value could
  // end it.
  if (t->progress == nullptr || total <= 0) return 0;
  if (!t->begun) {
    t->progress->begin(t->phase, static_cast<uint64_t>(total));
    t->begun = true;
  }
  t->progress->update_now(static_cast<uint64_t>(now), 0);
  return 0;
}

// Concurrent first downloads wait here until one of them has set libcurl up.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Blocks until the transfer ends. request.path is emptied before the server is asked and removed
// again after a failure or a 304, so it must not name a copy that is still wanted. *result is
// reset at the start and filled in on success.
bool download(const download_request& request, progress_meter* progress,
              download_result* result, std::string* err) {
  init_curl_once();
  *result = download_result();
  if (!starts_with_ignoring_case(request.url, "http://") &&
      !starts_with_ignoring_case(request.url, "https://")) {
    *err = request.url + ": only http:// and https:// addresses are fetched";
    return false;
  }
  transfer t;
  t.progress = progress;
  t.fd = ::open(request.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                0644);
  if (t.fd < 0) {
    *err = request.path + ": " + common::system_error(errno);
    return false;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    ::close(t.fd);
    ::unlink(request.path.c_str());
    *err = "libcurl could not start a transfer";
    return false;
  }
  char curl_error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  // With these headers the server may answer 304 and send no file. curl_slist_append copies the
  // string, so the temporary may go away; with neither value set the list stays null.
  if (!request.etag.empty()) {
    headers = curl_slist_append(headers,
                                ("If-None-Match: " + request.etag).c_str());
  }
  if (!request.last_modified.empty()) {
    headers = curl_slist_append(
        headers, ("If-Modified-Since: " + request.last_modified).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
  // Only the web: an address or a redirect must not reach file:// or
  // another protocol.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Turns answers of 400 and above into CURLE_HTTP_RETURNED_ERROR, so that an error page is not
  // saved as the file.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connect_timeout);
  // Less than a byte a second for stall_timeout seconds: the server stalls.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.stall_timeout);
  curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "kelpo-callbook refresh");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (progress != nullptr) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // The part after the last slash, so an address ending in /calls.zip shows "downloading
    // calls.zip". The http check above ensures that there is a slash.
    t.phase = "downloading " + request.url.substr(request.url.rfind('/') + 1);
  }
  const CURLcode code = curl_easy_perform(curl);
  // begun is set just where progress is not null, so this needs no second test.
  if (t.begun) progress->end();
  // The three values must be read before curl_easy_cleanup frees the handle. The -1 defaults stand
  // for a time or length the server did not give.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t file_time = -1;
  curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &file_time);
  curl_off_t expected = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  curl_easy_cleanup(curl);
  // Freed after the transfer, because libcurl uses the list without copying it.
  curl_slist_free_all(headers);

  bool ok = code == CURLE_OK;
  if (!ok) {
    const std::string detail = curl_error[0] ? curl_error : curl_easy_strerror(code);
    switch (code) {
      case CURLE_WRITE_ERROR:
        *err = request.path + ": cannot be written (" +
               common::system_error(t.write_errno ? t.write_errno : EIO) +
               "); the download of " + request.url + " was stopped";
        break;
      case CURLE_HTTP_RETURNED_ERROR:
        *err = request.url + ": the server answered " + std::to_string(status) +
               (status == 404 ? " (not found: the file is not there)" : "");
        break;
      case CURLE_OPERATION_TIMEDOUT:
        *err = request.url + ": the server sent nothing for " +
               std::to_string(request.stall_timeout) +
               " seconds; the download was given up (" + detail + ")";
        break;
      case CURLE_PARTIAL_FILE:
        *err = request.url + ": the download was cut short after " +
               with_thousands(t.bytes) + " bytes" +
               (expected > 0 ? " of " + with_thousands(
                                            static_cast<uint64_t>(expected))
                             : std::string());
        break;
      default:
        *err = request.url + ": " + detail;
        break;
    }
  }
  // Catches answers below 400 that carry no usable file, such as 204. A 304 passes as a success.
  if (ok && status != 200 && status != 304) {
    *err = request.url + ": the server answered " + std::to_string(status) +
           ", not the file";
    ok = false;
  }
  if (ok && status == 200 && expected >= 0 &&
      t.bytes != static_cast<uint64_t>(expected)) {
    *err = request.url + ": the download was cut short after " +
           with_thousands(t.bytes) + " bytes of " +
           with_thousands(static_cast<uint64_t>(expected));
    ok = false;
  }
  // Forces the data to disk so that a late write error shows up here, before success is reported.
  if (ok && ::fsync(t.fd) != 0) {
    *err = request.path + ": cannot be written (" + common::system_error(errno) + ")";
    ok = false;
  }
  // close stands first in the condition so that it also runs after a failure; testing ok second
  // keeps the earlier message.
  if (::close(t.fd) != 0 && ok) {
    *err = request.path + ": cannot be written (" + common::system_error(errno) + ")";
    ok = false;
  }
  // A 304 has no body, so the file created above is empty and goes too.
  if (!ok || status == 304) ::unlink(request.path.c_str());
  if (!ok) return false;
  result->status = status;
  result->not_modified = status == 304;
  result->etag = t.etag;
  result->last_modified = t.last_modified;
  result->content_type = t.content_type;
  result->file_time = static_cast<time_t>(file_time);
  result->bytes = t.bytes;
  return true;
}

}  // namespace kelpo::callbook
