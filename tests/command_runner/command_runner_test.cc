// runCommand with small programs written into a temporary folder.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "bridge/execute.h"
#include "files/file_test_support.h"
#include "services/native/command_runner.h"
#include "support/main_loop.h"

namespace vandrel::command_runner {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Writes a shell program into `dir` and makes it executable.
std::string writeProgram(const TempDir& dir, const std::string& name, const std::string& body,
                         mode_t mode = 0755) {
  // Joins name onto the temporary folder, writes a /bin/sh script there and applies mode, which is
  // 0755 unless a caller asks otherwise.
  std::string path = dir / name;
  testing::writeText(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), mode);
  return path;
}

CommandOutcome run(const std::string& command, std::optional<std::string> workingDirectory = std::nullopt,
                   bool wait = true) {
  // testing::awaitCommand receives a starter that passes the Reply on to runCommand. Passing wait
  // false selects detached mode.
  return testing::awaitCommand(
      [&](Reply r) { runCommand(command, workingDirectory, wait, std::move(r)); });
}

Json outputs(const std::string& out, const std::string& err, int exitValue) {
  // Builds the result map expected from waiting mode: both outputs and the exit value, with no
  // "result" member.
  Json map;
  map["cmdOut"] = out;
  map["cmdErr"] = err;
  map["exitValue"] = exitValue;
  return map;
}

std::string currentDirectory() {
  char* dir = g_get_current_dir();
  std::string path(dir);
  g_free(dir);
  return path;
}

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath resolves symbolic links, so the result matches what pwd -P prints. When resolution
  // fails the path is returned unchanged.
  return ::realpath(path.c_str(), resolved) ? resolved : path;
}

// Waits for something that no event of the main loop announces (a file the
// program writes, its end), looking again every 20 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  // A 20 ms timeout source that does nothing keeps the main loop waking, so spinUntil checks the
  // condition again even when no other event arrives.
  guint ticker = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = testing::spinUntil(condition, limit);
  g_source_remove(ticker);
  return held;
}

// ------------------------------------------------------------- waiting mode

TEST(RunCommand, AnswersWithBothTrimmedOutputsAndTheExitValue) {
  // Both outputs are trimmed of white space at both ends, while NUL bytes and inner blanks stay. A
  // program ended by a signal reports the negated signal number, so kill -TERM gives -SIGTERM.
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    Json expected;
  } cases[] = {
      {"silent", "exit 0", outputs("", "", 0)},
      {"hello", "echo hello", outputs("hello", "", 0)},
      {"fails", "echo '  it went wrong  ' >&2; exit 3", outputs("", "it went wrong", 3)},
      {"highest", "exit 255", outputs("", "", 255)},
      {"both", "echo out; echo err >&2; echo more out", outputs("out\nmore out", "err", 0)},
      // A byte-order mark, tabs, an em space, CR LF and a line separator go;
      // white space inside stays.
      {"white", R"(printf '\357\273\277 \t\342\200\203 hi  there \342\200\250\r\n')", outputs("hi  there", "", 0)},
      {"nul", R"(printf 'a\000b')", outputs(std::string("a\0b", 3), "", 0)},
      {"unicode", "printf 'caf\\303\\251 \\360\\237\\230\\200\\n'", outputs("café 😀", "", 0)},
      {"terminated", "echo before; kill -TERM $$", outputs("before", "", -SIGTERM)},
      {"killed", "kill -KILL $$", outputs("", "", -SIGKILL)},
      // Standard input is closed at once: a read sees end-of-file.
      {"reads", "if read line; then echo 'got a line'; else echo eof; fi; cat", outputs("eof", "", 0)},
  };
  for (const auto& c : cases) {
    auto outcome = run(writeProgram(dir, c.name, c.body));
    EXPECT_TRUE(outcome.completed) << c.name << ": " << outcome.failure;
    EXPECT_EQ(outcome.resultMap, c.expected) << c.name;
    // The waiting mode's map never carries a "result" member.
    EXPECT_EQ(outcome.resultMap.dump().find("\"result\""), std::string::npos);
  }
}

TEST(RunCommand, CollectsLargeOutputsOnBothStreamsWhole) {
  TempDir dir;
  // Each stream far beyond a pipe's buffer, the error output first: a runner
  // that drained only the output would never see the program end.
  auto outcome = run(writeProgram(dir, "chatty",
                                  "seq 0 29999 | sed 's/^/err line /' >&2; seq 0 29999 | sed 's/^/out line /'"));
  ASSERT_TRUE(outcome.completed) << outcome.failure;
  // Each stream has 30000 lines but only 29999 line breaks, because the final break is trimmed
  // away.
  std::string out = outcome.resultMap["cmdOut"], err = outcome.resultMap["cmdErr"];
  EXPECT_EQ(out.rfind("out line 0\n", 0), 0u);
  EXPECT_EQ(err.rfind("err line 0\n", 0), 0u);
  EXPECT_EQ(out.substr(out.size() - 15), "\nout line 29999");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 29999);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 29999);
}

