#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/native/reply.h"

// The file commands. Each catches its own failures and answers with the
// result maps the page protocol fixes for it.
namespace vandrel::files {

void readFile(std::string path, Reply reply);
void writeFile(std::string sourceUrl, std::string destination, std::optional<std::string> contentBase64,
               bool append, Reply reply);
void deleteFile(std::string path, Reply reply);
void fileExists(std::string path, Reply reply);
void makeDir(std::string path, Reply reply);
void moveFile(std::string source, std::string destination, Reply reply);
void copyFile(std::string source, std::string destination, Reply reply);

// Where writeFile puts a destination: relative paths go below $HOME/Downloads.
std::string clientPath(std::string_view path);

}  // namespace vandrel::files
