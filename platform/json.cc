#include "platform/json.h"

#include <optional>
#include <string>
#include <vector>

#include <glib.h>

namespace vandrel {
namespace {

std::optional<unsigned> hexQuad(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') value |= c - '0';
    else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
    else return std::nullopt;
  }
  return value;
}

bool isHigh(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The "\uXXXX" escape starting at `at`, if there is one.
std::optional<unsigned> escapeAt(std::string_view text, size_t at) {
  if (at + 1 < text.size() && text[at] == '\\' && text[at + 1] == 'u') return hexQuad(text, at + 2);
  return std::nullopt;
}

// Rewrites unpaired surrogate escapes as "\ufffd". Backslashes only occur
// inside strings in valid JSON, so escapes can be found without tracking
// string boundaries; anything malformed is left for the parser to refuse.
std::string replaceUnpairedSurrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    auto unit = escapeAt(text, i);
    if (!unit) {  // any other escape: copy it whole so "\\u" is not misread
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (isHigh(*unit)) {
      auto next = escapeAt(text, i + 6);
      if (next && isLow(*next)) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
      out += "\\ufffd";
    } else if (isLow(*unit)) {
      out += "\\ufffd";
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

// nlohmann's lexer copies strings a character at a time, which takes seconds
// for a file's worth of Base64 in an envelope. Texts of this size and more
// take the fast paths below; anything irregular falls back to nlohmann, which
// then reports the error.
constexpr size_t kLongString = 64 * 1024;

void appendUtf8(std::string& out, unsigned codePoint) {
  char buffer[6];
  out.append(buffer, g_unichar_to_utf8(codePoint, buffer));
}

bool hasControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20) return true;
  return false;
}

// Decodes one escape at text[at] == '\\'; the position after it, or nothing.
std::optional<size_t> decodeEscape(std::string_view text, size_t at, std::string& out) {
  if (at + 1 >= text.size()) return std::nullopt;
  switch (text[at + 1]) {
    case '"': out += '"'; return at + 2;
    case '\\': out += '\\'; return at + 2;
    case '/': out += '/'; return at + 2;
    case 'b': out += '\b'; return at + 2;
    case 'f': out += '\f'; return at + 2;
    case 'n': out += '\n'; return at + 2;
    case 'r': out += '\r'; return at + 2;
    case 't': out += '\t'; return at + 2;
    case 'u': break;
    default: return std::nullopt;
  }
  auto unit = hexQuad(text, at + 2);
  if (!unit) return std::nullopt;
  if (isHigh(*unit)) {
    auto next = escapeAt(text, at + 6);
    if (next && isLow(*next)) {
      appendUtf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*next - 0xDC00));
      return at + 12;
    }
  }
  appendUtf8(out, isHigh(*unit) || isLow(*unit) ? 0xFFFD : *unit);
  return at + 6;
}

// The value of a text that is one JSON string literal (the channel message
// that carries an envelope's text), or nothing.
std::optional<std::string> decodeLoneLiteral(std::string_view text) {
  const size_t open = text.find_first_not_of(" \t\r\n");
  if (open == std::string_view::npos || text[open] != '"') return std::nullopt;
  std::string out;
  out.reserve(text.size());
  size_t at = open + 1;
  for (;;) {
    const size_t stop = text.find_first_of("\"\\", at);
    if (stop == std::string_view::npos) return std::nullopt;
    std::string_view run = text.substr(at, stop - at);
    if (hasControlCharacter(run)) return std::nullopt;
    out.append(run);
    if (text[stop] == '"') {
      if (text.find_first_not_of(" \t\r\n", stop + 1) != std::string_view::npos) return std::nullopt;
      if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return std::nullopt;
      return out;
    }
    auto next = decodeEscape(text, stop, out);
    if (!next) return std::nullopt;
    at = *next;
  }
}

// Long string values without escapes, taken out of a JSON text: the text with
// each replaced by a short marker literal, and the strings themselves.
struct LongStrings {
  std::string text;
  std::vector<std::string> values;
  std::string marker;  // with a random part, so no page string can pass for one
};

bool isPlainLongValue(std::string_view text, size_t close, std::string_view body) {
  if (body.size() < kLongString || hasControlCharacter(body)) return false;
  const size_t after = text.find_first_not_of(" \t\r\n", close + 1);
  if (after != std::string_view::npos && text[after] == ':') return false;  // a member name
  return g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr);
}

std::optional<LongStrings> takeOutLongStrings(std::string_view text) {
  std::optional<LongStrings> taken;
  size_t copied = 0;
  for (size_t open = text.find('"'); open != std::string_view::npos; open = text.find('"', open)) {
    size_t close = open + 1;
    bool escaped = false;
    while ((close = text.find_first_of("\"\\", close)) != std::string_view::npos && text[close] == '\\') {
      escaped = true;
      close += 2;
    }
    if (close == std::string_view::npos) break;  // unterminated: the parser will say so
    std::string_view body = text.substr(open + 1, close - open - 1);
    if (!escaped && isPlainLongValue(text, close, body)) {
      if (!taken) {
        taken.emplace();
        taken->marker = "\x01vandrel-" + std::to_string(g_random_int()) + "-";
        taken->text.reserve(text.size() / 2);
      }
      taken->text.append(text.substr(copied, open - copied));
      taken->text += "\"\\u0001vandrel-" + taken->marker.substr(9) + std::to_string(taken->values.size()) + '"';
      taken->values.emplace_back(body);
      copied = close + 1;
    }
    open = close + 1;
  }
  if (taken) taken->text.append(text.substr(copied));
  return taken;
}

void putBack(Json& value, LongStrings& taken) {
  if (value.is_structured()) {
    for (auto& item : value) putBack(item, taken);
    return;
  }
  if (!value.is_string()) return;
  std::string& text = value.get_ref<std::string&>();
  if (text.size() > taken.marker.size() + 20 || text.compare(0, taken.marker.size(), taken.marker) != 0) return;
  const size_t index = std::stoul(text.substr(taken.marker.size()));
  if (index < taken.values.size()) text = std::move(taken.values[index]);
}

Json parseText(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return Json::parse(text);
  return Json::parse(replaceUnpairedSurrogates(text));
}

}  // namespace

Json parseBrowserJson(std::string_view text) {
  if (text.size() < kLongString) return parseText(text);
  if (auto literal = decodeLoneLiteral(text)) return Json(std::move(*literal));
  auto taken = takeOutLongStrings(text);
  if (!taken) return parseText(text);
  Json value = parseText(taken->text);
  putBack(value, *taken);
  return value;
}

namespace {

bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// nlohmann's writer handles strings a character at a time, which takes
// seconds for a file's worth of Base64. Strings that need no escape and are
// valid UTF-8 (nearly all, and every Base64 text) are copied whole; any
// other value is written by nlohmann, which also raises the errors.
void writeCompact(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      bool plain = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
      for (size_t i = 0; plain && i < text.size(); ++i) plain = !needsEscape(static_cast<unsigned char>(text[i]));
      if (!plain) {
        out += value.dump();
        return;
      }
      out.reserve(out.size() + text.size() + 2);
      out += '"';
      out += text;
      out += '"';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        writeCompact(Json(key), out);
        out += ':';
        writeCompact(member, out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        writeCompact(item, out);
      }
      out += ']';
      return;
    }
    default:
      out += value.dump();
  }
}

}  // namespace

std::string compactJson(const Json& value) {
  std::string out;
  writeCompact(value, out);
  return out;
}

}  // namespace vandrel
