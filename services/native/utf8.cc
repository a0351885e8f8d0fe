/*
 * Strict UTF-8 decoding and encoding with no state between calls. next decodes one character at
 * the caller's byte position, and firstMalformed walks the text forward through it. trim calls
 * next from both ends, stepping back over continuation bytes to find where the last character
 * starts. append is the encoder.
 */
#include "services/native/utf8.h"

namespace vandrel::utf8 {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::optional<char32_t> next(std::string_view text, size_t& pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  size_t length;
  char32_t value;
  char32_t smallest;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // C0 and C1 are left out because every two-byte sequence they start is overlong. For C3 A9 the
    // value becomes 0x03 << 6 | 0x29 = 0xE9.
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    ++pos;
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is malformed, and this check also keeps the loop
  // below from reading past the end.
  if (text.size() - pos < length) {
    ++pos;
    return std::nullopt;
  }
  for (size_t i = 1; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!isContinuation(byte)) {
      // On any malformed input only one byte is skipped, so the caller resumes at the next byte
      // and each stray continuation byte is reported on its own.
      ++pos;
      return std::nullopt;
    }
    value = value << 6 | (byte & 0x3F);
  }
  // Catches overlong forms (E0 80 80 decodes to 0, below 0x800), values above U+10FFFF and
  // surrogates.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += length;
  return value;
}

std::optional<size_t> firstMalformed(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    if (!next(text, pos)) return start;
  }
  return std::nullopt;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isTrimmable(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t after = begin;
    auto c = next(text, after);
    if (!c || !isTrimmable(*c)) break;
    begin = after;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && isContinuation(static_cast<unsigned char>(text[start]))) --start;
    size_t after = start;
    auto c = next(text, after);
    if (!c || after != end || !isTrimmable(*c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vandrel::utf8
