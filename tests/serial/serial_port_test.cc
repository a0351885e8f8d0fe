// writeToComPort against the stand-in library (fake_serialport.c), loaded
// through LIBSERIALPORT_PATH like the real one. Each test registers a fresh
// serial-port plug-in, so each loads the library anew.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/async.h"
#include "platform/base64.h"
#include "platform/plugin_registry.h"
#include "platform/serial_library.h"
#include "services/native/serial_port.h"
#include "support/main_loop.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using testing::awaitCommand;

// Every case and its expected call log use this port name, so log lines read like "sp_open
// /dev/ttyFAKE0 3".
const std::string kPort = "/dev/ttyFAKE0";

// Each test gets its own temporary directory, holding the script file that the loaded library is
// pointed at and the call log it is pointed to write.
class SerialPortWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so afterwards pattern holds the created path; the
    // ASSERT ends the test if no directory could be made.
    char pattern[] = "/tmp/vandrel-serial-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // All three variables are set before the plug-in is registered and before any command runs, so
    // the first command's load already finds them.
    setenv("FAKE_SERIALPORT_SCRIPT", (dir_ / "script").c_str(), 1);
    setenv("FAKE_SERIALPORT_LOG", (dir_ / "calls").c_str(), 1);
    setenv("LIBSERIALPORT_PATH", FAKE_SERIALPORT_LIBRARY, 1);
    // Tests that change LIBSERIALPORT_PATH later either register a new plug-in again, as the
    // directory test does, or depend on a failed load being retried by the next command.
    PluginRegistry::global().add("serial_port", makeSerialPortPlugin());
  }

  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ignored);
  }

  // Overwrites the script on each call; an empty rule string gives the run in which every library
  // call succeeds, which is what the table's expected results show for cases with "".
  void script(const std::string& rules) { std::ofstream(dir_ / "script") << rules; }

  // Returns the CommandOutcome that writeToComPort hands back through the Reply, so callers can
  // check the answer directly.
  CommandOutcome write(const std::string& port, int64_t baud, const std::string& base64) {
    return awaitCommand([&](Reply r) { serial_port::writeToComPort(port, baud, base64, std::move(r)); });
  }

  // A log that was never written cannot be opened, so the loop reads nothing and the result is
  // empty; tests use an empty result to show that no library function ran.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream log(dir_ / "calls");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
};

// Expects a completed command whose map is exactly {"result": value}; if "result" is missing it
// returns "<no result>", so the later comparison fails instead of throwing.
Json resultOf(const CommandOutcome& outcome) {
  EXPECT_TRUE(outcome.completed) << outcome.failure;
  EXPECT_TRUE(outcome.resultMap.is_object() && outcome.resultMap.size() == 1 && outcome.resultMap.contains("result"))
      << outcome.resultMap.dump();
  return outcome.resultMap.value("result", Json("<no result>"));
}

struct Case {
  const char* name;
  std::string script;
  int64_t baud;
  std::string data;  // Base64
  Json result;       // the expected "result"
  // The exact sequence of library calls with their arguments, compared line for line against the
  // log.
  std::vector<std::string> calls;
};

// Five bytes including a NUL and 0xff; the explicit length keeps the leading NUL that a C string
// would cut off, and the split literal stops \xff from absorbing the following A. A full write
// logs them as 00ff410a7f.
const std::string kBytesBase64 = base64Encode(std::string("\x00\xff" "A\n\x7f", 5));

// The five calls of a successful look-up, open and configure; the baud rate appears twice, once in
// sp_set_config_baudrate and once in sp_set_config.
std::vector<std::string> opened(const std::string& baud) {
  return {"sp_get_port_by_name " + kPort, "sp_open " + kPort + " 3", "sp_new_config",
          "sp_set_config_baudrate " + baud, "sp_set_config " + kPort + " " + baud};
}

