/*
 * Implements Reply, whose sink is called at most once. Moving hands the sink over and leaves the
 * source empty, so only one reply stays pending. Assigning over a pending reply, or destroying
 * one, fails it first.
 */
#include "services/native/reply.h"

#include <cstdio>
#include <utility>

namespace vandrel {

Reply::Reply(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}

// The moved-from reply ends with no sink, so its destructor stays silent.
Reply::Reply(Reply&& other) noexcept
    : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (pending()) fail("The command " + command_ + " was replaced before it answered");
    command_ = std::move(other.command_);
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (!pending()) return;
  std::fprintf(stderr, "vandrel: the command %s ended without an answer\n", command_.c_str());
  fail("The command " + command_ + " ended without an answer");
}

void Reply::resolve(Json resultMap) {
  answer(CommandOutcome{true, std::move(resultMap), {}});
}

void Reply::fail(std::string failureText) {
  answer(CommandOutcome{false, nullptr, std::move(failureText)});
}

void Reply::answer(CommandOutcome outcome) {
  if (!pending()) {
    std::fprintf(stderr, "vandrel: the command %s answered twice; the second answer is dropped\n",
                 command_.c_str());
    return;
  }
  // The sink is emptied before it runs, so an answer given from inside the sink is dropped as a
  // second answer.
  auto sink = std::exchange(sink_, nullptr);
  sink(std::move(outcome));
}

}  // namespace vandrel
