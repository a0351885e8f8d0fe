/*
 * Runs a private cupsd for printing tests. The constructor builds a temporary folder tree with
 * both config files and a PDF-only PPD, picks a free loopback port, then forks and execs cupsd in
 * the foreground. It returns only once that port accepts connections. Tests then call
 * useFromThisProcess so CUPS clients in the process reach this server, and add queues through
 * lpadmin. Each queue's device is a file under out/. The tests poll the server's jobs over IPP
 * until enough have ended. The destructor stops the child and deletes the folder tree.
 */
#include "printing/cups_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <cups/cups.h>
#include <glib.h>

namespace vandrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The generic PDF printer: a PDF goes through pdftopdf and out as a PDF.
constexpr const char* kGenericPdfPpd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "GENPDF.PPD"
*Manufacturer: "Generic"
*Product: "(Generic PDF Printer)"
*ModelName: "Generic PDF Printer"
*ShortNickName: "Generic PDF Printer"
*NickName: "Generic PDF Printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter2: "application/vnd.cups-pdf application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Letter
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Letter
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: Letter
*ImageableArea Letter/US Letter: "0 0 612 792"
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: Letter
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension A4/A4: "595 842"
)ppd";

// The stream state is checked after writing, so a missing directory or an unwritable file throws
// instead of leaving a config file empty.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// If the file cannot be opened, the result is an empty string; the callers only put it into error
// messages.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// cupsd and lpadmin usually live in an sbin folder that may not be on PATH. When none of the three
// folders has an executable of that name, the bare name is returned. runProgram then searches PATH
// for it, while execve in the constructor does not.
std::string program(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/"})
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return std::string(dir) + name;
  return name;
}

bool acceptsConnections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

// Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one. The
// socket is closed again so that cupsd can bind that port itself.
int unusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Runs a program and waits for it, capturing stdout and stderr. It throws if the program cannot be
// started or ends with a failure status, putting stderr and then stdout in the message. On success
// it returns stdout. The argv pointers point into the caller's strings, which outlive the call.
std::string runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status,
                    &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(argv[0] + ": " + message);
  }
  // Either capture may be null, so each is turned into an empty string before the buffers are
  // freed.
  std::string output = out ? out : "", errors = err ? err : "";
  g_free(out);
  g_free(err);
  if (!g_spawn_check_wait_status(status, nullptr))
    throw std::runtime_error(argv[0] + " failed: " + errors + output);
  return output;
}

CupsServer::CupsServer() {
  char pattern[] = "/tmp/vandrel-cups-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;
  // The filters run as the unprivileged user lp and must reach the spool.
  fs::permissions(root_, fs::perms(0755));
  for (const char* dir : {"conf", "spool", "cache", "state", "log", "home"}) fs::create_directory(root_ / dir);
  // Mode 01777 (world-writable, sticky) lets processes running as other users write temporary
  // files and the file-device output here.
  for (const char* dir : {"tmp", "out"}) {
    fs::create_directory(root_ / dir);
    fs::permissions(root_ / dir, fs::perms(01777));
  }

  port_ = unusedLoopbackPort();
  address_ = "127.0.0.1:" + std::to_string(port_);
  writeFile(root_ / "conf/cups-files.conf",
            "ServerRoot " + (root_ / "conf").string() + "\nRequestRoot " + (root_ / "spool").string() +
                "\nTempDir " + (root_ / "tmp").string() + "\nCacheDir " + (root_ / "cache").string() +
                "\nStateDir " + (root_ / "state").string() + "\nErrorLog " + (root_ / "log/error_log").string() +
                "\nAccessLog " + (root_ / "log/access_log").string() + "\nPageLog " +
                (root_ / "log/page_log").string() + "\nPrintcap " + (root_ / "state/printcap").string() + "\nFileDevice Yes\nSystemGroup root\n");
  // Only loopback, no authentication: the server lives as long as a test.
  writeFile(root_ / "conf/cupsd.conf", "Listen " + address_ +
                                           "\nLogLevel info\nBrowsing No\nWebInterface No\n"
                                           "DefaultAuthType None\n"
                                           // A job whose filter fails ends as aborted instead of
                                           // stopping its queue for the tests after it.
                                           "ErrorPolicy abort-job\n"
                                           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                           "<Policy default>\n"
                                           "  JobPrivateAccess all\n  JobPrivateValues none\n"
                                           "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n"
                                           "  <Limit All>\n    Order deny,allow\n"
                                           "    Allow all\n  </Limit>\n</Policy>\n");
  // addPdfQueue passes this PPD with -P.
  writeFile(root_ / "generic-pdf.ppd", kGenericPdfPpd);

  std::string cupsd = program("cupsd");
  std::string config = (root_ / "conf/cupsd.conf").string(), files = (root_ / "conf/cups-files.conf").string();
  std::string log = (root_ / "log/cupsd.out").string();
  // Everything the child needs is made before fork: only async-signal-safe
  // calls may follow it in a process with threads.
  std::vector<std::string> environment;
  // Copies the environment except PRINTER and LPDEST, the same two variables useFromThisProcess
  // removes.
  for (char** variable = environ; *variable; ++variable) {
    std::string entry = *variable;
    if (!entry.starts_with("PRINTER=") && !entry.starts_with("LPDEST=")) environment.push_back(entry);
  }
  std::vector<char*> envp;
  // The envp pointers point into environment, which stays alive until execve in the child.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The child's stdout and stderr go to cupsd.out, which waitUntilListening includes in its
    // error if cupsd exits.
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // -f keeps cupsd in the foreground, so pid_ is cupsd itself and can be waited on and
    // signalled. -c and -s name the two config files written above.
    const char* argv[] = {"cupsd", "-f", "-c", config.c_str(), "-s", files.c_str(), nullptr};
    ::execve(cupsd.c_str(), const_cast<char**>(argv), envp.data());
    ::_exit(127);
  }
  waitUntilListening();
}

