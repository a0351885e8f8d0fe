#include "services/native/command_runner.h"

#include <unistd.h>

#include <memory>
#include <utility>

#include "platform/gio_handles.h"
#include "services/native/utf8.h"

namespace vandrel::command_runner {
namespace {

using SubprocessPtr = gio::ObjectPtr<GSubprocess>;

struct Run {
  std::string command;
  Reply reply;
};

// Runs in the child between fork and exec: a session of its own, so the
// program has no controlling terminal and outlives the client and its
// terminal alike.
void startOwnSession(gpointer) { setsid(); }

// Starts `command` as the only element of the argument vector: GLib looks a
// bare name up in PATH and takes a text with "/" as a path, relative ones
// against the working directory. A missing program or working directory
// fails here, in the child's start, before anything runs.
SubprocessPtr spawn(const std::string& command, const std::optional<std::string>& workingDirectory,
                    GSubprocessFlags flags, bool ownSession, std::string& failure) {
  if (command.find('\0') != std::string::npos ||
      (workingDirectory && workingDirectory->find('\0') != std::string::npos)) {
    failure = "Failed to start “" + command + "”: the name or working directory contains a NUL character";
    return nullptr;
  }
  gio::ObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(flags));
  if (workingDirectory) g_subprocess_launcher_set_cwd(launcher.get(), workingDirectory->c_str());
  if (ownSession) g_subprocess_launcher_set_child_setup(launcher.get(), startOwnSession, nullptr, nullptr);
  const char* argv[] = {command.c_str(), nullptr};
  GError* rawError = nullptr;
  SubprocessPtr process(g_subprocess_launcher_spawnv(launcher.get(), argv, &rawError));
  gio::ErrorPtr error(rawError);
  if (!process) failure = gio::messageOf(error.get());
  return process;
}

// The output as text: strict UTF-8 (a malformed sequence is a failure, not
// a replacement character), trimmed of white space and byte-order marks.
bool decodeOutput(GBytes* bytes, const char* streamName, const std::string& command, std::string& text,
                  std::string& failure) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
  std::string_view raw(data ? data : "", size);
  if (auto bad = utf8::firstMalformed(raw)) {
    failure = std::string("The ") + streamName + " of “" + command +
              "” is not valid UTF-8: malformed sequence at byte " + std::to_string(*bad);
    return false;
  }
  text = std::string(utf8::trim(raw));
  return true;
}

// The exit status, or the negative number of the signal that ended it.
int exitValueOf(GSubprocess* process) {
  if (g_subprocess_get_if_signaled(process)) return -g_subprocess_get_term_sig(process);
  return g_subprocess_get_exit_status(process);
}

void onCommunicated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Run> run(static_cast<Run*>(data));
  auto* process = G_SUBPROCESS(source);
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  GError* rawError = nullptr;
  gboolean ok = g_subprocess_communicate_finish(process, result, &out, &err, &rawError);
  gio::ErrorPtr error(rawError);
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> outOwner(out, g_bytes_unref), errOwner(err, g_bytes_unref);
  if (!ok) return run->reply.fail(gio::messageOf(error.get()));

  std::string cmdOut, cmdErr, failure;
  if (!decodeOutput(out, "output", run->command, cmdOut, failure) ||
      !decodeOutput(err, "error output", run->command, cmdErr, failure))
    return run->reply.fail(failure);
  Json resultMap;
  resultMap["cmdOut"] = std::move(cmdOut);
  resultMap["cmdErr"] = std::move(cmdErr);
  resultMap["exitValue"] = exitValueOf(process);
  run->reply.resolve(std::move(resultMap));
}

}  // namespace

void runCommand(std::string command, std::optional<std::string> workingDirectory, bool wait, Reply reply) {
  std::string failure;
  if (!wait) {
    // Detached: no pipes, standard input and both outputs on /dev/null, a
    // session of its own. GLib reaps the program when it ends, so it never
    // lingers as a zombie while the client runs.
    auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE);
    SubprocessPtr process = spawn(command, workingDirectory, flags, true, failure);
    if (!process) return reply.fail(failure);
    return reply.result(nullptr);
  }

  auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                             G_SUBPROCESS_FLAGS_STDERR_PIPE);
  SubprocessPtr process = spawn(command, workingDirectory, flags, false, failure);
  if (!process) return reply.fail(failure);
  // Empty input: the program's standard input is closed at once and it
  // reads end-of-file. The answer waits for both outputs to end and for the
  // program to exit.
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> noInput(g_bytes_new(nullptr, 0), g_bytes_unref);
  auto* run = new Run{std::move(command), std::move(reply)};
  g_subprocess_communicate_async(process.get(), noInput.get(), nullptr, onCommunicated, run);
}

}  // namespace vandrel::command_runner
