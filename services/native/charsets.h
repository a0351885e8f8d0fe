#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The character sets that writeToSocket sends text in. Texts arrive as UTF-8
// and are encoded by their UTF-16 code units, the way the page's strings
// hold them.
namespace vandrel::network {

enum class Charset { Utf8, Ascii, Latin1 };

// The charset of a name as the page sends it: lower-cased, then compared
// exactly with "utf8", "utf-8", "ascii", "latin1" and "iso-8859-1". Nothing
// is trimmed and no other alias is known.
std::optional<Charset> charsetNamed(std::string_view name);

// A code unit that the charset cannot represent.
struct EncodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The bytes of `text` in `charset`. UTF-8 carries anything, a malformed
// input sequence becoming U+FFFD; ASCII takes code units below 128 and
// ISO-8859-1 those below 256, so a character outside the Basic Multilingual
// Plane (two surrogate code units) never fits either. Throws EncodingError
// naming the first code unit that does not fit and its index.
std::string encodeText(std::string_view text, Charset charset);

}  // namespace vandrel::network
