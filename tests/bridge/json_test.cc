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

namespace vandrel {
namespace {

// Texts of 64 KiB and more take a faster way through the parser; it must
// give exactly what the plain parser gives, and refuse what it refuses.
TEST(BrowserJson, LongTextsParseAsTheyWouldOtherwise) {
  const std::string big(200 * 1024, 'Q');
  const std::string texts[] = {
      R"({"command":"writeFile","id":1,"arguments":["u","/p",")" + big + R"(",false]})",
      R"(["a",")" + big + R"(",{"k":")" + big + R"(x"},")" + big + R"(\n"])",
      R"({")" + big + R"(":1,"b":")" + big + R"("})",                      // a long member name stays a name
      R"({"s":")" + big + R"(","t":"\ud800\u00e9"})",
      R"("{\"command\":\"x\",\"arguments\":[\")" + big + R"(\"],\"id\":\"\ud83d\ude00\ud800\"}")",
      "  \"" + big + "\\t\\\"\\\\\\/\\b\\f\\n\\r\\u0041\\u00e9\\u20ac\"  ",
      R"(["\u0001vandrel-1-0",")" + big + R"("])",                              // looks like a marker, is not one
  };
  for (const std::string& text : texts) {
    Json fast = parseBrowserJson(text);
    std::string surrogateFree = text;
    // nlohmann itself refuses lone surrogates, so compare against the text with them already replaced.
    for (const char* lone : {"\\ud800\\u00e9", "\\ud800\\\""}) {
      size_t at = surrogateFree.find(lone);
      if (at != std::string::npos) surrogateFree.replace(at, 6, "\\ufffd");
    }
    EXPECT_EQ(fast, Json::parse(surrogateFree)) << text.substr(0, 80);
  }
}

TEST(BrowserJson, LongTextsThatAreNotJsonAreRefused) {
  const std::string big(200 * 1024, 'Q');
  const std::string texts[] = {
      "\"" + big,                                   // unterminated
      "\"" + big + "\" x",                          // something after the literal
      "\"" + big + "\\q\"",                         // unknown escape
      "\"" + big + "\x01\"",                        // raw control character
      "\"" + big + "\xFF\"",                        // not UTF-8
      R"({"a":")" + big + "\xC3" + R"("})",         // not UTF-8 inside an envelope
      R"({"a":")" + big + "\n" + R"("})",           // raw line break inside an envelope
      R"({"a":")" + big + R"(",})",                 // trailing comma
  };
  for (const std::string& text : texts) EXPECT_THROW(parseBrowserJson(text), Json::parse_error) << text.substr(text.size() - 10);
}

}  // namespace
}  // namespace vandrel
