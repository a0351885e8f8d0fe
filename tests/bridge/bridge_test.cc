/*
 * Drives the bridge from envelope to reply. execute decodes a JSON object of command, id and
 * arguments, looks the command up in the command table, and reads its arguments by position and
 * kind. It answers through a reply-script sink with one window.flutterCallback statement, or
 * through a refusal sink when the text is not a decodable envelope. handleChannelMessage first
 * unwraps a channel message whose JSON value must be the envelope as a string. Answers come
 * through the main loop, so every helper spins it until one shows up.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/command_table.h"
#include "bridge/execute.h"
#include "platform/base64.h"
#include "support/main_loop.h"

namespace vandrel::bridge {
namespace {

// Runs one envelope through execute and the main loop; the reply script, or
// nothing when execute refused the envelope.
std::optional<std::string> replyTo(const std::string& envelope) {
  std::optional<std::string> script;
  bool refused = false;
  // execute receives both sinks. The spin waits for either one, and a refusal leaves script empty,
  // which callers turn into "(none)" or an empty error.
  execute(envelope, [&](std::string s) { script = std::move(s); }, [&](const std::string&) { refused = true; });
  EXPECT_TRUE(testing::spinUntil([&] { return script.has_value() || refused; })) << envelope;
  return script;
}

// What happened to one channel message or envelope: its reply, or why it got none.
struct Handled {
  std::vector<std::string> replies;
  std::vector<std::string> refusals;
};

// Taking the entry point as a plain function pointer lets execute and handleChannelMessage, which
// share this signature, be checked the same way.
Handled handle(void (*entry)(std::string, ReplyScriptSink, RefusalSink), const std::string& text) {
  Handled handled;
  entry(text, [&](std::string s) { handled.replies.push_back(std::move(s)); },
        [&](const std::string& why) { handled.refusals.push_back(why); });
  EXPECT_TRUE(testing::spinUntil([&] { return handled.replies.size() + handled.refusals.size() > 0; }));
  // After the first answer the loop runs another 20 ms, so that a second, late answer is also
  // counted and fails the check below.
  testing::spinFor(std::chrono::milliseconds(20));  // nothing else may follow
  EXPECT_EQ(handled.replies.size() + handled.refusals.size(), 1u) << text.substr(0, 200);
  return handled;
}

// Finds the error text by plain string search. It starts 10 characters after the match, the length
// of {"error":", and stops at the next "}, so ...{"error":"boom"}... gives boom. A script without
// an error returns a marker containing the whole script, so the failing expectation shows it.
std::string errorOf(const std::string& script) {
  auto start = script.find("{\"error\":\"");
  if (start == std::string::npos) return "(no error in " + script + ")";
  start += 10;
  return script.substr(start, script.find("\"}", start) - start);
}

// The command and id are echoed as text. A numeric id 42 becomes '42', a missing id 'null', a
// boolean id 'true', a missing command 'null' and a numeric command '5'. Single quotes inside are
// escaped as \', extra envelope members are ignored, and command names are case-sensitive.
TEST(Execute, AnswersTheBridgeFailuresWithTheExactReplyScript) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"command":"noSuch","id":42,"arguments":[]})",
       R"(window.flutterCallback('noSuch', {"error":"Unsupported operation: Unknown command: noSuch"}, '42');)"},
      {R"({"command":"noSuch","arguments":[]})",
       R"(window.flutterCallback('noSuch', {"error":"Unsupported operation: Unknown command: noSuch"}, 'null');)"},
      {R"({"command":"noSuch","id":"req-1","arguments":[],"extra":{"x":1}})",
       R"(window.flutterCallback('noSuch', {"error":"Unsupported operation: Unknown command: noSuch"}, 'req-1');)"},
      {R"({"command":"ReadFile","id":true,"arguments":["/"]})",
       R"(window.flutterCallback('ReadFile', {"error":"Unsupported operation: Unknown command: ReadFile"}, 'true');)"},
      {R"({"id":1,"arguments":[]})",
       R"(window.flutterCallback('null', {"error":"The command must be a string, but it is null"}, '1');)"},
      {R"({"command":5,"id":1,"arguments":[]})",
       R"(window.flutterCallback('5', {"error":"The command must be a string, but it is an integer"}, '1');)"},
      {R"({"command":"fileExists","id":1})",
       R"(window.flutterCallback('fileExists', {"error":"The arguments must be an array, but they are null"}, '1');)"},
      {R"({"command":"fileExists","id":1,"arguments":{"0":"/"}})",
       R"(window.flutterCallback('fileExists', {"error":"The arguments must be an array, but they are an object"}, '1');)"},
      {R"({"command":"no'pe","id":"it's","arguments":[]})",
       R"(window.flutterCallback('no\'pe', {"error":"Unsupported operation: Unknown command: no'pe"}, 'it\'s');)"},
  };
  for (auto [envelope, expected] : cases) EXPECT_EQ(replyTo(envelope).value_or("(none)"), expected) << envelope;
}

// Argument errors name the expected kind and the received one. Integers must be JSON integers, so
// 1.0 and 1e3 are refused as numbers, and a missing position reports its index and the array
// length. print fails on three items at index 3, so it reads four positions.
TEST(Execute, WrongKindsAndMissingPositionsFailInTheBridge) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"command":"sendTCP","id":1,"arguments":["h","8080","",1]})", "must be an integer, but it is a string"},
      {R"({"command":"sendTCP","id":1,"arguments":["h",1.0,"",1]})", "must be an integer, but it is a number with"},
      {R"({"command":"sendTCP","id":1,"arguments":["h",1e3,"",1]})", "must be an integer, but it is a number with"},
      {R"({"command":"sendTCP","id":1,"arguments":["h",null,"",1]})", "must be an integer, but it is null"},
      {R"({"command":"sendTCP","id":1,"arguments":["h",80]})", "index 2 is out of range for an array of length 2"},
      {R"({"command":"readFile","id":1,"arguments":[]})", "index 0 is out of range for an array of length 0"},
      {R"({"command":"readFile","id":1,"arguments":[null]})", "must be a string, but it is null"},
      {R"({"command":"listFiles","id":1,"arguments":["/",null]})", "must be a boolean, but it is null"},
      {R"({"command":"listFiles","id":1,"arguments":["/","true"]})", "must be a boolean, but it is a string"},
      {R"({"command":"print","id":1,"arguments":[null,null,null]})", "index 3 is out of range for an array of length 3"},
      {R"({"command":"print","id":1,"arguments":[null,null,5,null]})", "must be a string or null, but it is an integer"},
      {R"({"command":"writeFile","id":1,"arguments":["u","d","",1]})", "must be a boolean or null, but it is an integer"},
      {R"({"command":"runCommand","id":1,"arguments":[["ls"]]})", "must be a string, but it is an array"},
  };
  for (auto [envelope, expected] : cases) {
    std::string error = errorOf(replyTo(envelope).value_or(""));
    EXPECT_NE(error.find(expected), std::string::npos) << envelope << " -> " << error;
  }
}

TEST(Execute, UndecodableEnvelopesGetNoReply) {
  // Text that is not a JSON object, including an array, a string, a number, null and truncated
  // JSON, yields a refusal and no reply script.
  for (const char* envelope : {"", "not json", "[1,2]", "\"text\"", "42", "null", "{\"command\":"}) {
    Handled handled = handle(execute, envelope);
    EXPECT_TRUE(handled.replies.empty()) << envelope;
    ASSERT_EQ(handled.refusals.size(), 1u) << envelope;
  }
}

TEST(HandleChannelMessage, TheChannelMessageMustBeTheEnvelopeText) {
  // The message is JSON text whose value is a string. Decoding that string gives the envelope that
  // is passed on to the bridge.
  Handled handled = handle(handleChannelMessage, R"("{\"command\":\"noSuch\",\"id\":9,\"arguments\":[]}")");
  ASSERT_EQ(handled.replies.size(), 1u);
  EXPECT_EQ(handled.replies[0],
            R"(window.flutterCallback('noSuch', {"error":"Unsupported operation: Unknown command: noSuch"}, '9');)");

  // The page posted an object instead of its JSON text, or the message is not JSON at all.
  for (const char* message : {R"({"command":"noSuch","id":9,"arguments":[]})", "garbage", "null", "\"[1]\""}) {
    // An object posted directly, text that is not JSON, null, and a string whose content is an
    // array each get exactly one refusal.
    EXPECT_EQ(handle(handleChannelMessage, message).refusals.size(), 1u) << message;
  }
}

TEST(HandleChannelMessage, UnpairedSurrogatesFromThePageAreRead) {
  // The doubled escape survives the outer decoding and reaches the envelope as a lone surrogate,
  // while the single one in the id is decoded at the outer level. Both come out as U+FFFD, the
  // bytes EF BF BD, rather than being refused.
  Handled handled = handle(handleChannelMessage, R"("{\"command\":\"x\\ud800\",\"id\":\"\ud800\",\"arguments\":[]}")");
  ASSERT_EQ(handled.replies.size(), 1u);
  EXPECT_EQ(handled.replies[0], "window.flutterCallback('x\xEF\xBF\xBD', {\"error\":\"Unsupported operation: Unknown command: "
                                "x\xEF\xBF\xBD\"}, '\xEF\xBF\xBD');");
}

// Envelopes and results of hundreds of kilobytes and more are decoded and
// encoded off the main loop; they must come out exactly as small ones do.
TEST(Execute, LargeEnvelopesAndResultsAreHandledAlike) {
  // A 3 MiB argument pushes the envelope well past the size the comment above calls large.
  const std::string big(3 * 1024 * 1024, 'A');
  Handled unknown = handle(execute, R"({"command":"noSuch","id":"big","arguments":[")" + big + R"("]})");
  ASSERT_EQ(unknown.replies.size(), 1u);
  EXPECT_EQ(unknown.replies[0],
            R"(window.flutterCallback('noSuch', {"error":"Unsupported operation: Unknown command: noSuch"}, 'big');)");

  // dump() of a Json string produces a quoted JSON string literal, which is the form a channel
  // message takes.
  std::string message = Json(R"({"command":"noSuch","id":1,"arguments":[")" + big + R"("]})").dump();
  EXPECT_EQ(handle(handleChannelMessage, message).replies.size(), 1u);
  // An unterminated 3 MiB literal and a large array envelope must still be refused rather than
  // answered.
  EXPECT_EQ(handle(handleChannelMessage, "\"" + big).refusals.size(), 1u);
  EXPECT_EQ(handle(execute, "[\"" + big + "\"]").refusals.size(), 1u);

  // mkstemp fills in the XXXXXX and opens the file. readFile's result is then expected to be the
  // file's bytes in base64 under "result".
  char path[] = "/tmp/vandrel-big-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, big.data(), big.size()), ssize_t(big.size()));
  close(fd);
  Handled read = handle(execute, std::string(R"({"command":"readFile","id":2,"arguments":[")") + path + R"("]})");
  unlink(path);
  ASSERT_EQ(read.replies.size(), 1u);
  EXPECT_EQ(read.replies[0], R"(window.flutterCallback('readFile', {"result":")" + base64Encode(big) + R"("}, '2');)");
}

TEST(CommandTable, HoldsTheSixteenCommandsInOrder) {
  std::vector<std::string> names;
  // The list is compared as a whole, so adding, removing or reordering a row fails this test.
  for (const auto& row : commandTable()) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"sendTCP", "sendUDP", "readFile", "deleteFile", "fileExists", "makeDir",
                                             "moveFile", "copyFile", "listFiles", "writeFile", "getAvailablePrinters",
                                             "print", "runCommand", "writeToSocket", "writeToComPort", "ping"}));
}

Arguments argumentsFor(const char* command, const char* array) {
  // Looks the command's row up by name and reads the parsed array against it.
  const CommandRow* row = findCommand(command);
  EXPECT_NE(row, nullptr) << command;
  return readArguments(*row, Json::parse(array));
}

TEST(ReadArguments, OptionalPositionsAndDefaults) {
  // Missing optional positions and explicit nulls both take defaults: writeFile's third becomes
  // null and its fourth false, and runCommand's second becomes null and its third true. Items
  // beyond a command's positions are dropped, print keeps explicit nulls, and sendTCP keeps -1 and
  // 2^64−1 as given.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"writeFile", R"(["u","d"])", R"(["u","d",null,false])"},
      {"writeFile", R"(["u","d","QQ=="])", R"(["u","d","QQ==",false])"},
      {"writeFile", R"(["u","d",null,null])", R"(["u","d",null,false])"},
      {"writeFile", R"(["u","d","QQ==",true])", R"(["u","d","QQ==",true])"},
      {"runCommand", R"(["ls"])", R"(["ls",null,true])"},
      {"runCommand", R"(["ls","/tmp"])", R"(["ls","/tmp",true])"},
      {"runCommand", R"(["ls",null,null])", R"(["ls",null,true])"},
      {"runCommand", R"(["ls",null,false])", R"(["ls",null,false])"},
      {"fileExists", R"(["/", 1, {"x":2}])", R"(["/"])"},  // extra items are ignored
      {"getAvailablePrinters", R"([1,2])", R"([])"},
      {"print", R"([null,"/f",null,"Office"])", R"([null,"/f",null,"Office"])"},
      {"sendTCP", R"(["h",-1,"",18446744073709551615])", R"(["h",-1,"",18446744073709551615])"},
  };
  for (auto [command, array, expected] : cases) {
    // Both sides go through dump(), so they are compared as compact JSON text.
    EXPECT_EQ(Json(argumentsFor(command, array)).dump(), Json::parse(expected).dump()) << command << array;
  }
}

// Only the first answer of a Reply counts. A Reply destroyed without answering reports a failure
// naming its command, and a moved-from Reply adds no outcome of its own, which gives three
// outcomes in all.
TEST(Reply, AnswersOnceAndADroppedReplyAnswersItself) {
  std::vector<CommandOutcome> outcomes;
  auto sink = [&](CommandOutcome o) { outcomes.push_back(std::move(o)); };
  {
    Reply reply("readFile", sink);
    reply.result("QQ==");
    reply.error("second answer is dropped");
  }
  { Reply dropped("listFiles", sink); }
  {
    Reply first("copyFile", sink);
    Reply moved = std::move(first);
    moved.fail("boom");
  }
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].resultMap.dump(), R"({"result":"QQ=="})");
  EXPECT_FALSE(outcomes[1].completed);
  EXPECT_NE(outcomes[1].failure.find("listFiles"), std::string::npos);
  EXPECT_EQ(outcomes[2].failure, "boom");
}

}  // namespace
}  // namespace vandrel::bridge

namespace vandrel::bridge {
namespace {

// Two real programs: the first posted takes a second, the second answers at
// once, so the replies must come back in the reverse order of the posts.
TEST(Execute, RepliesComeInTheOrderCommandsFinish) {
  char folder[] = "/tmp/vandrel-order-XXXXXX";
  // mkdtemp creates a private folder for the two shell programs that runCommand starts below.
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string slow = std::string(folder) + "/slow", fast = std::string(folder) + "/fast";
  auto writeProgram = [](const std::string& path, const char* body) {
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fprintf(file, "#!/bin/sh\n%s\n", body);
    fclose(file);
    chmod(path.c_str(), 0755);
  };
  writeProgram(slow, "sleep 1; echo slow");
  writeProgram(fast, "echo fast");

  std::vector<std::string> replies;
  auto collect = [&](std::string script) { replies.push_back(std::move(script)); };
  // This overload of execute takes only the reply sink.
  execute(R"({"command":"runCommand","id":"first","arguments":[")" + slow + R"("]})", collect);
  execute(R"({"command":"runCommand","id":"second","arguments":[")" + fast + R"("]})", collect);
  // 'second' is expected before 'first', so a slow command must not hold back the answer of a
  // later one.
  ASSERT_TRUE(testing::spinUntil([&] { return replies.size() == 2; }));
  EXPECT_EQ(replies[0], R"(window.flutterCallback('runCommand', {"cmdOut":"fast","cmdErr":"","exitValue":0}, 'second');)");
  EXPECT_EQ(replies[1], R"(window.flutterCallback('runCommand', {"cmdOut":"slow","cmdErr":"","exitValue":0}, 'first');)");
  unlink(slow.c_str());
  unlink(fast.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace vandrel::bridge
