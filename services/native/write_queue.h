#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/async.h"
#include "platform/json.h"

// The process-wide write queue of writeFile. Every write runs as one step on
// a single worker thread, strictly one at a time and in the order in which
// the writes were queued, whatever their paths. A step that fails or refuses
// does not hold up the steps after it.
namespace vandrel::files {

// The bytes of one write. Base64 text from the page is decoded inside the
// step, off the main loop, so a write enters the queue the moment its command
// arrives and content writes keep the order of their commands.
struct WriteContent {
  std::string data;
  bool isBase64 = false;
};

// How a step ended: with a result map for the page ({"result": null} or the
// append refusal), or with a failure text (a bad Base64 text, a file that
// cannot be opened or written).
struct WriteOutcome {
  std::optional<Json> resultMap;
  std::string failure;
};

// One write step, run on the queue's thread. Never throws.
WriteOutcome runWriteStep(const std::string& path, WriteContent& content, bool append);

// The extension that the append protection looks at: the text after the last
// "." anywhere in the path, lower-cased; "" when there is no ".".
std::string appendExtension(const std::string& path);

async::SerialQueue& writeQueue();

// Queues a write of `content` to `path` and calls `done(WriteOutcome)` on the
// main loop when its step has run. `done` may be move-only.
template <class Done>
void writeBytes(std::string path, WriteContent content, bool append, Done done) {
  writeQueue().post(
      [path = std::move(path), content = std::move(content), append]() mutable {
        return runWriteStep(path, content, append);
      },
      std::move(done));
}

}  // namespace vandrel::files