// Polls every 20ms for up to 30s. If the child has already exited, it throws with cupsd.out and
// error_log. If the port never opens, it throws without logs.
void CupsServer::waitUntilListening() {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!acceptsConnections(port_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("cupsd ended at start: " + readFile(root_ / "log/cupsd.out") +
                               readFile(root_ / "log/error_log"));
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("cupsd does not listen");
    std::this_thread::sleep_for(20ms);
  }
}

// Sends SIGTERM and polls every 10ms for up to 20s. If the child is still running after that, it
// sends SIGKILL and waits without a timeout. A pid_ of zero or below skips the stopping entirely.
CupsServer::~CupsServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

// Points CUPS clients in this process at the server through CUPS_SERVER. It clears PRINTER and
// LPDEST so the default destination comes from the server. HOME moves to the private home folder,
// so user-level CUPS settings under the real home are not read.
void CupsServer::useFromThisProcess() const {
  ::setenv("CUPS_SERVER", address_.c_str(), 1);
  ::unsetenv("PRINTER");
  ::unsetenv("LPDEST");
  ::setenv("HOME", (root_ / "home").c_str(), 1);
}

// Every lpadmin call goes to this server through -h; a failure throws from runProgram.
void CupsServer::runAdmin(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {program("lpadmin"), "-h", address_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  runProgram(argv);
}

void CupsServer::addPdfQueue(const std::string& name, const std::string& description) {
  std::vector<std::string> arguments = {"-p", name, "-E", "-v", "file://" + outputFile(name).string(),
                                        "-P", (root_ / "generic-pdf.ppd").string()};
  if (!description.empty()) arguments.insert(arguments.end(), {"-D", description});
  runAdmin(arguments);
}

void CupsServer::setDefault(const std::string& name) { runAdmin({"-d", name}); }

void CupsServer::disable(const std::string& name) { runProgram({program("cupsdisable"), "-h", address_, name}); }

fs::path CupsServer::outputFile(const std::string& queue) const { return root_ / "out" / (queue + ".out"); }

// Sends an IPP Get-Jobs request with which-jobs=all, so finished, canceled and aborted jobs are
// listed too. Only the four requested attributes are asked for.
std::vector<CupsServer::Job> CupsServer::jobs(const std::string& queue) const {
  // Plain IPv4 connection to the loopback port, in blocking mode with a 5000ms timeout.
  http_t* http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
  if (!http) throw std::runtime_error("cannot connect to the test's cupsd");
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  std::string uri = "ipp://localhost/printers/" + queue;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  static const char* const kAttributes[] = {"job-id", "job-name", "job-state", "media"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, kAttributes);
  ipp_t* response = cupsDoRequest(http, request, "/");
  httpClose(http);

  std::vector<Job> found;
  Job job;
  // Adds the collected job only if it has a non-zero id, then starts a fresh one.
  auto flush = [&] {
    if (job.id) found.push_back(job);
    job = {};
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    // In the response, each job is a group of job attributes. Any attribute outside a job group,
    // or one without a name, ends the current job.
    if (ippGetGroupTag(a) != IPP_TAG_JOB || !name) {
      flush();
      continue;
    }
    std::string attribute = name;
    if (attribute == "job-id") job.id = ippGetInteger(a, 0);
    if (attribute == "job-name") job.title = ippGetString(a, 0, nullptr);
    if (attribute == "job-state") job.state = ippGetInteger(a, 0);
    if (attribute == "media") job.media = ippGetString(a, 0, nullptr);
  }
  flush();
  ippDelete(response);
  // Jobs are returned in ascending id order, which is the order they were submitted to the server.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return found;
}

// Polls every 50ms. A job counts as ended from IPP_JSTATE_STOPPED upward, so stopped, canceled,
// aborted and completed all count. With count 2 and states completed and processing, only one has
// ended and polling goes on. The whole list is returned, unfinished jobs included. After the
// timeout it throws with error_log.
std::vector<CupsServer::Job> CupsServer::waitForEndedJobs(const std::string& queue, size_t count,
                                                          std::chrono::seconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<Job> all = jobs(queue);
    size_t ended = std::count_if(all.begin(), all.end(), [](const Job& j) { return j.state >= IPP_JSTATE_STOPPED; });
    if (ended >= count) return all;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the jobs of " + queue + " did not end; log: " + readFile(root_ / "log/error_log"));
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace vandrel::testing
