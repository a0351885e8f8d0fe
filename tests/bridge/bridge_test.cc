#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/command_table.h"
#include "bridge/execute.h"
#include "support/main_loop.h"

namespace vandrel::bridge {
namespace {

// Runs one envelope through execute and the main loop; the reply script, or
// nothing when execute refused the envelope.
std::optional<std::string> replyTo(const std::string& envelope) {
  std::optional<std::string> script;
  try {
    execute(envelope, [&](std::string s) { script = std::move(s); });
  } catch (const UndecodableEnvelope&) {
    return std::nullopt;
  }
  EXPECT_TRUE(testing::spinUntil([&] { return script.has_value(); })) << envelope;
  return script;
}

std::string errorOf(const std::string& script) {
  auto start = script.find("{\"error\":\"");
  if (start == std::string::npos) return "(no error in " + script + ")";
  start += 10;
  return script.substr(start, script.find("\"}", start) - start);
}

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
  for (const char* envelope : {"", "not json", "[1,2]", "\"text\"", "42", "null", "{\"command\":"}) {
    bool answered = false;
    EXPECT_THROW(execute(envelope, [&](std::string) { answered = true; }), UndecodableEnvelope) << envelope;
    testing::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(answered) << envelope;
  }
}

TEST(HandleChannelMessage, TheChannelMessageMustBeTheEnvelopeText) {
  std::optional<std::string> script;
  handleChannelMessage(R"("{\"command\":\"noSuch\",\"id\":9,\"arguments\":[]}")",
                       [&](std::string s) { script = std::move(s); });
  ASSERT_TRUE(testing::spinUntil([&] { return script.has_value(); }));
  EXPECT_EQ(*script, R"(window.flutterCallback('noSuch', {"error":"Unsupported operation: Unknown command: noSuch"}, '9');)");

  // The page posted an object instead of its JSON text, or the message is not JSON at all.
  for (const char* message : {R"({"command":"noSuch","id":9,"arguments":[]})", "garbage", "null", "\"[1]\""}) {
    EXPECT_THROW(handleChannelMessage(message, [](std::string) { ADD_FAILURE(); }), UndecodableEnvelope) << message;
  }
}

TEST(HandleChannelMessage, UnpairedSurrogatesFromThePageAreRead) {
  std::optional<std::string> script;
  handleChannelMessage(R"("{\"command\":\"x\\ud800\",\"id\":\"\ud800\",\"arguments\":[]}")",
                       [&](std::string s) { script = std::move(s); });
  ASSERT_TRUE(testing::spinUntil([&] { return script.has_value(); }));
  EXPECT_EQ(*script, "window.flutterCallback('x\xEF\xBF\xBD', {\"error\":\"Unsupported operation: Unknown command: "
                     "x\xEF\xBF\xBD\"}, '\xEF\xBF\xBD');");
}

TEST(CommandTable, HoldsTheSixteenCommandsInOrder) {
  std::vector<std::string> names;
  for (const auto& row : commandTable()) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"sendTCP", "sendUDP", "readFile", "deleteFile", "fileExists", "makeDir",
                                             "moveFile", "copyFile", "listFiles", "writeFile", "getAvailablePrinters",
                                             "print", "runCommand", "writeToSocket", "writeToComPort", "ping"}));
}

Arguments argumentsFor(const char* command, const char* array) {
  const CommandRow* row = findCommand(command);
  EXPECT_NE(row, nullptr) << command;
  return readArguments(*row, Json::parse(array));
}

TEST(ReadArguments, OptionalPositionsAndDefaults) {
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
    EXPECT_EQ(Json(argumentsFor(command, array)).dump(), Json::parse(expected).dump()) << command << array;
  }
}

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
  execute(R"({"command":"runCommand","id":"first","arguments":[")" + slow + R"("]})", collect);
  execute(R"({"command":"runCommand","id":"second","arguments":[")" + fast + R"("]})", collect);
  ASSERT_TRUE(testing::spinUntil([&] { return replies.size() == 2; }));
  EXPECT_EQ(replies[0], R"(window.flutterCallback('runCommand', {"cmdOut":"fast","cmdErr":"","exitValue":0}, 'second');)");
  EXPECT_EQ(replies[1], R"(window.flutterCallback('runCommand', {"cmdOut":"slow","cmdErr":"","exitValue":0}, 'first');)");
  unlink(slow.c_str());
  unlink(fast.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace vandrel::bridge