// Takes a by value so that it can append b to it and return it; this lets expected logs be written
// as opened(...) + extra + kReleased.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The release order (close, free config, free port) that is expected on every path that got past
// both the open and the new config.
const std::vector<std::string> kReleased = {"sp_close " + kPort, "sp_free_config", "sp_free_port " + kPort};
// The three calls that fetch and free a failing call's code and message; they appear only when a
// call fails with a nonzero code.
const std::vector<std::string> kErrorRead = {"sp_last_error_code", "sp_last_error_message", "sp_free_error_message"};

// Each script line names a library function and what it returns; for example, "sp_get_port_by_name
// -2 2 No such file or directory" makes the look-up fail with code 2, and that message and code
// both appear in the expected answer.
std::vector<Case> cases() {
  // With code 0 ("-1 0") only sp_last_error_code is logged and no message is read. A failed
  // set_config then carries on to the write, a failed look-up gives "Failed to open port", and a
  // failed write counts as a short write. "accept 2" makes the write take two bytes, logged as
  // 00ff.
  return {
      {"writes_the_decoded_bytes_exactly_at_the_baud_rate", "", 115200, kBytesBase64, nullptr,
       opened("115200") + std::vector<std::string>{"sp_nonblocking_write " + kPort + " 00ff410a7f"} + kReleased},
      {"empty_data_opens_and_configures_and_writes_nothing", "", 9600, "", nullptr, opened("9600") + kReleased},
      {"invalid_base64_is_found_after_configuring_and_nothing_is_written", "", 9600, "@@@@",
       "Error writing to COM port: " + std::string(), opened("9600") + kReleased},
      {"an_open_that_fails_answers_failed_to_open_and_frees_the_port", "sp_open -2 13 Permission denied", 9600,
       kBytesBase64, "Failed to open port " + kPort,
       {"sp_get_port_by_name " + kPort, "sp_open " + kPort + " 3", "sp_free_port " + kPort}},
      {"a_look_up_that_fails_with_a_code_answers_its_message_and_code",
       "sp_get_port_by_name -2 2 No such file or directory", 9600, kBytesBase64,
       "Error writing to COM port: serial port error in sp_get_port_by_name: No such file or directory (error code 2)",
       std::vector<std::string>{"sp_get_port_by_name " + kPort} + kErrorRead},
      {"a_look_up_that_fails_without_a_code_gives_no_port_to_open", "sp_get_port_by_name -1 0", 9600, kBytesBase64,
       "Failed to open port " + kPort, {"sp_get_port_by_name " + kPort, "sp_last_error_code"}},
      {"a_new_config_that_fails_with_a_code_releases_the_port", "sp_new_config -3 12 Cannot allocate memory", 9600,
       kBytesBase64,
       "Error writing to COM port: serial port error in sp_new_config: Cannot allocate memory (error code 12)",
       std::vector<std::string>{"sp_get_port_by_name " + kPort, "sp_open " + kPort + " 3", "sp_new_config"} +
           kErrorRead + std::vector<std::string>{"sp_close " + kPort, "sp_free_port " + kPort}},
      {"a_refused_baud_rate_answers_the_library_error_and_writes_nothing", "sp_set_config -2 22 Invalid argument",
       12345, kBytesBase64,
       "Error writing to COM port: serial port error in sp_set_config: Invalid argument (error code 22)",
       opened("12345") + kErrorRead + kReleased},
      {"setting_the_baud_rate_fails_with_a_code", "sp_set_config_baudrate -2 22 Invalid argument", 9600, kBytesBase64,
       "Error writing to COM port: serial port error in sp_set_config_baudrate: Invalid argument (error code 22)",
       std::vector<std::string>{"sp_get_port_by_name " + kPort, "sp_open " + kPort + " 3", "sp_new_config",
                                "sp_set_config_baudrate 9600"} +
           kErrorRead + kReleased},
      {"a_negative_return_with_error_code_zero_goes_on", "sp_set_config -1 0", 9600, kBytesBase64, nullptr,
       opened("9600") +
           std::vector<std::string>{"sp_last_error_code", "sp_nonblocking_write " + kPort + " 00ff410a7f"} +
           kReleased},
      {"a_partial_write_answers_failed_to_write_all_bytes", "sp_nonblocking_write accept 2", 9600, kBytesBase64,
       "Failed to write all bytes to port",
       opened("9600") + std::vector<std::string>{"sp_nonblocking_write " + kPort + " 00ff"} + kReleased},
      {"a_write_that_fails_with_a_code_answers_its_message",
       "sp_nonblocking_write -2 11 Resource temporarily unavailable", 9600, kBytesBase64,
       "Error writing to COM port: serial port error in sp_nonblocking_write: Resource temporarily unavailable "
       "(error code 11)",
       opened("9600") + std::vector<std::string>{"sp_nonblocking_write " + kPort + " 00ff410a7f"} + kErrorRead +
           kReleased},
      {"a_negative_write_count_with_code_zero_is_a_short_write", "sp_nonblocking_write -1 0", 9600, kBytesBase64,
       "Failed to write all bytes to port",
       opened("9600") +
           std::vector<std::string>{"sp_nonblocking_write " + kPort + " 00ff410a7f", "sp_last_error_code"} +
           kReleased},
      {"a_baud_rate_beyond_the_library_range_is_refused_without_truncation", "", int64_t(1) << 40, kBytesBase64,
       "Error writing to COM port: the baud rate 1099511627776 is out of range",
       {"sp_get_port_by_name " + kPort, "sp_open " + kPort + " 3", "sp_new_config", "sp_close " + kPort,
        "sp_free_config", "sp_free_port " + kPort}},
  };
}