TEST(RunCommand, OutputThatIsNotUtf8FailsTheCommand) {
  TempDir dir;
  const char* bodies[] = {
      R"(printf '\377')",                 // never valid
      R"(echo fine; printf '\300\257')",  // an overlong "/"
      R"(printf '\355\240\200')",         // an encoded surrogate
      R"(printf 'cut \342\202')",         // a sequence cut short
      R"(echo fine; printf '\377' >&2)",  // the error output alike
  };
  // Invalid UTF-8 on either stream turns the whole command into a failure mentioning "not valid
  // UTF-8", rather than a result.
  for (const char* body : bodies) {
    auto outcome = run(writeProgram(dir, "garbled", body));
    EXPECT_FALSE(outcome.completed) << body << " gave " << outcome.resultMap.dump();
    EXPECT_NE(outcome.failure.find("not valid UTF-8"), std::string::npos) << outcome.failure;
  }
}

// ------------------------------------------------------- the program's name

TEST(RunCommand, TheCommandIsOneProgramNameNeverSplit) {
  TempDir dir;
  // "ls -l" is looked up as one program name that includes the blank, so nothing is found.
  EXPECT_FALSE(run("ls -l").completed);
  auto ls = run("ls", dir.path().string());
  EXPECT_TRUE(ls.completed) << ls.failure;
  EXPECT_EQ(ls.resultMap["exitValue"], 0);

  // A name with a blank names that program: by a relative path against the
  // working directory, and as a bare name through PATH.
  writeProgram(dir, "my tool", "echo \"ran with $# arguments\"");
  EXPECT_EQ(run("./my tool", dir.path().string()).resultMap, outputs("ran with 0 arguments", "", 0));
  // ScopedEnv puts the temporary folder first on PATH for the rest of this test.
  testing::ScopedEnv path("PATH", dir.path().string() + ":" + g_getenv("PATH"));
  EXPECT_EQ(run("my tool").resultMap, outputs("ran with 0 arguments", "", 0));
  // Nothing reaches a shell.
  EXPECT_FALSE(run("my tool; touch " + (dir / "injected")).completed);
  EXPECT_FALSE(testing::entryExists(dir / "injected"));
}

TEST(RunCommand, ProgramsThatCannotStartFailTheCommand) {
  TempDir dir;
  writeProgram(dir, "not-executable", "exit 0", 0644);  // without any x bit even root cannot run it
  ::mkdir((dir / "folder").c_str(), 0755);
  // Each name fails in both waiting and detached mode: a missing file, an unknown bare name, a
  // file without an x bit, a folder, an empty name, and a five-byte name with an embedded NUL.
  for (const std::string& command : {dir / "missing", std::string("no-such-program-here"), dir / "not-executable",
                                     dir / "folder", std::string(), std::string("ls\0-l", 5)}) {
    auto outcome = run(command);
    EXPECT_FALSE(outcome.completed) << command;
    EXPECT_FALSE(outcome.failure.empty());
    EXPECT_FALSE(run(command, std::nullopt, false).completed) << command << " (detached)";
  }
}

// ------------------------------------------------------ working directory

TEST(RunCommand, RunsInTheGivenWorkingDirectoryOrTheClientsOwn) {
  TempDir dir;
  std::string pwd = writeProgram(dir, "where", "pwd -P");
  EXPECT_EQ(run(pwd, dir.path().string()).resultMap["cmdOut"], realPath(dir.path().string()));
  // Without a working directory the program runs in the test process's current directory, and an
  // explicit nullopt behaves the same way.
  EXPECT_EQ(run(pwd).resultMap["cmdOut"], realPath(currentDirectory()));
  EXPECT_EQ(run(pwd, std::nullopt).resultMap["cmdOut"], realPath(currentDirectory()));
}

TEST(RunCommand, AMissingWorkingDirectoryFailsInsteadOfRunningElsewhere) {
  TempDir dir;
  std::string marker = dir / "ran";
  std::string program = writeProgram(dir, "marks", "touch '" + marker + "'");
  testing::writeText(dir / "plain-file", "");
  // A missing folder, a plain file and an empty string each fail in both modes, so the program
  // never starts somewhere else.
  for (const std::string& cwd : {dir / "missing", dir / "plain-file", std::string()}) {
    for (bool wait : {true, false}) {
      auto outcome = run(program, cwd, wait);
      EXPECT_FALSE(outcome.completed) << "'" << cwd << "' wait " << wait;
      EXPECT_FALSE(outcome.failure.empty());
    }
  }
  // Gives any detached start time to create the marker before the check that it does not exist.
  testing::spinFor(200ms);
  EXPECT_FALSE(testing::entryExists(marker));
}

