#pragma once

#include <functional>
#include <string>

#include "platform/json.h"

namespace vandrel {

// How a command ended: with a result map, which goes to the page as it is, or
// with a failure, which the bridge answers as {"error": failure text}.
struct CommandOutcome {
  bool completed = false;
  Json resultMap;
  std::string failure;
};

// The one answer a command owes its envelope. Move-only; answered exactly
// once, on the main loop. A reply dropped without an answer answers itself
// with a failure and says so on standard error, so no page waits forever.
class Reply {
 public:
  using Sink = std::function<void(CommandOutcome)>;

  Reply() = default;
  Reply(std::string command, Sink sink);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(Json resultMap);
  void fail(std::string failureText);

  // {"result": value} and {"error": text}, the two usual result maps.
  void result(Json value) { resolve(Json{{"result", std::move(value)}}); }
  void error(std::string text) { resolve(Json{{"error", std::move(text)}}); }

  bool pending() const { return static_cast<bool>(sink_); }
  const std::string& command() const { return command_; }

 private:
  void answer(CommandOutcome outcome);

  std::string command_;
  Sink sink_;
};

}  // namespace vandrel
