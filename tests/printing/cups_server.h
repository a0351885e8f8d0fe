#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// A private CUPS scheduler for tests: its own configuration, spool and state
// in a temporary folder, listening on a free port of 127.0.0.1 only, with
// queues that write each job's output to a file. Started by the constructor,
// stopped (and its folder removed) by the destructor; the scheduler also ends
// if the test process dies.
namespace vandrel::testing {

class CupsServer {
 public:
  CupsServer();  // throws std::runtime_error when the scheduler does not come up
  ~CupsServer();
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // "127.0.0.1:<port>", as CUPS_SERVER takes it.
  const std::string& address() const { return address_; }

  // Points this process's CUPS clients at the server: CUPS_SERVER set,
  // PRINTER and LPDEST unset, HOME in the server's folder (no lpoptions).
  void useFromThisProcess() const;

  // A queue with the generic PDF printer driver: a PDF job passes through
  // cups-filters' pdftopdf and lands in outputFile(name).
  void addPdfQueue(const std::string& name, const std::string& description = "");
  void setDefault(const std::string& name);
  // Stops the queue: it still takes jobs, and keeps them until started.
  void disable(const std::string& name);
  std::filesystem::path outputFile(const std::string& queue) const;

  struct Job {
    int id = 0;
    std::string title;
    std::string media;
    int state = 0;  // 9 completed, 8 aborted, 7 canceled, 6 stopped
  };
  // The queue's jobs, oldest first.
  std::vector<Job> jobs(const std::string& queue) const;
  // Waits until the queue holds `count` jobs that have ended or stopped (as a
  // job whose filter fails does); returns every job of the queue, oldest
  // first. Throws on timeout.
  std::vector<Job> waitForEndedJobs(const std::string& queue, size_t count,
                                    std::chrono::seconds timeout = std::chrono::seconds(60)) const;

 private:
  void runAdmin(const std::vector<std::string>& arguments) const;
  void waitUntilListening();

  std::filesystem::path root_;
  int port_ = 0;
  std::string address_;
  pid_t pid_ = -1;
};

// Runs a program with arguments; returns its standard output. Throws
// std::runtime_error when it cannot start or exits with a failure.
std::string runProgram(const std::vector<std::string>& argv);

// A loopback port on which nothing listens now.
int unusedLoopbackPort();

}  // namespace vandrel::testing