// All cases run in one test against one registered plug-in, so only the script and the log are
// reset between them.
TEST_F(SerialPortWriter, AnswersEachOutcomeAndReleasesThePortOnEveryPath) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Without this, one case's calls would remain in the log and show up in the next case's
    // comparison.
    fs::remove(dir_ / "calls");
    script(c.script);
    Json result = resultOf(write(kPort, c.baud, c.data));
    // The table marks the invalid Base64 case by an expected string equal to the bare prefix,
    // because the decoder's wording is not fixed.
    if (c.result.is_string() && c.result.get<std::string>() == "Error writing to COM port: ") {
      // The decoder's own description follows the prefix.
      ASSERT_TRUE(result.is_string());
      EXPECT_TRUE(result.get<std::string>().starts_with("Error writing to COM port: ")) << result;
      // Being longer than the prefix shows that some description actually follows it.
      EXPECT_GT(result.get<std::string>().size(), c.result.get<std::string>().size()) << result;
    } else {
      EXPECT_EQ(result, c.result);
    }
    // The whole log is compared in order, so a missing release, an extra write or a changed
    // argument all fail the case.
    EXPECT_EQ(calls(), c.calls);
  }
}

TEST_F(SerialPortWriter, CommandsPostedBackToBackRunOneAfterTheOtherInOrder) {
  // The first port's write is slow; the second command must still wait for
  // the first to close and free its port, and answer after it.
  script("delay /dev/ttyA 300\n");
  // Records the order in which the answers arrive.
  std::vector<std::string> answered;
  bool loopRan = false;
  for (std::string port : {"/dev/ttyA", "/dev/ttyB"})
    serial_port::writeToComPort(port, 9600, kBytesBase64, Reply("writeToComPort", [&answered, port](CommandOutcome o) {
                                  EXPECT_EQ(o.resultMap, Json({{"result", nullptr}}));
                                  answered.push_back(port);
                                }));
  // The main loop stays free while the slow device is written.
  async::postToMain([&] { loopRan = loopRan || answered.empty(); });
  // The ASSERT ends the test if both answers never arrive.
  ASSERT_TRUE(testing::spinUntil([&] { return answered.size() == 2; }));
  // loopRan can only become true if the posted task ran while answered was still empty, that is,
  // during the 300 delay on /dev/ttyA.
  EXPECT_TRUE(loopRan);
  EXPECT_EQ(answered, (std::vector<std::string>{"/dev/ttyA", "/dev/ttyB"}));

  std::vector<std::string> log = calls();
  // Returns log.size() when a line is missing.
  auto index = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
  // The free of /dev/ttyA's port comes before the look-up of /dev/ttyB, so the second command did
  // not start until the first had fully released its port.
  EXPECT_LT(index("sp_free_port /dev/ttyA"), index("sp_get_port_by_name /dev/ttyB"));
  EXPECT_LT(index("sp_get_port_by_name /dev/ttyB"), static_cast<long>(log.size()));
}

