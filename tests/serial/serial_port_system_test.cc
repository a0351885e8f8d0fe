// writeToComPort with the system's libserialport, found on the library search
// path (LIBSERIALPORT_PATH unset) by the process's default plug-in: the cases
// that need no working serial device.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "services/native/serial_port.h"
#include "support/main_loop.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;

Json writeResult(const std::string& port) {
  CommandOutcome outcome = testing::awaitCommand(
      [&](Reply r) { serial_port::writeToComPort(port, 9600, "QUJD", std::move(r)); });
  EXPECT_TRUE(outcome.completed) << outcome.failure;
  return outcome.resultMap.value("result", Json("<no result>"));
}

class SystemSerialLibrary : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("LIBSERIALPORT_PATH"); }
};

TEST_F(SystemSerialLibrary, ADeviceThatDoesNotExistCannotBeOpened) {
  const std::string port = "/dev/ttyVandrelNoSuchDevice";
  Json result = writeResult(port);
  ASSERT_TRUE(result.is_string()) << result;
  // The library either finds no port, or its look-up reports the missing file.
  const std::string text = result.get<std::string>();
  EXPECT_TRUE(text == "Failed to open port " + port ||
              text.starts_with("Error writing to COM port: serial port error in sp_get_port_by_name: "))
      << text;
}

TEST_F(SystemSerialLibrary, ARegularFileIsNotASerialPort) {
  char pattern[] = "/tmp/vandrel-serial-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path file = fs::path(pattern) / "not-a-device";
  std::ofstream(file) << "data\n";
  EXPECT_EQ(writeResult(file.string()), "Failed to open port " + file.string());
  // Nothing was written to the file.
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "data\n");
  fs::remove_all(pattern);
}

// A serial device on this machine that an unprivileged user may not open.
std::string deviceClosedToOthers() {
  for (const char* name : {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyACM0"}) {
    struct stat info {};
    if (::stat(name, &info) == 0 && S_ISCHR(info.st_mode) && (info.st_mode & S_IRWXO) == 0) return name;
  }
  return {};
}

TEST_F(SystemSerialLibrary, ADeviceWithoutPermissionCannotBeOpened) {
  // Root may open anything, so the command runs in the headless runner as
  // the unprivileged user nobody.
  std::string device = deviceClosedToOthers();
  if (device.empty()) GTEST_SKIP() << "no serial device closed to other users on this machine";
  std::string envelope =
      R"({"command":"writeToComPort","id":1,"arguments":[")" + device + R"(",9600,"QUJD"]})";
  std::string command = "printf '%s\\n' '" + envelope +
                        "' | env -u LIBSERIALPORT_PATH setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                        VANDREL_BRIDGE;
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
  EXPECT_EQ(pclose(child), 0);
  EXPECT_EQ(output, "window.flutterCallback('writeToComPort', {\"result\":\"Failed to open port " + device +
                        "\"}, '1');\n");
}

}  // namespace
}  // namespace vandrel
