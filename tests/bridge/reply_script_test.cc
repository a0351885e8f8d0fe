/*
 * Checks how a reply script is written. textForm turns a JSON value into the text placed between
 * single quotes, and escapeForSingleQuotes escapes what would end or break that literal.
 * buildReplyScript joins the command, the result map and the id into one window.flutterCallback
 * call. runInEngine evaluates scripts in a JavaScriptCore context to show that hostile text
 * arrives as data and runs nothing.
 */
#include "bridge/reply_script.h"

#include <jsc/jsc.h>

#include <gtest/gtest.h>

namespace vandrel::bridge {
namespace {

TEST(TextForm, FollowsTheKindOfTheValue) {
  // Strings appear without quotes; every other kind appears as its compact JSON text.
  const std::pair<Json, const char*> cases[] = {
      {"fileExists", "fileExists"}, {"", ""},          {42, "42"},   {-7, "-7"},
      {nullptr, "null"},            {true, "true"},     {false, "false"},
      {1.5, "1.5"},                 {Json::array({1, "a"}), "[1,\"a\"]"},
      {Json{{"k", 1}}, "{\"k\":1}"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(textForm(value), expected) << value.dump();
}

TEST(EscapeForSingleQuotes, EscapesOnlyWhatEndsOrBreaksTheLiteral) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain-id_7 é", "plain-id_7 é"},
      {"a'b", "a\\'b"},
      {"a\\b", "a\\\\b"},
      {"a\nb\rc", "a\\nb\\rc"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
      {"\xE2\x80\xA7", "\xE2\x80\xA7"},  // U+2027 is harmless
      {"\\'", "\\\\\\'"},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(escapeForSingleQuotes(text), expected) << text;
}

TEST(ReplyScript, IsByteForByteTheCallbackStatement) {
  EXPECT_EQ(buildReplyScript("fileExists", R"({"result":true})", 7),
            R"(window.flutterCallback('fileExists', {"result":true}, '7');)");
  EXPECT_EQ(buildReplyScript(nullptr, R"({"error":"x"})", nullptr),
            R"(window.flutterCallback('null', {"error":"x"}, 'null');)");
}

// Runs a reply script in a real JavaScript engine with a recording
// window.flutterCallback, and returns what the callback received.
struct CallbackCall {
  int calls = 0;
  std::string command, resultJson, id;
  bool injected = false;
};

CallbackCall runInEngine(const std::string& script) {
  JSCContext* context = jsc_context_new();
  // Defines window as the global object and a flutterCallback that records the command, the JSON
  // text of the result and the id. injected turns true only if code smuggled into a reply runs.
  g_object_unref(jsc_context_evaluate(context,
                       "var window = this; var calls = []; var injected = false;"
                       "window.flutterCallback = function(c, r, i) { calls.push([c, JSON.stringify(r), i]); };",
                       -1));
  // The value of the reply script is discarded; only the recorded calls are read back afterwards.
  JSCValue* ignored = jsc_context_evaluate(context, script.c_str(), -1);
  g_object_unref(ignored);
  CallbackCall out;
  // Evaluates an expression and converts its value to a string, using "" when the conversion
  // yields nothing.
  auto read = [&](const char* expression) {
    JSCValue* value = jsc_context_evaluate(context, expression, -1);
    char* text = jsc_value_to_string(value);
    std::string result = text ? text : "";
    g_free(text);
    g_object_unref(value);
    return result;
  };
  out.calls = std::stoi(read("calls.length"));
  out.injected = read("String(injected)") == "true";
  if (out.calls > 0) {
    out.command = read("calls[0][0]");
    out.resultJson = read("calls[0][1]");
    out.id = read("calls[0][2]");
  }
  g_object_unref(context);
  return out;
}

TEST(ReplyScript, HostileIdsAndCommandsArriveIntactAndRunNothing) {
  const char* hostile[] = {
      "');injected=true;//",
      "\\');injected=true;//",
      "a\nb",
      "a\r\nb",
      "x\xE2\x80\xA8');injected=true;//",
      "tab\tand \"double\" quotes",
      "ünïcødé ✓",
  };
  // Each text serves as both command and id. The script must make exactly one call, pass the text
  // back unchanged and leave injected false.
  for (const char* text : hostile) {
    CallbackCall call = runInEngine(buildReplyScript(text, R"({"result":null})", text));
    EXPECT_EQ(call.calls, 1) << text;
    EXPECT_FALSE(call.injected) << text;
    EXPECT_EQ(call.command, text);
    EXPECT_EQ(call.id, text);
    EXPECT_EQ(call.resultJson, R"({"result":null})");
  }
}

TEST(ReplyScript, ResultMapReachesThePageAsAnObject) {
  // dump() leaves the line break escaped but keeps the quote and U+2028 raw. The engine must still
  // parse the map as an object with those characters intact.
  std::string map = Json{{"result", "line\nbreak ' quote \xE2\x80\xA8 sep"}}.dump();
  CallbackCall call = runInEngine(buildReplyScript("readFile", map, 3));
  EXPECT_EQ(call.calls, 1);
  EXPECT_EQ(call.id, "3");
  EXPECT_EQ(call.resultJson, R"({"result":"line\nbreak ' quote )" "\xE2\x80\xA8" R"( sep"})");
}

}  // namespace
}  // namespace vandrel::bridge
