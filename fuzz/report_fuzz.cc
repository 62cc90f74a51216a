// Fuzzes the service's reply as the door reads it: the 200-byte reply record
// taken through what the lookup does with an answer (classification, record
// types, the replacement key) and through the whole report with and without
// the extended part, into a reply text of the door's size and into a small
// one.
//
// Input: up to 200 bytes of reply record (the rest of the record is zero);
// bytes after the 200th are the lookup key, for the country search.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/configuration.h"
#include "config/run_context.h"
#include "fuzz/fuzz_support.h"
#include "host/text_file.h"
#include "lookup/country_ranges.h"
#include "lookup/lookup_flow.h"
#include "lookup/reply_record.h"
#include "lookup/report.h"
#include "messages/message_file.h"

using namespace kelpo;

namespace {

// Labels 1 to 31 as the report uses them, some with escapes and a comment,
// then blocks 2 to 18 (the labels are block 1).
std::string message_file() {
  std::string s =
      "; report messages\n"
      "January\nFebruary\nMarch\nApril\nMay\nJune\nJuly\nAugust\n"
      "September\nOctober\nNovember\nDecember\n(Attn)\n(Box)\nGranted:\n"
      "Effective:\nExpires:\nL18\nPrevious:\nPrev. class:\nTrustee:\nFRN:\n"
      "Status:\nService:\nE-mail:\nGrid: $U ; comment\nDirectory ($O):\nL28\n"
      "Club\nMilitary\nRACES\n";
  for (int b = 2; b <= 18; ++b) {
    s += "#\nBlock " + std::to_string(b) + " $c$W\n";
  }
  return s;
}

constexpr char k_countrys[] =
    "K     K     United States\n"
    "N     N     United States\n"
    "W     W     United States\n"
    "VE    VE    Canada\n"
    "Q     QZZZZ Testland, a country whose name is longer than fifty bytes\n"
    "      ZZZZZ Anywhere\n";

void check_reply(const char* reply, size_t cap) {
  fuzz::check(fuzz::ended_within(reply, cap), "reply text ended");
}

// What the lookup does with a service answer, without the second query: the
// record that names a replacement is reported as it stands.
void take_answer(char* reply, size_t cap) {
  answer_step step = examine_answer(reply, cap, false);
  if (step == answer_step::done) return;
  if (step == answer_step::follow && take_replacement_key()) {
    fuzz::check(std::strlen(g_lookup_key) <= 6,
                "a replacement key of 6 at most");
    append_block(reply, cap, 12);
  }
  compose_report(reply, cap);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  fuzz::write_file("KELPO.MSG", message_file());
  fuzz::write_file(k_country_file_name, k_countrys);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_door();
  fuzz::check(
      open_text(&g_message_file, fuzz::private_path("KELPO.MSG").c_str()),
      "message file opens");
  std::strcpy(g_run.config.cdrom_path, (fuzz::private_dir() + "/").c_str());
  std::strcpy(g_run.system.text_c, "Board");
  std::strcpy(g_run.system.text_O, "BOARD1");
  std::strcpy(g_run.caller.text_U, "A CALLER");
  size_t record = size < k_reply_record_size ? size : k_reply_record_size;
  std::memcpy(g_reply_record, data, record);
  std::string key(reinterpret_cast<const char*>(data) + record, size - record);
  if (key.empty()) key = "W1AW";
  key.resize(std::min(std::strlen(key.c_str()), k_lookup_key_capacity - 1));

  for (int16_t extended : {0, 1}) {
    g_run.config.extended_report = extended;
    std::strcpy(g_lookup_key, key.c_str());
    char reply[k_reply_capacity] = {};
    take_answer(reply, sizeof reply);
    check_reply(reply, sizeof reply);

    std::strcpy(g_lookup_key, key.c_str());
    char small[40] = {};
    take_answer(small, sizeof small);
    check_reply(small, sizeof small);
  }

  // Every field as find_field reads it, into room to spare and into a
  // destination of 2 bytes.
  for (int marker = 0; marker <= 255; ++marker) {
    char field[k_reply_record_size + 1];
    size_t n =
        find_field(field, sizeof field, static_cast<unsigned char>(marker));
    fuzz::check(n < k_reply_record_size, "a field is shorter than the record");
    if (n > 0) {
      fuzz::check(std::strlen(field) == n, "find_field returns the length");
      char two[2];
      fuzz::check(
          find_field(two, sizeof two, static_cast<unsigned char>(marker)) == 1,
          "a field is cut at the destination");
    }
  }
  close_text(&g_message_file);
  return 0;
}
