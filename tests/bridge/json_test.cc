#include "platform/json.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(BrowserJson, ReadsUnpairedSurrogateEscapesAsReplacementCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("a\ud800b")", "a\xEF\xBF\xBD" "b"},                       // lone high surrogate
      {R"("a\udc00")", "a\xEF\xBF\xBD"},                             // lone low surrogate
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},                     // high followed by a non-surrogate
      {R"("\ud800")", "\xEF\xBF\xBD"},                               // high at the end of the string
      {R"("\udc00\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // pair in the wrong order
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},                     // a proper pair stays one character
      {R"("\\ud800")", "\\ud800"},                                   // an escaped backslash, not an escape
      {R"("\u00e9\n")", "\xC3\xA9\n"},                               // other escapes untouched
  };
  for (auto [text, expected] : cases) {
    EXPECT_EQ(parseBrowserJson(text).get<std::string>(), expected) << text;
  }
}

TEST(BrowserJson, StillRefusesText_thatIsNotJson) {
  for (const char* text : {"", "{", "nope", R"("\u12")", R"("\x41")", "{\"a\":1,}"}) {
    EXPECT_THROW(parseBrowserJson(text), Json::parse_error) << text;
  }
}

TEST(BrowserJson, KeepsMemberOrderAndNumberKinds) {
  Json value = parseBrowserJson(R"({"z":1,"a":1.0,"m":1e3,"b":-0})");
  EXPECT_EQ(compactJson(value), R"({"z":1,"a":1.0,"m":1000.0,"b":0})");
  EXPECT_TRUE(value["z"].is_number_integer());
  EXPECT_FALSE(value["a"].is_number_integer());
  EXPECT_FALSE(value["m"].is_number_integer());
}

TEST(CompactJson, WritesNonAsciiAsIsAndRefusesInvalidUtf8) {
  EXPECT_EQ(compactJson(Json{{"result", "Grüße"}}), "{\"result\":\"Grüße\"}");
  EXPECT_THROW(compactJson(Json{{"result", "\xFF"}}), Json::type_error);
}

}  // namespace
}  // namespace vandrel
