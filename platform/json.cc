#include "platform/json.h"

#include <optional>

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

}  // namespace

Json parseBrowserJson(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return Json::parse(text);
  return Json::parse(replaceUnpairedSurrogates(text));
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
