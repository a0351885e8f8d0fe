#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vandrel {

// Ordered, so that result maps and the settings file keep their members in the
// order in which they were built or read.
using Json = nlohmann::ordered_json;

// Parses JSON text as a browser writes it. A page string may hold an unpaired
// UTF-16 surrogate, which the browser's JSON writer emits as an escape such as
// "\ud800"; nlohmann refuses those, so each unpaired surrogate escape is read
// as U+FFFD, the character that UTF-8 output would carry for it anyway.
// Throws Json::parse_error for text that is not JSON.
Json parseBrowserJson(std::string_view text);

// Compact JSON text, non-ASCII characters written as they are. Throws
// Json::type_error when a string is not valid UTF-8.
std::string compactJson(const Json& value);

}  // namespace vandrel
