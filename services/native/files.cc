#include "services/native/files.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <type_traits>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/async.h"
#include "platform/base64.h"
#include "services/native/download.h"
#include "services/native/file_system.h"
#include "services/native/write_queue.h"

namespace vandrel::files {
namespace {

// ---- Blocking file work, run on worker threads. Each throws FileFailure. ----

std::string readWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw FileFailure("Cannot open file", path, errno);
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) throw FileFailure("Cannot read file", path, errno);
  // The size is a hint: the file may grow or shrink while it is read, and
  // files such as those under /proc report no size at all.
  std::string bytes(S_ISREG(status.st_mode) ? static_cast<size_t>(status.st_size) : 0, '\0');
  size_t used = 0;
  char spill[64 * 1024];
  for (;;) {
    bool roomLeft = used < bytes.size();
    char* target = roomLeft ? bytes.data() + used : spill;
    size_t room = roomLeft ? bytes.size() - used : sizeof spill;
    ssize_t got = ::read(fd.get(), target, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileFailure("Cannot read file", path, errno);
    }
    if (got == 0) break;
    if (roomLeft) {
      used += static_cast<size_t>(got);
    } else {
      bytes.append(spill, static_cast<size_t>(got));
      used = bytes.size();
    }
  }
  bytes.resize(used);
  return bytes;
}

// Removes the listed `entry` of the open directory `parentFd`, with
// everything below it when it is a directory. Never follows a link: a link is
// removed itself and its target is left alone. `path` names the entry in
// failure texts. Stops at the first failure; what was removed stays removed.
void removeEntry(int parentFd, const dirent& entry, const std::string& path);

void removeDirectoryContent(UniqueFd dirFd, const std::string& path) {
  DirListing listing = openListing(std::move(dirFd), "Cannot list directory", path);
  forEachEntry(listing.get(), "Cannot list directory", path, [&](const dirent& entry) {
    removeEntry(::dirfd(listing.get()), entry, path + "/" + entry.d_name);
  });
}

void removeEntry(int parentFd, const dirent& entry, const std::string& path) {
  if (!listedAsDirectory(parentFd, entry)) {
    if (::unlinkat(parentFd, entry.d_name, 0) != 0) throw FileFailure("Cannot delete file", path, errno);
    return;
  }
  UniqueFd dirFd(::openat(parentFd, entry.d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd) throw FileFailure("Cannot open directory", path, errno);
  removeDirectoryContent(std::move(dirFd), path);
  if (::unlinkat(parentFd, entry.d_name, AT_REMOVEDIR) != 0)
    throw FileFailure("Cannot delete directory", path, errno);
}

void removeTree(const std::string& path) {
  if (::rmdir(path.c_str()) == 0) return;
  if (errno != ENOTEMPTY && errno != EEXIST) throw FileFailure("Cannot delete directory", path, errno);
  UniqueFd dirFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd) throw FileFailure("Cannot open directory", path, errno);
  removeDirectoryContent(std::move(dirFd), path);
  if (::rmdir(path.c_str()) != 0) throw FileFailure("Cannot delete directory", path, errno);
}

bool isDirectory(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The path without its trailing "/"s and last component; "" when it has
// only one component (relative to the working directory) and "/" for the root.
std::string parentOf(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return "";
  size_t parentEnd = path.find_last_not_of('/', slash);
  return parentEnd == std::string::npos ? "/" : path.substr(0, parentEnd + 1);
}

std::string withoutTrailingSlashes(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? path : "/";
  return path.substr(0, end + 1);
}

// mkdir -p: creates the missing directories from the top down. A file on the
// way fails with the path of that file.
void makeDirectories(const std::string& path) {
  if (isDirectory(path)) return;
  std::string parent = parentOf(path);
  if (!parent.empty() && parent != path) makeDirectories(parent);
  if (::mkdir(path.c_str(), 0777) == 0) return;
  int error = errno;
  if (error == EEXIST && isDirectory(path)) return;  // made meanwhile by someone else
  throw FileFailure("Cannot create directory", path, error);
}

void renameFile(const std::string& source, const std::string& destination) {
  // A file command moves files: a directory (or a link to one) is refused,
  // as is a directory standing at the destination (rename reports that).
  if (isDirectory(source))
    throw FileFailure("Cannot rename file to '" + destination + "'", source, EISDIR);
  if (::rename(source.c_str(), destination.c_str()) != 0)
    throw FileFailure("Cannot rename file to '" + destination + "'", source, errno);
}

void copyBytes(int from, int to, const std::string& source, const std::string& destination) {
  const std::string attempted = "Cannot copy file to '" + destination + "'";
  bool kernelCopy = true;
  char buffer[128 * 1024];
  for (;;) {
    ssize_t done;
    if (kernelCopy) {
      done = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (done < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                       errno == EBADF)) {
        kernelCopy = false;  // file systems or kernels that cannot: copy by hand
        continue;
      }
    } else {
      done = ::read(from, buffer, sizeof buffer);
      if (done > 0) {
        std::string_view rest(buffer, static_cast<size_t>(done));
        while (!rest.empty()) {
          ssize_t written = ::write(to, rest.data(), rest.size());
          if (written < 0 && errno == EINTR) continue;
          if (written < 0) throw FileFailure(attempted, source, errno);
          rest.remove_prefix(static_cast<size_t>(written));
        }
      }
    }
    if (done < 0) {
      if (errno == EINTR) continue;
      throw FileFailure(attempted, source, errno);
    }
    if (done == 0) return;
  }
}

