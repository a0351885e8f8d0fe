#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vandrel {

// RFC 4648 Base64 with the standard alphabet and "=" padding, no line breaks.
// Byte sequences are held in std::string.
std::string base64Encode(std::string_view bytes);

struct Base64Error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Strict: a character outside the alphabet, a length that is not a multiple
// of four, or padding anywhere but at the end throws Base64Error naming the
// offending position. The empty text decodes to no bytes.
std::string base64Decode(std::string_view text);

}  // namespace vandrel
