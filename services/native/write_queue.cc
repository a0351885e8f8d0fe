/*
 * Runs the file writes posted to the process-wide serial queue. runWriteStep decodes Base64
 * content in place and refuses an append to an existing file of a protected office format. It then
 * opens, fully writes and closes the file, turning any exception into a failure text instead of
 * letting it escape.
 */
#include "services/native/write_queue.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base64.h"
#include "services/native/file_system.h"

namespace vandrel::files {
namespace {

// Office formats whose files an append would corrupt: the page is told to use
// the desktop application instead.
constexpr std::array<std::string_view, 4> kAppendProtected = {"xls", "xlsx", "docx", "pdf"};

bool isAppendProtected(const std::string& extension) {
  return std::find(kAppendProtected.begin(), kAppendProtected.end(), extension) != kAppendProtected.end();
}

// Something other than a directory stands at the path, links followed.
bool nonDirectoryExists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    // Each call writes at most 1 GiB. A partial write only shortens the remaining bytes, and an
    // interrupted call is retried.
    ssize_t written = ::write(fd, bytes.data(), std::min<size_t>(bytes.size(), 1 << 30));
    if (written < 0) {
      if (errno == EINTR) continue;
      throw FileFailure("Cannot write to file", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

void writeFileBytes(const std::string& path, std::string_view bytes, bool append) {
  // An append adds at the file's end, and otherwise the file is emptied first. A missing file is
  // created either way.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  UniqueFd fd(::open(path.c_str(), flags, 0666));
  if (!fd) throw FileFailure("Cannot open file", path, errno);
  writeAll(fd.get(), bytes, path);
  if (int error = fd.close()) throw FileFailure("Cannot close file", path, error);
}

}  // namespace

std::string appendExtension(const std::string& path) {
  // The last dot in the whole path counts, so "Report.XLSX" gives "xlsx". The lower-casing touches
  // ASCII letters only.
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "";
  std::string extension = path.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

WriteOutcome runWriteStep(const std::string& path, WriteContent& content, bool append) {
  try {
    if (content.isBase64) {
      content.data = base64Decode(content.data);
      content.isBase64 = false;
    }
    if (append) {
      std::string extension = appendExtension(path);
      // Only an existing non-directory file is refused, so an append that creates a new xlsx file
      // goes ahead.
      if (isAppendProtected(extension) && nonDirectoryExists(path))
        return {Json{{"error", "APPEND to an existing " + extension + " file is supported only in the desktop client"}},
                {}};
    }
    writeFileBytes(path, content.data, append);
    return {Json{{"result", nullptr}}, {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

async::SerialQueue& writeQueue() {
  // Lives as long as the process: writes still queued at exit are not joined.
  static auto* queue = new async::SerialQueue();
  return *queue;
}

}  // namespace vandrel::files
