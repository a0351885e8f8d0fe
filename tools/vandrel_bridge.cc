// vandrel_bridge: runs command envelopes from standard input through the same
// bridge and services as the window, without a window. One envelope JSON text
// per input line; each reply script is written on one line of standard output
// as its command finishes. Exits 0 once the input has ended and every command
// has answered.
#include <csignal>
#include <cstdio>
#include <deque>
#include <string>

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>

#include "bridge/execute.h"

namespace {

constexpr gsize kReadSize = 1 << 20;

class Runner {
 public:
  Runner()
      : loop_(g_main_loop_new(nullptr, FALSE)),
        input_(g_unix_input_stream_new(0, FALSE)),
        output_(g_unix_output_stream_new(1, FALSE)) {}
  ~Runner() {
    g_object_unref(output_);
    g_object_unref(input_);
    g_main_loop_unref(loop_);
  }

  void run() {
    readMore();
    g_main_loop_run(loop_);
  }

 private:
  void readMore() {
    g_input_stream_read_bytes_async(input_, kReadSize, G_PRIORITY_DEFAULT, nullptr, &Runner::onRead, this);
  }

  static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Runner*>(data);
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    gsize size = 0;
    const char* chunk = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    if (error) {
      std::fprintf(stderr, "vandrel_bridge: reading standard input failed: %s\n", error->message);
      g_error_free(error);
    }
    if (size == 0) {
      if (bytes) g_bytes_unref(bytes);
      self->endOfInput();
      return;
    }
    self->pending_.append(chunk, size);
    g_bytes_unref(bytes);
    self->takeLines();
    self->readMore();
  }

  // Hands on every complete line; only the bytes read since the last call
  // are searched, so a line of hundreds of megabytes costs one pass.
  void takeLines() {
    size_t start = 0;
    for (size_t end; (end = pending_.find('\n', scanned_)) != std::string::npos; scanned_ = start) {
      handleLine(pending_.substr(start, end - start));
      start = end + 1;
    }
    pending_.erase(0, start);
    scanned_ = pending_.size();
  }

  void endOfInput() {
    if (!pending_.empty()) handleLine(std::move(pending_));
    inputEnded_ = true;
    finishIfDone();
  }

  void handleLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return;
    ++inFlight_;
    vandrel::bridge::execute(
        std::move(line),
        [this](std::string script) {
          script += '\n';
          write(std::move(script));
          commandEnded();
        },
        [this](const std::string& why) {
          std::fprintf(stderr, "vandrel_bridge: no reply: %s\n", why.c_str());
          commandEnded();
        });
  }

  void commandEnded() {
    --inFlight_;
    finishIfDone();
  }

  // Reply lines are written asynchronously, in order: a reader that is slow
  // to take a large reply must not hold up the commands still running.
  void write(std::string line) {
    outbox_.push_back(std::move(line));
    if (outbox_.size() == 1) writeFront();
  }

  void writeFront() {
    const std::string& line = outbox_.front();
    g_output_stream_write_all_async(output_, line.data(), line.size(), G_PRIORITY_DEFAULT, nullptr,
                                    &Runner::onWritten, this);
  }

  static void onWritten(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Runner*>(data);
    GError* error = nullptr;
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error)) {
      std::fprintf(stderr, "vandrel_bridge: writing a reply failed: %s\n", error->message);
      g_error_free(error);
    }
    self->outbox_.pop_front();
    if (!self->outbox_.empty()) self->writeFront();
    self->finishIfDone();
  }

  void finishIfDone() {
    if (inputEnded_ && inFlight_ == 0 && outbox_.empty()) g_main_loop_quit(loop_);
  }

  GMainLoop* loop_;
  GInputStream* input_;
  GOutputStream* output_;
  std::deque<std::string> outbox_;
  std::string pending_;
  size_t scanned_ = 0;
  int inFlight_ = 0;
  bool inputEnded_ = false;
};

}  // namespace

int main() {
  // A reader that goes away makes the write fail; it must not kill the runner.
  signal(SIGPIPE, SIG_IGN);
  Runner runner;
  runner.run();
  return 0;
}
