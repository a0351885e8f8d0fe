#include "bridge/execute.h"

#include "bridge/command_table.h"
#include "bridge/reply_script.h"
#include "platform/json.h"

namespace vandrel::bridge {
namespace {

// The bridge's own result map. Failure texts may quote paths that are not
// valid UTF-8, so invalid bytes are replaced rather than refused here.
std::string errorJson(const std::string& text) {
  return Json{{"error", text}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string resultJson(const CommandOutcome& outcome) {
  if (!outcome.completed) return errorJson(outcome.failure);
  try {
    return compactJson(outcome.resultMap);
  } catch (const Json::exception& e) {
    return errorJson(e.what());
  }
}

}  // namespace

void execute(std::string_view message, ReplyScriptSink onReply) {
  Json envelope;
  try {
    envelope = parseBrowserJson(message);
  } catch (const Json::exception& e) {
    throw UndecodableEnvelope(std::string("The envelope is not JSON: ") + e.what());
  }
  if (!envelope.is_object())
    throw UndecodableEnvelope("The envelope is " + describeKind(envelope) + ", not a JSON object");

  Json command = envelope.contains("command") ? envelope["command"] : Json(nullptr);
  Json id = envelope.contains("id") ? envelope["id"] : Json(nullptr);
  auto answer = [command, id, onReply = std::move(onReply)](const std::string& result) {
    onReply(buildReplyScript(command, result, id));
  };

  if (!command.is_string()) {
    answer(errorJson("The command must be a string, but it is " + describeKind(command)));
    return;
  }
  const Json arguments = envelope.contains("arguments") ? envelope["arguments"] : Json(nullptr);
  if (!arguments.is_array()) {
    answer(errorJson("The arguments must be an array, but they are " + describeKind(arguments)));
    return;
  }
  const std::string name = command.get<std::string>();
  executeCommand(name, arguments, Reply(name, [answer](CommandOutcome outcome) { answer(resultJson(outcome)); }));
}

void handleChannelMessage(std::string_view channelMessage, ReplyScriptSink onReply) {
  Json text;
  try {
    text = parseBrowserJson(channelMessage);
  } catch (const Json::exception& e) {
    throw UndecodableEnvelope(std::string("The channel message is not JSON: ") + e.what());
  }
  if (!text.is_string())
    throw UndecodableEnvelope("The channel message is " + describeKind(text) + ", not the text of an envelope");
  execute(text.get<std::string>(), std::move(onReply));
}

}  // namespace vandrel::bridge
