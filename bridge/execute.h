#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vandrel::bridge {

// An envelope that cannot be handled at all: not JSON, or not a JSON object.
// It gets no reply; the caller reports it on the host.
struct UndecodableEnvelope : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using ReplyScriptSink = std::function<void(std::string replyScript)>;

// Handles one envelope text: runs its command and hands the reply script to
// `onReply` when the command has finished (on the main loop, possibly
// before execute returns). Throws UndecodableEnvelope, and then never calls
// `onReply`, when the text is not a JSON object.
void execute(std::string_view message, ReplyScriptSink onReply);

// The command channel's handler: the channel message is the JSON
// serialisation of the envelope text, so it must decode to a string. Throws
// UndecodableEnvelope for anything else.
void handleChannelMessage(std::string_view channelMessage, ReplyScriptSink onReply);

}  // namespace vandrel::bridge
