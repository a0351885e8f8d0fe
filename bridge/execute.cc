#include "bridge/execute.h"

#include <cstdio>

#include "bridge/command_table.h"
#include "bridge/reply_script.h"
#include "platform/async.h"
#include "platform/json.h"

namespace vandrel::bridge {
namespace {

// Texts and results above this size are handled on a worker thread: parsing
// or writing a few hundred kilobytes of JSON takes about a millisecond,
// a 256 MiB file's Base64 several seconds.
constexpr size_t kInlineLimit = 256 * 1024;

// A decoded envelope, or why there is none.
struct Decoded {
  Json envelope;
  std::string refusal;
};

Decoded decodeEnvelope(std::string_view text) {
  Json envelope;
  try {
    envelope = parseBrowserJson(text);
  } catch (const Json::exception& e) {
    return {nullptr, std::string("The envelope is not JSON: ") + e.what()};
  }
  if (!envelope.is_object()) return {nullptr, "The envelope is " + describeKind(envelope) + ", not a JSON object"};
  return {std::move(envelope), {}};
}

Decoded decodeChannelMessage(std::string_view message) {
  Json text;
  try {
    text = parseBrowserJson(message);
  } catch (const Json::exception& e) {
    return {nullptr, std::string("The channel message is not JSON: ") + e.what()};
  }
  if (!text.is_string())
    return {nullptr, "The channel message is " + describeKind(text) + ", not the text of an envelope"};
  return decodeEnvelope(text.get_ref<const std::string&>());
}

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

// Whether the JSON text of `value` will be larger than the inline limit,
// judged by its strings and the number of its members without writing it.
bool isLarge(const Json& value, size_t& budget) {
  size_t cost = 8;
  if (value.is_string()) cost += value.get_ref<const std::string&>().size();
  if (cost >= budget) return true;
  budget -= cost;
  if (value.is_structured()) {
    for (const auto& item : value)
      if (isLarge(item, budget)) return true;
  }
  return false;
}

void answer(const Json& command, const Json& id, CommandOutcome outcome, const ReplyScriptSink& onReply) {
  size_t budget = kInlineLimit;
  if (!outcome.completed || !isLarge(outcome.resultMap, budget)) {
    onReply(buildReplyScript(command, resultJson(outcome), id));
    return;
  }
  async::inBackground(
      [command, id, outcome = std::move(outcome)] { return buildReplyScript(command, resultJson(outcome), id); },
      onReply);
}

void run(Json envelope, ReplyScriptSink onReply) {
  Json command = envelope.contains("command") ? envelope["command"] : Json(nullptr);
  Json id = envelope.contains("id") ? envelope["id"] : Json(nullptr);
  if (!command.is_string()) {
    onReply(buildReplyScript(command, errorJson("The command must be a string, but it is " + describeKind(command)), id));
    return;
  }
  Json arguments = envelope.contains("arguments") ? std::move(envelope["arguments"]) : Json(nullptr);
  if (!arguments.is_array()) {
    onReply(buildReplyScript(
        command, errorJson("The arguments must be an array, but they are " + describeKind(arguments)), id));
    return;
  }
  std::string name = command.get<std::string>();
  executeCommand(name, std::move(arguments),
                 Reply(name, [command, id, onReply = std::move(onReply)](CommandOutcome outcome) {
                   answer(command, id, std::move(outcome), onReply);
                 }));
}

void decodeThenRun(std::string text, Decoded (*decode)(std::string_view), ReplyScriptSink onReply,
                   RefusalSink onRefused) {
  auto proceed = [onReply = std::move(onReply), onRefused = std::move(onRefused)](Decoded decoded) mutable {
    if (!decoded.refusal.empty()) return onRefused(decoded.refusal);
    run(std::move(decoded.envelope), std::move(onReply));
  };
  if (text.size() <= kInlineLimit) return proceed(decode(text));
  async::inBackground([text = std::move(text), decode] { return decode(text); }, std::move(proceed));
}

}  // namespace

void logRefusal(const std::string& why) { std::fprintf(stderr, "vandrel: no reply: %s\n", why.c_str()); }

void execute(std::string message, ReplyScriptSink onReply, RefusalSink onRefused) {
  decodeThenRun(std::move(message), decodeEnvelope, std::move(onReply), std::move(onRefused));
}

void handleChannelMessage(std::string channelMessage, ReplyScriptSink onReply, RefusalSink onRefused) {
  decodeThenRun(std::move(channelMessage), decodeChannelMessage, std::move(onReply), std::move(onRefused));
}

}  // namespace vandrel::bridge
