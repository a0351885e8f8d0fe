/*
 * Checks the background-work helpers. inBackground runs work on another thread and hands its
 * result to a continuation on the main-loop thread, and SerialQueue runs posted jobs one at a time
 * in the order they were posted. A further test shows that a Reply captured by a continuation
 * still answers when the work throws. Continuations arrive only through the main loop, so each
 * test pumps it with spinUntil before checking.
 */
#include "platform/async.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/main_loop.h"

namespace vandrel {
namespace {

TEST(Async, WorkRunsOffTheMainThreadAndItsContinuationOnIt) {
  const auto mainThread = std::this_thread::get_id();
  std::thread::id workThread, doneThread;
  bool done = false;
  // The move-only capture shows that inBackground accepts work that cannot be copied.
  auto moveOnly = std::make_unique<int>(41);
  async::inBackground(
      [&workThread, value = std::move(moveOnly)] {
        workThread = std::this_thread::get_id();
        return *value + 1;
      },
      [&](int result) {
        doneThread = std::this_thread::get_id();
        EXPECT_EQ(result, 42);
        done = true;
      });
  EXPECT_FALSE(done) << "the continuation must never run inside inBackground";
  ASSERT_TRUE(testing::spinUntil([&] { return done; }));
  EXPECT_NE(workThread, mainThread);
  EXPECT_EQ(doneThread, mainThread);
}

TEST(Async, SerialQueueRunsJobsOneAtATimeInOrder) {
  async::SerialQueue queue;
  std::vector<int> workOrder, doneOrder;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 20; ++i) {
    queue.post(
        [&, i] {
          // A nonzero value from fetch_add means another job was still inside its body when this
          // one started.
          if (running.fetch_add(1) != 0) overlapped = true;
          // Sleeps of 0 to 2 ms vary the jobs' lengths, so overlapping or reordered jobs would
          // show in the checks below.
          std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
          workOrder.push_back(i);  // only one worker thread touches it
          running.fetch_sub(1);
          return i;
        },
        [&](int i) { doneOrder.push_back(i); });
  }
  ASSERT_TRUE(testing::spinUntil([&] { return doneOrder.size() == 20; }));
  EXPECT_FALSE(overlapped);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(workOrder[i], i);
    EXPECT_EQ(doneOrder[i], i);
  }
}

TEST(Async, WorkThatThrowsReleasesItsCaptureOnTheMainLoop) {
  std::optional<CommandOutcome> outcome;
  Reply reply("readFile", [&](CommandOutcome o) { outcome = std::move(o); });
  async::inBackground([]() -> int { throw std::runtime_error("disk on fire"); },
                      [r = std::move(reply)](int) mutable { r.result(nullptr); });
  ASSERT_TRUE(testing::spinUntil([&] { return outcome.has_value(); }));
  EXPECT_FALSE(outcome->completed);
  EXPECT_NE(outcome->failure.find("readFile"), std::string::npos);
}

}  // namespace
}  // namespace vandrel
