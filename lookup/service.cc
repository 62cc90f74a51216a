#include "lookup/service.h"

#include <cstring>

#include "config/configuration.h"
#include "config/run_context.h"
#include "config/text_helpers.h"
#include "lookup/reply_record.h"
#include "host/service_link.h"
#include "service/protocol.h"

namespace kelpo {

// The reply record and the key are the wire's: the service relies on both.
static_assert(k_reply_record_size == wire::k_reply_size);
static_assert(k_lookup_key_capacity == wire::k_max_key_length + 1);

namespace {

int g_detect_fd = -1;  // the connection made by detection
bool g_detect_greeted = false;  // detection has read (or given up on) the greeting
int g_call_fd = -1;    // the connection the calls use
bool g_call_tried = false;

// The first query of a turn, sent with the connection before its greeting
// is read, so that the service answers it while the turn reads its files:
// the bytes as sent (settings, request, key) and how many the socket took.
// The lookup's own query, when it is the same, only collects the answer.
unsigned char g_early[2 * wire::k_request_size + wire::k_request_size +
                      k_lookup_key_capacity];
size_t g_early_length = 0;  // 0: no early query waits for its answer
size_t g_early_sent = 0;
int g_early_fd = -1;

void forget_early() {
  g_early_length = g_early_sent = 0;
  g_early_fd = -1;
}

// The connection for calls: the low 8 bits of the configured interrupt pick
// the socket; it is the detection connection when that is the same vector.
int call_connection() {
  if (!g_call_tried) {
    g_call_tried = true;
    int vector = g_run.config.service_interrupt & 0xff;
    g_call_fd = vector == wire::k_detect_vector && g_detect_fd >= 0
                    ? g_detect_fd
                    : service_connect(g_run.config.config_host, vector);
  }
  return g_call_fd;
}

// A connection that broke or timed out is dropped for the rest of the run.
void drop_call_connection() {
  if (g_early_fd == g_call_fd) forget_early();
  service_disconnect(g_call_fd);
  if (g_call_fd == g_detect_fd) g_detect_fd = -1;
  g_call_fd = -1;
}

// Requests that get no answer wait here and go out with the next query, so
// a lookup costs the service one read and the door one write.
unsigned char g_pending[2 * wire::k_request_size + wire::k_request_size +
                        k_lookup_key_capacity];
size_t g_pending_length = 0;

void queue_request(uint16_t ax, uint16_t bx, uint16_t dx) {
  if (g_pending_length + wire::k_request_size > sizeof g_pending) return;
  wire::encode_request(wire::request{ax, bx, 0, dx}, g_pending + g_pending_length);
  g_pending_length += wire::k_request_size;
}

// Puts `op` with `key` after the settings waiting in g_pending: the length
// of what is to go, or 0 when it does not fit. Nothing waits afterwards.
size_t close_frame(uint16_t op, const char* key) {
  size_t key_size = strlen(key) + 1;
  queue_request(op, 0, static_cast<uint16_t>(key_size));
  size_t length = g_pending_length + key_size;
  g_pending_length = 0;
  if (length > sizeof g_pending) return 0;
  memcpy(g_pending + length - key_size, key, key_size);
  return length;
}

}  // namespace

void service_open_early(const char* first_key) {
  if (g_detect_fd >= 0 || g_detect_greeted) return;
  g_detect_fd = service_open(g_run.config.config_host, wire::k_detect_vector);
  // Only a query that goes to this connection can go early.
  if (g_detect_fd < 0 || first_key == nullptr ||
      (g_run.config.service_interrupt & 0xff) != wire::k_detect_vector) {
    return;
  }
  // The key as the lookup will make it: upper case, cut to its capacity.
  char key[k_lookup_key_capacity];
  copy_text(key, sizeof key, first_key);
  upper_case(key);
  service_select_drive(g_run.config.cdrom_path[0]);
  service_set_reply_buffer();
  size_t length = close_frame(wire::k_op_query, key);
  if (length == 0) return;
  memcpy(g_early, g_pending, length);
  g_early_sent = service_send_now(g_detect_fd, g_early, length);
  if (g_early_sent == 0) return;  // nothing went: the lookup sends it
  g_early_length = length;
  g_early_fd = g_detect_fd;
}

bool service_present() {
  if (!g_detect_greeted) {
    g_detect_greeted = true;
    if (g_detect_fd < 0) {
      g_detect_fd = service_open(g_run.config.config_host, wire::k_detect_vector);
    }
    if (g_detect_fd >= 0 && !service_greeted(g_detect_fd)) {
      service_disconnect(g_detect_fd);
      if (g_early_fd == g_detect_fd) forget_early();
      g_detect_fd = -1;
    }
  }
  return g_detect_fd >= 0;
}

void service_select_drive(char letter) {
  unsigned char c = static_cast<unsigned char>(letter);
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  queue_request(wire::k_op_select_drive, static_cast<uint16_t>(c - 'A'), 0);
}

void service_set_reply_buffer() {
  queue_request(wire::k_op_set_reply_size, 0,
                static_cast<uint16_t>(k_reply_record_size));
}

namespace {

// Sends `op` with g_lookup_key, after the settings waiting to go, and
// receives the answer into `answer`, its length into *n. False, with the
// connection given up, when it breaks, times out or answers out of step.
bool ask(uint16_t op, unsigned char (&answer)[k_reply_record_size],
         size_t* n) {
  size_t length = close_frame(op, g_lookup_key);
  if (length == 0) return false;
  int fd = call_connection();
  if (fd < 0) return false;
  bool sent;
  if (g_early_length > 0 && fd == g_early_fd) {
    // The early query goes out whole first; when it is not this one, its
    // answer is read and set aside so that the stream stays in step.
    const bool same = length == g_early_length &&
                      memcmp(g_pending, g_early, length) == 0;
    sent = g_early_sent == g_early_length ||
           service_send(fd, g_early + g_early_sent, g_early_length - g_early_sent);
    if (sent && !same) {
      sent = service_receive_answer(fd, answer, sizeof answer) >= 0 &&
             service_send(fd, g_pending, length);
    }
    forget_early();
  } else {
    sent = service_send(fd, g_pending, length);
  }
  // An answer longer than the record is a service out of step with the
  // door; it is not copied and the connection is given up.
  int got = sent ? service_receive_answer(fd, answer, sizeof answer) : -1;
  if (got < 0) {
    drop_call_connection();
    return false;
  }
  *n = static_cast<size_t>(got);
  return true;
}

}  // namespace

bool service_query() {
  unsigned char answer[k_reply_record_size];
  size_t n;
  if (!ask(wire::k_op_query, answer, &n)) return false;
  memcpy(g_reply_record, answer, n);
  return true;
}

namespace {

// The text of the answer to `op`, as service_suggest describes it.
size_t ask_text(uint16_t op, char* out, size_t cap) {
  unsigned char answer[k_reply_record_size];
  size_t n;
  out[0] = '\0';
  if (!ask(op, answer, &n)) return 0;
  // The text ends at its end mark, or at the answer's end without one.
  size_t len = 0;
  while (len < n && answer[len] != 0 && len + 1 < cap) {
    out[len] = static_cast<char>(answer[len]);
    ++len;
  }
  out[len] = '\0';
  return len;
}

}  // namespace

size_t service_suggest(char* out, size_t cap) {
  return ask_text(wire::k_op_suggest, out, cap);
}

size_t service_search(char* out, size_t cap) {
  return ask_text(wire::k_op_pattern, out, cap);
}

}  // namespace kelpo
