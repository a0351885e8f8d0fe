#pragma once

#include <functional>
#include <string>

namespace vandrel::bridge {

using ReplyScriptSink = std::function<void(std::string replyScript)>;

// Why an envelope got no reply: its text is not JSON, or not a JSON object.
using RefusalSink = std::function<void(const std::string& why)>;

// Writes the refusal on standard error; what the page's host and the
// headless runner do with an envelope that cannot be handled.
void logRefusal(const std::string& why);

// Handles one envelope text: runs its command and hands the reply script to
// `onReply` when the command has finished, or tells `onRefused` why the text
// gets no reply at all. Exactly one of the two is called, on the main loop,
// possibly before execute returns. Large envelopes are decoded, and large
// results encoded, on a worker thread so that the main loop never stalls on
// a file's worth of JSON.
void execute(std::string message, ReplyScriptSink onReply, RefusalSink onRefused = logRefusal);

// The command channel's handler: the channel message is the JSON
// serialisation of the envelope text, so it must decode to a string, which
// is then handled as by execute.
void handleChannelMessage(std::string channelMessage, ReplyScriptSink onReply, RefusalSink onRefused = logRefusal);

}  // namespace vandrel::bridge
