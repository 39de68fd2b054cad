// SPDX-License-Identifier: MIT
// The escaping of names in messages and listings.
#include "tuqz_names.h"

#include <cstdint>

namespace tuqz {
namespace {

void put_octal(std::string& out, uint8_t byte) {
  out += '\\';
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

// The length of the UTF-8 sequence that starts at text[at], or 0 when none does: only the
// shortest forms, no surrogates, nothing past U+10FFFF.
size_t utf8_length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t length = 0;
  uint32_t low = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    low = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string shown(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const auto c = static_cast<uint8_t>(name[at]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++at;
      continue;
    }
    const char* named = nullptr;
    switch (c) {
      case '\n':
        named = "\\n";
        break;
      case '\t':
        named = "\\t";
        break;
      case '\r':
        named = "\\r";
        break;
      case '\a':
        named = "\\a";
        break;
      case '\b':
        named = "\\b";
        break;
      case '\f':
        named = "\\f";
        break;
      case '\v':
        named = "\\v";
        break;
      default:
        break;
    }
    if (named != nullptr) {
      out += named;
      ++at;
      continue;
    }
    const size_t length = c >= 0x80 ? utf8_length(name, at) : 0;
    // U+0080 to U+009F, the second set of control characters, are C2 80 to C2 9F.
    const bool control = length == 2 && c == 0xC2 && static_cast<uint8_t>(name[at + 1]) < 0xA0;
    if (length == 0 || control) {
      const size_t count = control ? 2 : 1;
      for (size_t i = 0; i < count; ++i) put_octal(out, static_cast<uint8_t>(name[at + i]));
      at += count;
      continue;
    }
    out.append(name, at, length);
    at += length;
  }
  return out;
}

}  // namespace tuqz
