// Downloading one file over HTTP or HTTPS with libcurl, for the callbook's
// refresh: written whole to a path or not at all, asked conditionally
// (If-None-Match, If-Modified-Since) so that an unchanged file is not sent
// again, and bounded by a connect timeout and a stall timeout. The caller
// owns the file it names.
#ifndef KELPO_CALLBOOK_DOWNLOAD_H_
#define KELPO_CALLBOOK_DOWNLOAD_H_

#include <cstdint>
#include <ctime>
#include <string>

#include "callbook/progress.h"

namespace kelpo::callbook {

struct download_request {
  std::string url;   // http:// or https:// only
  std::string path;  // where the body goes; removed again on any failure
  // From the last download of the same address, sent so that the server
  // may answer "not modified"; empty: ask unconditionally.
  std::string etag;
  std::string last_modified;
  long connect_timeout = 30;  // seconds to reach the server
  long stall_timeout = 120;   // seconds without a byte before giving up
};

struct download_result {
  bool not_modified = false;  // 304: nothing written
  long status = 0;            // the final HTTP status
  std::string etag;           // of the answer, to send next time
  std::string last_modified;
  std::string content_type;
  time_t file_time = -1;  // the server's Last-Modified, -1 when it gave none
  uint64_t bytes = 0;     // written to path
};

// Downloads `request.url` to `request.path`. Returns true for a whole file
// (status 200) and for "not modified" (304). Fails, with *err naming the
// address and what went wrong and the path removed, when the server cannot
// be reached, answers with an error status (404: the file is not there),
// sends nothing for stall_timeout seconds, ends the transfer before the
// length it announced, or when the file cannot be written (a full disk).
bool download(const download_request& request, progress_meter* progress,
              download_result* result, std::string* err);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_DOWNLOAD_H_