// The plug-in is not registered again between the two commands, so the second success shows that
// the failed load was not remembered.
TEST_F(SerialPortWriter, AFailedLoadIsTriedAgainByTheNextCommand) {
  std::ofstream(dir_ / "not-a-library.so") << "plain text, not a shared object\n";
  setenv("LIBSERIALPORT_PATH", (dir_ / "not-a-library.so").c_str(), 1);
  Json first = resultOf(write(kPort, 9600, kBytesBase64));
  ASSERT_TRUE(first.is_string());
  EXPECT_TRUE(first.get<std::string>().starts_with(
      "Error writing to COM port: cannot load the serial port library: " + (dir_ / "not-a-library.so").string()))
      << first;
  // An empty log shows that no library function ran after the load failed.
  EXPECT_TRUE(calls().empty());

  setenv("LIBSERIALPORT_PATH", FAKE_SERIALPORT_LIBRARY, 1);
  // Only the environment variable is restored here, and the same plug-in now loads the library.
  EXPECT_EQ(resultOf(write(kPort, 9600, kBytesBase64)), Json(nullptr));
  EXPECT_FALSE(calls().empty());
}

TEST_F(SerialPortWriter, APathThatNamesNothingIsALoadFailure) {
  setenv("LIBSERIALPORT_PATH", (dir_ / "missing").c_str(), 1);
  EXPECT_EQ(resultOf(write(kPort, 9600, kBytesBase64)),
            "Error writing to COM port: cannot load the serial port library: LIBSERIALPORT_PATH names nothing that "
            "exists: " + (dir_ / "missing").string());
}

// Each name gets its own directory, so only one of the two files can be found there.
TEST_F(SerialPortWriter, ADirectoryIsSearchedForTheLibraryThenItsVersionedName) {
  for (const char* fileName : {"libserialport.so", "libserialport.so.0"}) {
    SCOPED_TRACE(fileName);
    fs::path libDir = dir_ / (std::string("lib-") + fileName);
    fs::create_directory(libDir);
    // A symbolic link to the library is enough for the directory search to find the file under the
    // given name.
    fs::create_symlink(FAKE_SERIALPORT_LIBRARY, libDir / fileName);
    setenv("LIBSERIALPORT_PATH", libDir.c_str(), 1);
    // Registered again after the path changes, so this iteration's directory is the one that gets
    // loaded.
    PluginRegistry::global().add("serial_port", makeSerialPortPlugin());
    fs::remove(dir_ / "calls");
    EXPECT_EQ(resultOf(write(kPort, 9600, kBytesBase64)), Json(nullptr));
    EXPECT_FALSE(calls().empty());
  }
}

TEST_F(SerialPortWriter, ALibraryThatLacksAFunctionIsRefusedBeforeAnyPortIsTouched) {
  setenv("LIBSERIALPORT_PATH", FAKE_SERIALPORT_INCOMPLETE_LIBRARY, 1);
  Json result = resultOf(write(kPort, 9600, kBytesBase64));
  EXPECT_TRUE(result.is_string() && result.get<std::string>().starts_with(
                                        "Error writing to COM port: the serial port library has no function "
                                        "sp_free_config"))
      << result;
  // The check for missing functions happens before any function is called, because nothing was
  // logged.
  EXPECT_TRUE(calls().empty());
}

TEST_F(SerialPortWriter, WithNoPluginRegisteredTheProcessDefaultIsUsed) {
  // Registering nullptr leaves the command to the process default, which here still loads the
  // library named by LIBSERIALPORT_PATH and logs the look-up first.
  PluginRegistry::global().add("serial_port", nullptr);
  EXPECT_EQ(resultOf(write(kPort, 9600, kBytesBase64)), Json(nullptr));
  EXPECT_EQ(calls().front(), "sp_get_port_by_name " + kPort);
}

}  // namespace
}  // namespace vandrel
