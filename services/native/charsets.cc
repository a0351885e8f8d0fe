/*
 * Maps charset names to the Charset enum and turns UTF-8 text into bytes of that charset. UTF-8
 * output is the input unchanged unless it holds a malformed sequence, in which case it is rebuilt
 * with U+FFFD in its place. ASCII and ISO-8859-1 write one byte per character and throw at the
 * first character at or above their limit.
 */
#include "services/native/charsets.h"

#include <cstdio>

#include "services/native/utf8.h"

namespace vandrel::network {
namespace {

std::string lowerCased(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The first UTF-16 code unit of a character: itself, or its high surrogate.
char32_t firstCodeUnit(char32_t c) { return c < 0x10000 ? c : 0xD800 + ((c - 0x10000) >> 10); }

// One byte per code unit below `limit`.
std::string narrowBytes(std::string_view text, char32_t limit, const char* charsetLabel) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  size_t codeUnitIndex = 0;
  while (pos < text.size()) {
    // A malformed sequence becomes U+FFFD, which is above both limits, so it always throws here.
    char32_t c = utf8::next(text, pos).value_or(0xFFFD);
    if (c >= limit) {
      char unit[8];
      std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(firstCodeUnit(c)));
      throw EncodingError(std::string("The text cannot be encoded in ") + charsetLabel + ": code unit U+" + unit +
                          " at index " + std::to_string(codeUnitIndex) + " is out of range");
    }
    out += static_cast<char>(c);
    // A character outside the Basic Multilingual Plane advances the index by two; U+1F600 at index
    // 1 would be reported as U+D83D, its high surrogate, and a character after it would sit at
    // index 3.
    codeUnitIndex += c < 0x10000 ? 1 : 2;
  }
  return out;
}

std::string utf8Bytes(std::string_view text) {
  if (!utf8::firstMalformed(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) utf8::append(out, utf8::next(text, pos).value_or(0xFFFD));
  return out;
}

}  // namespace

std::optional<Charset> charsetNamed(std::string_view name) {
  std::string lower = lowerCased(name);
  if (lower == "utf8" || lower == "utf-8") return Charset::Utf8;
  if (lower == "ascii") return Charset::Ascii;
  if (lower == "latin1" || lower == "iso-8859-1") return Charset::Latin1;
  return std::nullopt;
}

std::string encodeText(std::string_view text, Charset charset) {
  switch (charset) {
    case Charset::Utf8: return utf8Bytes(text);
    case Charset::Ascii: return narrowBytes(text, 0x80, "ASCII");
    case Charset::Latin1: return narrowBytes(text, 0x100, "ISO-8859-1");
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

}  // namespace vandrel::network
