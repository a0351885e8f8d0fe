// vandrel_bridge: runs command envelopes from standard input through the same
// bridge and services as the window, without a window. One envelope JSON text
// per input line; each reply script is written on one line of standard output
// as its command finishes. Exits 0 once the input has ended and every command
// has answered.
#include <cstdio>
#include <string>

#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include "bridge/execute.h"

namespace {

struct Runner {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GDataInputStream* input = nullptr;
  int inFlight = 0;
  bool inputEnded = false;

  void finishIfDone() {
    if (inputEnded && inFlight == 0) g_main_loop_quit(loop);
  }

  void handleLine(const std::string& line) {
    if (line.empty()) return;
    ++inFlight;
    try {
      vandrel::bridge::execute(line, [this](std::string script) {
        std::fwrite(script.data(), 1, script.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        --inFlight;
        finishIfDone();
      });
    } catch (const vandrel::bridge::UndecodableEnvelope& e) {
      --inFlight;
      std::fprintf(stderr, "vandrel_bridge: no reply: %s\n", e.what());
    }
  }

  void readNext() {
    g_data_input_stream_read_line_async(input, G_PRIORITY_DEFAULT, nullptr, &Runner::onLine, this);
  }

  static void onLine(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Runner*>(data);
    GError* error = nullptr;
    gsize length = 0;
    char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
    if (!line) {
      if (error) {
        std::fprintf(stderr, "vandrel_bridge: reading standard input failed: %s\n", error->message);
        g_error_free(error);
      }
      self->inputEnded = true;
      self->finishIfDone();
      return;
    }
    std::string text(line, length);
    g_free(line);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    self->handleLine(text);
    self->readNext();
  }
};

}  // namespace

int main() {
  Runner runner;
  GInputStream* stdinStream = g_unix_input_stream_new(0, FALSE);
  runner.input = g_data_input_stream_new(stdinStream);
  g_object_unref(stdinStream);
  runner.readNext();
  g_main_loop_run(runner.loop);
  g_object_unref(runner.input);
  g_main_loop_unref(runner.loop);
  return 0;
}
