#include "services/native/files.h"

// Not built yet: answers as an unknown command.
namespace vandrel::files {
namespace { void notBuilt(Reply& r) { r.fail("Unsupported operation: Unknown command: " + r.command()); } }
void readFile(std::string, Reply reply) { notBuilt(reply); }
void writeFile(std::string, std::string, std::optional<std::string>, bool, Reply reply) { notBuilt(reply); }
void deleteFile(std::string, Reply reply) { notBuilt(reply); }
void fileExists(std::string, Reply reply) { notBuilt(reply); }
void makeDir(std::string, Reply reply) { notBuilt(reply); }
void moveFile(std::string, std::string, Reply reply) { notBuilt(reply); }
void copyFile(std::string, std::string, Reply reply) { notBuilt(reply); }
}
namespace vandrel::files { std::string clientPath(std::string_view path) { return std::string(path); } }
