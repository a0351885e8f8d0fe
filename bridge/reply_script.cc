#include "bridge/reply_script.h"

namespace vandrel::bridge {

std::string textForm(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  // Integers print as their digits and booleans as true/false; fractions,
  // arrays and objects as their compact JSON.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string escapeForSingleQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8; both end a line
    // inside a JavaScript string literal.
    if (static_cast<unsigned char>(c) == 0xE2 && text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::string buildReplyScript(const Json& command, std::string_view resultJson, const Json& id) {
  const std::string commandText = escapeForSingleQuotes(textForm(command));
  const std::string idText = escapeForSingleQuotes(textForm(id));
  std::string script;
  script.reserve(resultJson.size() + commandText.size() + idText.size() + 40);
  script += "window.flutterCallback('";
  script += commandText;
  script += "', ";
  script += resultJson;
  script += ", '";
  script += idText;
  script += "');";
  return script;
}

}  // namespace vandrel::bridge