// ------------------------------------------------------------ concurrency

TEST(RunCommand, AWaitingProgramDoesNotHoldUpOthers) {
  TempDir dir;
  std::string release = dir / "release";
  // The slow program polls for the release file every 50 ms, so it keeps running until the test
  // creates that file.
  std::string slow = writeProgram(dir, "slow", "while [ ! -e '" + release + "' ]; do sleep 0.05; done; echo slow");
  std::optional<CommandOutcome> slowOutcome;
  runCommand(slow, std::nullopt, true, Reply("runCommand", [&](CommandOutcome o) { slowOutcome = std::move(o); }));
  // The quick program finishes while the slow one is still waiting, so one waiting command does
  // not block another.
  EXPECT_EQ(run(writeProgram(dir, "quick", "echo quick")).resultMap["cmdOut"], "quick");
  EXPECT_FALSE(slowOutcome.has_value());
  testing::writeText(release, "");
  ASSERT_TRUE(eventually([&] { return slowOutcome.has_value(); }, 20s));
  EXPECT_EQ(slowOutcome->resultMap["cmdOut"], "slow");
}

// ---------------------------------------------------------- detached mode

bool processExists(pid_t pid) {
  std::string stat;
  try {
    // Reads /proc/<pid>/stat; an entry that cannot be read counts as a process that is gone.
    stat = testing::readText("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::exception&) {
    return false;
  }
  // A zombie still has an entry; it counts as gone only once reaped.
  return !stat.empty();
}

std::string linkTarget(const std::string& path) {
  char target[PATH_MAX];
  // readlink does not add a terminating NUL, so exactly n bytes form the string, and a failure
  // gives "".
  ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

TEST(RunCommand, DetachedAnswersAtOnceAndLeavesTheProgramRunningOnItsOwn) {
  TempDir dir;
  std::string pidFile = dir / "pid";
  // The pid is written to pid.tmp and then moved, so the pid file only appears once it is
  // complete. exec keeps the same pid for the sleep that follows.
  std::string program = writeProgram(dir, "daemonish",
                                     "pwd -P > where; echo $$ > pid.tmp; mv pid.tmp pid; echo noise; echo noise >&2; "
                                     "exec sleep 30");
  auto outcome = run(program, dir.path().string(), false);
  ASSERT_TRUE(outcome.completed) << outcome.failure;
  // Detached mode answers {"result":null} without waiting for the program to end.
  EXPECT_EQ(outcome.resultMap, Json({{"result", nullptr}}));

  ASSERT_TRUE(eventually([&] { return testing::entryExists(pidFile); }));
  pid_t pid = std::stoi(testing::readText(pidFile));
  EXPECT_TRUE(processExists(pid));
  // getsid returning the pid itself means the program leads its own session, which differs from
  // the test's session.
  EXPECT_EQ(::getsid(pid), pid) << "the program has no session of its own";
  EXPECT_NE(::getsid(pid), ::getsid(0));
  // Standard input, output and error all point at /dev/null, so the noise lines go nowhere.
  for (int fd : {0, 1, 2})
    EXPECT_EQ(linkTarget("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)), "/dev/null") << fd;
  EXPECT_EQ(testing::readText(dir / "where"), realPath(dir.path().string()) + "\n");

  // Once it ends it is reaped: no zombie stays behind.
  ::kill(pid, SIGKILL);
  // After SIGKILL the /proc entry must disappear, which happens only once the child has been
  // reaped.
  EXPECT_TRUE(eventually([&] { return !processExists(pid); })) << "process " << pid << " lingers";
}

// ------------------------------------------------------- through the bridge

TEST(RunCommand, StartFailuresReachThePageAsTheBridgesError) {
  std::optional<std::string> script;
  // A start failure comes back through the bridge as its error, naming "ls -l" and addressed to id
  // r1.
  bridge::execute(R"({"command":"runCommand","id":"r1","arguments":["ls -l"]})",
                  [&](std::string s) { script = std::move(s); });
  ASSERT_TRUE(testing::spinUntil([&] { return script.has_value(); }));
  EXPECT_EQ(script->rfind(R"(window.flutterCallback('runCommand', {"error":")", 0), 0u) << *script;
  EXPECT_NE(script->find("ls -l"), std::string::npos) << *script;
  EXPECT_NE(script->find("}, 'r1');"), std::string::npos) << *script;
}

}  // namespace
}  // namespace vandrel::command_runner
