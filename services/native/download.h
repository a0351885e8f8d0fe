#pragma once

#include <functional>
#include <string>

// One HTTP(S) GET for writeFile: a fresh session per download, redirects
// followed, compressed bodies decoded, certificates verified, a generic
// browser User-Agent. Runs on the main loop without blocking it.
namespace vandrel::files {

struct DownloadOutcome {
  enum class Kind { Body, HttpStatus, Failure };
  Kind kind = Kind::Failure;
  std::string body;     // Body: the whole decoded body of a 200 answer
  unsigned status = 0;  // HttpStatus: the final status, anything but 200
  std::string failure;  // Failure: what went wrong (bad URL, refused, TLS...)
};

// The User-Agent sent with every download.
extern const char* const kDownloadUserAgent;

// Starts the download of `url`; `done` is called exactly once, on the main
// loop (at once when the URL cannot be used).
void download(const std::string& url, std::function<void(DownloadOutcome)> done);

}  // namespace vandrel::files
