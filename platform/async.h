#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

typedef struct _GThreadPool GThreadPool;

// Glue between the one main loop (the default GLib main context, which GTK and
// vandrel_bridge both run) and the worker threads that do blocking work. Work
// runs on a worker; its continuation always runs later on the main loop, never
// inline, so a continuation may touch page state and answer replies. Both
// callables may be move-only.
namespace vandrel::async {

// Runs `fn` on the main loop, from any thread.
void postToMain(std::function<void()> fn);

namespace detail {
struct Job {
  virtual ~Job() = default;
  virtual void work() = 0;    // on a worker thread
  virtual void finish() = 0;  // on the main loop
  std::exception_ptr thrown;
};

template <class Work, class Done>
struct JobOf final : Job {
  using Result = std::invoke_result_t<Work&>;
  JobOf(Work w, Done d) : work_(std::move(w)), done_(std::move(d)) {}
  void work() override { result_.emplace(work_()); }
  void finish() override { done_(std::move(*result_)); }
  Work work_;
  Done done_;
  std::optional<Result> result_;
};

// Pushes the job onto the pool; it is destroyed on the main loop after finish.
// A job whose work threw skips finish and is only destroyed there, so
// whatever it owns (a reply, say) is released on the main loop.
void submit(GThreadPool* pool, std::unique_ptr<Job> job);
GThreadPool* sharedPool();
}  // namespace detail

// Runs `work()` on a shared pool of worker threads, then `done(result)` on the
// main loop. Jobs on the shared pool run in no particular order.
template <class Work, class Done>
void inBackground(Work work, Done done) {
  detail::submit(detail::sharedPool(),
                 std::make_unique<detail::JobOf<Work, Done>>(std::move(work), std::move(done)));
}

// One worker thread: its jobs run one at a time, in the order they were
// posted, and their continuations reach the main loop in that order too.
class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  template <class Work, class Done>
  void post(Work work, Done done) {
    detail::submit(pool_, std::make_unique<detail::JobOf<Work, Done>>(std::move(work), std::move(done)));
  }

 private:
  GThreadPool* pool_;
};

}  // namespace vandrel::async
