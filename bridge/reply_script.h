#pragma once

#include <string>
#include <string_view>

#include "platform/json.h"

namespace vandrel::bridge {

// The text form of an envelope's "command" or "id": a string as it is, an
// integer in decimal, null (or absent) as "null", booleans as "true"/"false";
// any other value as its compact JSON text.
std::string textForm(const Json& value);

// Escapes text for the inside of a single-quoted JavaScript string: backslash,
// quote, line feed, carriage return, U+2028 and U+2029. Text without them is
// returned unchanged.
std::string escapeForSingleQuotes(std::string_view text);

// "window.flutterCallback('<command>', <result JSON>, '<id>');"
std::string buildReplyScript(const Json& command, std::string_view resultJson, const Json& id);

}  // namespace vandrel::bridge
