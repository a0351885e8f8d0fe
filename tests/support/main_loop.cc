/*
 * Test helpers that block by running the default GLib main context until a condition holds or time
 * runs out. spinFor waits with a condition that never holds, and awaitCommand waits for a Reply's
 * outcome.
 */
#include "support/main_loop.h"

#include <optional>

#include <glib.h>
#include <gtest/gtest.h>

namespace vandrel::testing {

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timedOut = false;
  // The timer wakes the blocking iteration at the deadline even when no other source is pending.
  guint timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  while (!done() && !timedOut && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  // Once fired, the source already removed itself through G_SOURCE_REMOVE, so it is removed here
  // only if it has not fired.
  if (!timedOut) g_source_remove(timer);
  return done();
}

void spinFor(std::chrono::milliseconds duration) {
  spinUntil([] { return false; }, duration);
}

CommandOutcome awaitCommand(const std::function<void(Reply)>& start, std::chrono::milliseconds timeout) {
  std::optional<CommandOutcome> outcome;
  start(Reply("test", [&outcome](CommandOutcome o) { outcome = std::move(o); }));
  // Returns as soon as the reply callback has stored an outcome.
  if (!spinUntil([&] { return outcome.has_value(); }, timeout)) {
    ADD_FAILURE() << "the command did not answer within " << timeout.count() << " ms";
    return CommandOutcome{false, nullptr, "no answer"};
  }
  return *outcome;
}

}  // namespace vandrel::testing