std::string temporaryNameBeside(const std::string& destination) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string parent = parentOf(destination);
  std::string prefix = parent.empty() ? "" : parent == "/" ? "/" : parent + "/";
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return prefix + ".vandrel-copy-" + suffix;
}

// Copies into a new file beside the destination and renames it over the
// destination. The destination is thus never left half written, and when it
// is a link to the source, the link is replaced instead of the source being
// truncated under the copy.
void copyFileContent(const std::string& source, const std::string& destination) {
  const std::string attempted = "Cannot copy file to '" + destination + "'";
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from) throw FileFailure(attempted, source, errno);
  struct stat status;
  if (::fstat(from.get(), &status) != 0) throw FileFailure(attempted, source, errno);
  if (S_ISDIR(status.st_mode)) throw FileFailure(attempted, source, EISDIR);
  if (isDirectory(destination)) throw FileFailure(attempted, destination, EISDIR);

  std::string temporary;
  UniqueFd to;
  for (int attempt = 0; !to; ++attempt) {
    temporary = temporaryNameBeside(destination);
    to = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 0777));
    if (!to && (errno != EEXIST || attempt == 16)) throw FileFailure(attempted, destination, errno);
  }
  try {
    copyBytes(from.get(), to.get(), source, destination);
    if (int error = to.close()) throw FileFailure(attempted, destination, error);
    if (::rename(temporary.c_str(), destination.c_str()) != 0) throw FileFailure(attempted, destination, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

// Whether copying `source` onto `destination` would copy a file onto itself:
// asked only when something other than a directory stands at the
// destination. The entries themselves are compared, so a link and its target
// count as different (the copy then replaces the link).
bool sameEntry(const std::string& source, const std::string& destination) {
  struct stat sourceStatus, destinationStatus;
  if (::stat(destination.c_str(), &destinationStatus) != 0 || S_ISDIR(destinationStatus.st_mode)) return false;
  const std::string attempted = "Cannot copy file to '" + destination + "'";
  if (::lstat(source.c_str(), &sourceStatus) != 0) throw FileFailure(attempted, source, errno);
  if (::lstat(destination.c_str(), &destinationStatus) != 0) throw FileFailure(attempted, destination, errno);
  return sourceStatus.st_dev == destinationStatus.st_dev && sourceStatus.st_ino == destinationStatus.st_ino;
}

// ---- Running blocking work and answering on the main loop. ----

// Runs `work` on a worker thread and answers on the main loop: a failure
// becomes `prefix` + its text in the member `failureMember`; a work that
// returns nothing answers {"result": null}, one that returns a map answers it.
template <class Work>
void runFileCommand(Work work, const char* failureMember, std::string prefix, Reply reply) {
  async::inBackground(
      [work = std::move(work), failureMember, prefix = std::move(prefix)]() mutable {
        try {
          if constexpr (std::is_void_v<decltype(work())>) {
            work();
            return Json{{"result", nullptr}};
          } else {
            return Json(work());
          }
        } catch (const std::exception& e) {
          return Json{{failureMember, prefix + e.what()}};
        }
      },
      [reply = std::move(reply)](Json resultMap) mutable { reply.resolve(std::move(resultMap)); });
}

struct Probe {
  bool exists = false;
  bool directory = false;
  int error = 0;  // set when the probe itself failed for another reason than absence
};

// A synchronous status probe, links followed.
Probe probe(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return {true, S_ISDIR(status.st_mode), 0};
  int error = errno;
  return {false, false, meansNothingThere(error) ? 0 : error};
}

}  // namespace

std::string clientPath(std::string_view path) {
  const char* home = std::getenv("HOME");
  if (home && *home && !path.starts_with('/')) return std::string(home) + "/Downloads/" + std::string(path);
  return std::string(path);
}

void readFile(std::string path, Reply reply) {
  runFileCommand(
      [path = std::move(path)] {
        Probe found = probe(path);
        if (found.error) throw FileFailure("Cannot check file", path, found.error);
        if (!found.exists || found.directory) return Json{{"error", "File does not exist"}};
        return Json{{"result", base64Encode(readWholeFile(path))}};
      },
      "error", "Error reading file: ", std::move(reply));
}

void writeFile(std::string sourceUrl, std::string destination, std::optional<std::string> contentBase64,
               bool append, Reply reply) {
  auto answer = [](Reply& reply, WriteOutcome outcome) {
    if (outcome.resultMap)
      reply.resolve(std::move(*outcome.resultMap));
    else
      reply.error("Error writing file: " + outcome.failure);
  };
  if (contentBase64) {
    writeBytes(clientPath(destination), WriteContent{std::move(*contentBase64), true}, append,
               [reply = std::move(reply), answer](WriteOutcome outcome) mutable { answer(reply, std::move(outcome)); });
    return;
  }
  auto shared = std::make_shared<Reply>(std::move(reply));
  download(sourceUrl, [shared, destination = std::move(destination), append, answer](DownloadOutcome got) {
    switch (got.kind) {
      case DownloadOutcome::Kind::Failure:
        shared->error("Error writing file: " + got.failure);
        return;
      case DownloadOutcome::Kind::HttpStatus:
        shared->error("HTTP error: " + std::to_string(got.status));
        return;
      case DownloadOutcome::Kind::Body:
        // The destination is resolved once the bytes are ready, as the write is queued.
        writeBytes(clientPath(destination), WriteContent{std::move(got.body), false}, append,
                   [shared, answer](WriteOutcome outcome) { answer(*shared, std::move(outcome)); });
        return;
    }
  });
}

void deleteFile(std::string path, Reply reply) {
  Probe found = probe(path);
  if (found.error) {
    reply.result("Error deleting file or directory: " + osFailureText("Cannot check file", path, found.error));
    return;
  }
  if (!found.exists) {
    reply.result("File or directory does not exist: " + path);
    return;
  }
  // The directory test looks at the entry itself: a link to a directory is
  // removed as a link. Trailing "/"s would make the system resolve a link,
  // and so empty its target, so the entry is named without them.
  std::string entry = withoutTrailingSlashes(path);
  struct stat status;
  if (::lstat(entry.c_str(), &status) != 0) {
    reply.result("Error deleting file or directory: " + osFailureText("Cannot check file", path, errno));
    return;
  }
  bool directory = S_ISDIR(status.st_mode);
  runFileCommand(
      [entry = std::move(entry), directory] {
        if (directory)
          removeTree(entry);
        else if (::unlink(entry.c_str()) != 0)
          throw FileFailure("Cannot delete file", entry, errno);
      },
      "result", "Error deleting file or directory: ", std::move(reply));
}

void fileExists(std::string path, Reply reply) { reply.result(probe(path).exists); }

void makeDir(std::string path, Reply reply) {
  runFileCommand([path = std::move(path)] { makeDirectories(path); }, "result", "Error making dir: ",
                 std::move(reply));
}

void moveFile(std::string source, std::string destination, Reply reply) {
  runFileCommand([source = std::move(source), destination = std::move(destination)] {
    renameFile(source, destination);
  }, "result", "Error moving file: ", std::move(reply));
}

void copyFile(std::string source, std::string destination, Reply reply) {
  runFileCommand(
      [source = std::move(source), destination = std::move(destination)] {
        if (sameEntry(source, destination))
          return Json{{"result", "Source '" + source + "' and destination '" + destination + "' are the same"}};
        copyFileContent(source, destination);
        return Json{{"result", nullptr}};
      },
      "result", "Error copying file: ", std::move(reply));
}

}  // namespace vandrel::files
