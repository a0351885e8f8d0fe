/*
 * Encodes and strictly decodes standard Base64 using a compile-time reverse table that maps each
 * byte to its six-bit value or kInvalid. The decoder reads full quads through the table directly
 * and calls sextet only to find which character is bad. It handles the last quad, the only one
 * that may hold padding, on its own.
 */
#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace vandrel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  // Every byte outside the alphabet, '=' included, stays kInvalid.
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = makeDecodeTable();

[[noreturn]] void refuse(const std::string& what, size_t position) {
  throw Base64Error("Invalid Base64 text: " + what + " at position " + std::to_string(position));
}

uint32_t sextet(std::string_view text, size_t position) {
  uint8_t value = kDecode[static_cast<uint8_t>(text[position])];
  if (value == kInvalid) {
    if (text[position] == '=') refuse("misplaced padding", position);
    refuse("character outside the Base64 alphabet", position);
  }
  return value;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  // Output is sized for whole quads and prefilled with '=', so tails need no padding writes: 5
  // bytes give 8 characters, the last one '='.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t full = bytes.size() / 3 * 3;
  char* o = out.data();
  for (size_t i = 0; i < full; i += 3, o += 4) {
    uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[v >> 12 & 63];
    o[2] = kAlphabet[v >> 6 & 63];
    o[3] = kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - full;
  if (rest > 0) {
    uint32_t v = in[full] << 16 | (rest == 2 ? in[full + 1] << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[v >> 12 & 63];
    if (rest == 2) o[2] = kAlphabet[v >> 6 & 63];
  }
  return out;
}

std::string base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) refuse("length not a multiple of four", text.size());
  if (text.empty()) return {};
  // Padding is counted from the last two characters only; an '=' anywhere earlier later fails in
  // sextet as misplaced padding.
  size_t padding = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
  size_t body = text.size() - 4;  // every quad but the last has no padding
  std::string out;
  out.resize(text.size() / 4 * 3 - padding);
  auto* o = reinterpret_cast<uint8_t*>(out.data());
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < body; i += 4, o += 3) {
    uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]], d = kDecode[in[i + 3]];
    // Valid values are below 64, so a set 0xC0 bit can only come from kInvalid; sextet then throws
    // at the first bad character.
    if ((a | b | c | d) & 0xC0) {  // one of them is kInvalid: find which, for the message
      for (size_t k = i; k < i + 4; ++k) sextet(text, k);
    }
    uint32_t v = a << 18 | b << 12 | c << 6 | d;
    o[0] = v >> 16;
    o[1] = v >> 8 & 0xFF;
    o[2] = v & 0xFF;
  }
  // For "QQ==" only two sextets count: v = 16 << 18 | 16 << 12, giving the byte 0x41 with zero
  // leftover bits.
  uint32_t v = sextet(text, body) << 18 | sextet(text, body + 1) << 12;
  if (padding < 2) v |= sextet(text, body + 2) << 6;
  if (padding < 1) v |= sextet(text, body + 3);
  *o++ = v >> 16;
  if (padding < 2) *o++ = v >> 8 & 0xFF;
  if (padding < 1) *o++ = v & 0xFF;
  // Bits that the padding discards must be zero, or two texts would decode
  // to the same bytes.
  if ((padding == 2 && (v & 0xFFFF)) || (padding == 1 && (v & 0xFF)))
    refuse("non-zero bits before the padding", body);
  return out;
}

}  // namespace vandrel
