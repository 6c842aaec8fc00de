#include "scenario/writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "scenario/format.h"

namespace scenario {

namespace {

std::string utf8(const std::u32string &text) {
  std::string out;
  for (const char32_t code : text) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// A record's field as a number: the wheel's identifier as its byte.
std::int64_t field_number(std::int16_t value) { return value; }
std::int64_t field_number(std::uint8_t value) { return value; }
std::int64_t field_number(signed char value) { return static_cast<std::uint8_t>(value); }

}  // namespace

void write_device(json_text &out, std::uint16_t type_id_1, std::uint16_t type_id_2,
                  const std::u32string *serial) {
  out.open_object();
  out.key(key::type_id_1).number(type_id_1);
  out.key(key::type_id_2).number(type_id_2);
  out.key(key::serial_number);
  const auto surrogate = [](char32_t code) { return code >= 0xD800 && code <= 0xDFFF; };
  if (serial == nullptr) {
    out.null();
  } else if (std::none_of(serial->begin(), serial->end(), surrogate)) {
    out.text(utf8(*serial));
  } else {
    // Not Unicode text (a lone surrogate): its character codes.
    out.open_array();
    for (const char32_t code : *serial) out.number(code);
    out.close();
  }
  out.close();
}

// A record's fields in zelm.h's lists of them, each under its own name,
// then the bytes that carry nothing.
#define ZELM_FIELD_TEXT(field, offset) out.key(#field).number(field_number(record.field));
#define ZELM_UNREAD_TEXT(byte) out.number(record.byte);

void write_status(json_text &out, const wheel_status &record) {
  out.open_object();
  ZELM_STATUS_FIELDS(ZELM_FIELD_TEXT)
  out.key(key::unread).open_array();
  ZELM_STATUS_UNREAD(ZELM_UNREAD_TEXT)
  out.close();
  out.close();
}

void write_description(json_text &out, const wheel_description &record) {
  out.open_object();
  ZELM_DESCRIPTION_FIELDS(ZELM_FIELD_TEXT)
  out.key(key::unread).open_array();
  ZELM_DESCRIPTION_UNREAD(ZELM_UNREAD_TEXT)
  out.close();
  out.close();
}

#undef ZELM_FIELD_TEXT
#undef ZELM_UNREAD_TEXT

void write_motion(json_text &out, bool forever, std::optional<std::uint8_t> flag_value) {
  out.open_object();
  for (const std::string_view reads : {key::homing_reads, key::moving_reads}) {
    out.key(reads);
    if (forever)
      out.text(key::forever);
    else
      out.number(0);
  }
  if (flag_value) out.key(key::flag_value).number(*flag_value);
  out.close();
}

bool operator==(const answer &one, const answer &other) {
  if (one.result != other.result || one.given != other.given ||
      one.motion_ms != other.motion_ms)
    return false;
  switch (one.given) {
    case answer::gives::status:
      return std::memcmp(&one.status, &other.status, sizeof one.status) == 0;
    case answer::gives::description:
      return std::memcmp(&one.description, &other.description, sizeof one.description) == 0;
    case answer::gives::names:
      return one.name_slots == other.name_slots &&
             std::equal(one.names.begin(), one.names.begin() + one.name_slots,
                        other.names.begin());
    case answer::gives::nothing: return true;
  }
  return true;
}

void write_answer(json_text &out, std::uint64_t first, const answer &given,
                  std::uint64_t count) {
  char number[24];
  const char *const end = std::to_chars(std::begin(number), std::end(number), first).ptr;
  out.key(std::string_view(number, static_cast<std::size_t>(end - number)));
  if (given.plain() && count == 1) {
    out.number(given.result);
    return;
  }
  out.open_object();
  out.key(key::result).number(given.result);
  switch (given.given) {
    case answer::gives::status:
      out.key(key::status);
      write_status(out, given.status);
      break;
    case answer::gives::description:
      out.key(key::description);
      write_description(out, given.description);
      break;
    case answer::gives::names:
      out.key(key::names).open_array();
      for (std::size_t slot = 0; slot < given.name_slots; ++slot) {
        out.open_array();
        for (const std::uint8_t byte : given.names[slot]) out.number(byte);
        out.close();
      }
      out.close();
      break;
    case answer::gives::nothing: break;
  }
  if (given.motion_ms) out.key(key::motion_ms).number(*given.motion_ms);
  if (count > 1) out.key(key::count).count(count);
  out.close();
}

}  // namespace scenario
