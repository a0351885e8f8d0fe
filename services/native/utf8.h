#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Strict UTF-8 for the services that check or re-encode text: overlong
// forms, surrogates and values beyond U+10FFFF are malformed. NUL is a
// character like any other.
namespace vandrel::utf8 {

// Decodes the character at `pos` and moves `pos` past it. A malformed
// sequence gives nothing and moves `pos` one byte on.
std::optional<char32_t> next(std::string_view text, size_t& pos);

// The byte offset of the first malformed sequence, or nothing when the whole
// text is well-formed.
std::optional<size_t> firstMalformed(std::string_view text);

void append(std::string& out, char32_t character);

// Unicode's White_Space property, and U+FEFF (the byte-order mark) besides.
bool isTrimmable(char32_t character);

// `text` (well-formed) without leading and trailing trimmable characters.
std::string_view trim(std::string_view text);

}  // namespace vandrel::utf8
