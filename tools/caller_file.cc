#include "tools/caller_file.h"

#include <cstring>

#include "config/site_files.h"

namespace kelpo::tools {

namespace {

static_assert(k_caller_name_offset + k_caller_name_written_max <
              k_caller_message_set_offset);
static_assert(k_caller_text_I_offset + k_caller_text_I_max <
              k_caller_record_size);

std::string_view text_at(std::string_view record, size_t offset, size_t max,
                         bool* ended) {
  std::string_view rest = record.substr(offset);
  size_t end = rest.find('\0');
  *ended = end != std::string_view::npos && end <= max;
  if (end == std::string_view::npos) end = rest.size();
  return rest.substr(0, end < max ? end : max);
}

}  // namespace

std::string encode_caller_record(std::string_view name, int message_set,
                                 std::string_view text_I, bool* name_cut,
                                 bool* text_I_cut) {
  std::string record(k_caller_record_size, '\0');
  name = name.substr(0, name.find('\0'));
  text_I = text_I.substr(0, text_I.find('\0'));
  if (name_cut) *name_cut = name.size() > k_caller_name_written_max;
  if (text_I_cut) *text_I_cut = text_I.size() > k_caller_text_I_max;
  name = name.substr(0, k_caller_name_written_max);
  text_I = text_I.substr(0, k_caller_text_I_max);
  std::memcpy(&record[k_caller_name_offset], name.data(), name.size());
  record[k_caller_message_set_offset] =
      static_cast<char>(static_cast<unsigned char>(message_set & 0xff));
  std::memcpy(&record[k_caller_text_I_offset], text_I.data(), text_I.size());
  return record;
}

caller_record decode_caller_record(std::string_view record) {
  caller_record out;
  if (record.size() < k_caller_record_size) return out;
  // The texts as the door reads them; whether each ends within what the
  // door keeps is the check's own question.
  caller_texts door;
  kelpo::decode_caller_record(
      reinterpret_cast<const unsigned char*>(record.data()),
      k_caller_layout_360, &door);
  out.name = door.text_U;
  out.text_I = door.text_I;
  out.message_set = door.message_set;
  text_at(record, k_caller_name_offset, k_caller_name_read_max,
          &out.name_ended);
  text_at(record, k_caller_text_I_offset, k_caller_text_I_max,
          &out.text_I_ended);
  return out;
}

}  // namespace kelpo::tools
