// getAvailablePrinters and print against a real CUPS scheduler that the test
// starts itself, with queues that write their jobs to files.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/pdf_text.h"
#include "printing/cups_server.h"
#include "printing/poppler.h"
#include "services/native/printing.h"
#include "support/main_loop.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using testing::CupsServer;
using OptText = std::optional<std::string>;

// The command must have completed with a map holding only "result". The fallback string makes a
// missing result fail the caller's comparison instead of throwing.
Json resultOf(const CommandOutcome& outcome) {
  EXPECT_TRUE(outcome.completed) << outcome.failure;
  EXPECT_TRUE(outcome.resultMap.is_object() && outcome.resultMap.size() == 1 && outcome.resultMap.contains("result"))
      << outcome.resultMap.dump();
  return outcome.resultMap.value("result", Json("<no result>"));
}

Json listPrinters() {
  return resultOf(testing::awaitCommand([](Reply r) { printing::getAvailablePrinters(std::move(r)); }));
}

// The four optionals go to printing::print in its own order: Base64, file path, text, printer
// name.
Json print(OptText base64, OptText path, OptText text, OptText printer) {
  return resultOf(testing::awaitCommand([&](Reply r) { printing::print(base64, path, text, printer, std::move(r)); }));
}

std::string pdfSaying(const std::string& words) { return pdf::buildTextDocument(words); }

// Each fixture instance gets its own folder, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vandrel-print-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// ---- A server with two queues: "Office" described as "Front office", and
// "Label", the default. ----

class PrintingWithPrinters : public ::testing::Test {
 protected:
  // One scheduler serves every test of the suite. useFromThisProcess must come before any command
  // so that the printing code's CUPS clients reach this server and not the system's.
  static void SetUpTestSuite() {
    server_ = std::make_unique<CupsServer>();
    server_->addPdfQueue("Office", "Front office");
    server_->addPdfQueue("Label");
    server_->setDefault("Label");
    server_->useFromThisProcess();
  }
  // Resetting the pointer runs CupsServer's destructor, which stops the scheduler and removes its
  // folder.
  static void TearDownTestSuite() { server_.reset(); }

  // Waits for the next job on the queue to end; returns the job and what the
  // printer wrote.
  static std::pair<CupsServer::Job, std::string> nextJobOn(const std::string& queue) {
    // The server outlives each test, so jobsSent_ counts this suite's jobs per queue. For example,
    // the third job sent to Office waits for 3 ended jobs and takes the last, which is this test's
    // job. The output file is read only after that job has ended.
    size_t count = ++jobsSent_[queue];
    auto jobs = server_->waitForEndedJobs(queue, count);
    std::ifstream out(server_->outputFile(queue), std::ios::binary);
    return {jobs.back(), std::string(std::istreambuf_iterator<char>(out), {})};
  }

  // A count of 0 asks for no ended job. The size returned is every job the queue holds.
  static size_t jobsOn(const std::string& queue) { return server_->waitForEndedJobs(queue, 0).size(); }

  // Inline statics are shared by all tests in the suite and live from SetUpTestSuite to
  // TearDownTestSuite.
  static inline std::unique_ptr<CupsServer> server_;
  static inline std::map<std::string, size_t> jobsSent_;
  TempDir dir_;
};

// Label was added without a description, so its queue name is what the list shows.
TEST_F(PrintingWithPrinters, ListsTheDisplayNamesInTheServersOrderJoinedByLineFeeds) {
  // CUPS reports its queues by name; a queue's description is its display name.
  EXPECT_EQ(listPrinters(), "Label\nFront office");
}

TEST_F(PrintingWithPrinters, PrintsABase64PdfOnTheDefaultPrinterAsDocumentOnA4) {
  // Success is a null result. Every failure below is a string.
  EXPECT_EQ(print(base64Encode(pdfSaying("Sent as Base64")), nullopt, nullopt, nullopt), Json(nullptr));
  auto [job, output] = nextJobOn("Label");
  EXPECT_EQ(job.title, "Document");
  EXPECT_EQ(job.media, "iso_a4_210x297mm");
  // A state of 9 means completed.
  EXPECT_EQ(job.state, 9) << "the job did not complete";
  ASSERT_TRUE(output.starts_with("%PDF-"));
  EXPECT_NE(testing::pdfText(output).find("Sent as Base64"), std::string::npos);
}

TEST_F(PrintingWithPrinters, TakesTheFirstSourceGivenAndIgnoresTheLaterOnes) {
  fs::path file = dir_ / "document.pdf";
  std::ofstream(file, std::ios::binary) << pdfSaying("From the file");
  struct Case {
    const char* name;
    OptText base64, path, text;
    const char* printed;
  };
  // The cases are in priority order; each adds one lower-priority source that must lose.
  const Case cases[] = {
      {"Base64 before file and text", base64Encode(pdfSaying("From Base64")), file.string(), "From the text",
       "From Base64"},
      {"file before text", nullopt, file.string(), "From the text", "From the file"},
      {"text alone", nullopt, nullopt, "From the text", "From the text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(print(c.base64, c.path, c.text, "Front office"), Json(nullptr));
    auto [job, output] = nextJobOn("Office");
    std::string text = testing::pdfText(output);
    EXPECT_NE(text.find(c.printed), std::string::npos) << text;
    // The search starts just past the printed words (4 is the length of "From"). Any later "From"
    // would mean a second source reached the page.
    EXPECT_EQ(text.find("From", text.find(c.printed) + 4), std::string::npos) << "more than one source: " << text;
  }
}

TEST_F(PrintingWithPrinters, ChoosesThePrinterByExactDisplayNameElseTheDefault) {
  struct Case {
    OptText name;
    const char* queue;
  };
  // Matching is on the display name and is case-sensitive. "Office" is the queue name of "Front
  // office", yet it falls back to the default Label.
  const Case cases[] = {{"Front office", "Office"}, {"front office", "Label"}, {"Office", "Label"},
                        {"Label", "Label"},         {"No such printer", "Label"}, {nullopt, "Label"}};
  for (const Case& c : cases) {
    // value_or gives the null case a readable trace label.
    SCOPED_TRACE(c.name.value_or("(null)"));
    EXPECT_EQ(print(nullopt, nullopt, "Choice", c.name), Json(nullptr));
    EXPECT_EQ(nextJobOn(c.queue).first.title, "Document");
  }
}

TEST_F(PrintingWithPrinters, ThePrinterVariableChoosesTheDefaultAsElsewhereOnTheSystem) {
  // PRINTER is set only around the call and unset before waiting, so later tests see only the
  // server's default again.
  setenv("PRINTER", "Office", 1);
  EXPECT_EQ(print(nullopt, nullopt, "Default from PRINTER", nullopt), Json(nullptr));
  unsetenv("PRINTER");
  EXPECT_NE(testing::pdfText(nextJobOn("Office").second).find("Default from PRINTER"), std::string::npos);
}

// The file is sent as it is. nextJobOn still sees the job end, whether it completes or stops.
TEST_F(PrintingWithPrinters, AFileThatIsNotAPdfIsHandedOverAllTheSame) {
  fs::path file = dir_ / "notes.txt";
  std::ofstream(file) << "plain text, not a PDF\n";
  EXPECT_EQ(print(nullopt, file.string(), nullopt, "Front office"), Json(nullptr));
  EXPECT_EQ(nextJobOn("Office").first.title, "Document");
}

TEST_F(PrintingWithPrinters, RefusesWhatCannotBePrintedWithoutSendingAJob) {
  // The counts are taken first, so the checks at the end show that no case added a job.
  size_t officeJobs = jobsOn("Office"), labelJobs = jobsOn("Label");
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    OptText base64, path, text;
    std::string answer;  // exact, or a prefix when it ends in ": "
  };
  const Case cases[] = {
      {"nothing given", nullopt, nullopt, nullopt, "No file path or base64 or text provided"},
      {"a directory", nullopt, (dir_ / "folder").string(), "ignored", "File does not exist: " + (dir_ / "folder").string()},
      {"a missing file", nullopt, (dir_ / "missing.pdf").string(), nullopt,
       "File does not exist: " + (dir_ / "missing.pdf").string()},
      {"invalid Base64", "not*base64", nullopt, nullopt, "Failed to print file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json result = print(c.base64, c.path, c.text, nullopt);
    ASSERT_TRUE(result.is_string()) << result;
    // A prefix answer must also carry some detail after the prefix, as the size check requires.
    if (c.answer.ends_with(": ")) {
      EXPECT_TRUE(result.get<std::string>().starts_with(c.answer)) << result;
      EXPECT_GT(result.get<std::string>().size(), c.answer.size()) << result;
    } else {
      EXPECT_EQ(result, c.answer);
    }
  }
  EXPECT_EQ(jobsOn("Office"), officeJobs);
  EXPECT_EQ(jobsOn("Label"), labelJobs);
}

// ---- A server that starts without queues. ----

TEST(PrintingWithoutPrinters, ListsNothingAndFindsNoPrinterUntilOneIsNamedOrDefault) {
  // A fresh server with no queues and no default. useFromThisProcess repoints this process away
  // from any earlier server.
  CupsServer server;
  server.useFromThisProcess();
  EXPECT_EQ(listPrinters(), "");
  EXPECT_EQ(print(nullopt, nullopt, "Nowhere to go", nullopt), "No available printers found");

  // A printer, but no default and no name given.
  server.addPdfQueue("Solo");
  EXPECT_EQ(listPrinters(), "Solo");
  // One queue but no default: with no name, or a name in the wrong case, nothing is chosen.
  EXPECT_EQ(print(nullopt, nullopt, "Still nowhere", nullopt), "No available printers found");
  EXPECT_EQ(print(nullopt, nullopt, "Still nowhere", "solo"), "No available printers found");
  EXPECT_EQ(print(nullopt, nullopt, "On Solo", "Solo"), Json(nullptr));
  // The first job must end completed before the queue is stopped.
  auto jobs = server.waitForEndedJobs("Solo", 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].state, 9);

  // A stopped printer still takes the job; it waits in the queue.
  server.disable("Solo");
  EXPECT_EQ(print(nullopt, nullopt, "Waits on Solo", "Solo"), Json(nullptr));
  // jobs() is read at once, because the held job has not ended.
  jobs = server.jobs("Solo");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].title, "Document");
}

TEST(PrintingAFile, AFileThatCannotBeReadIsAFailureToPrint) {
  // Root reads every file, so the command runs in the headless runner as the
  // unprivileged user nobody; the file is found, and then cannot be opened.
  TempDir dir;
  // dir / "" names the folder itself. 0755 lets nobody enter it, so the file is found.
  fs::permissions(dir / "", fs::perms(0755));
  fs::path file = dir / "private.pdf";
  std::ofstream(file) << pdfSaying("private");
  // 0600 leaves the file unreadable to nobody, so opening it fails.
  fs::permissions(file, fs::perms(0600));
  // The arguments array follows print's order, with only the path set.
  std::string envelope = R"({"command":"print","id":1,"arguments":[null,")" + file.string() + R"(",null,null]})";
  // The envelope and the bridge path reach the shell as $1 and $2, so the shell does not
  // reinterpret their contents. printf ends the envelope with a line feed.
  std::string output = testing::runProgram(
      {"sh", "-c", "printf '%s\\n' \"$1\" | setpriv --reuid=nobody --regid=nogroup --clear-groups \"$2\"", "sh",
       envelope, VANDREL_BRIDGE});
  const std::string prefix = R"(window.flutterCallback('print', {"result":"Failed to print file: )";
  EXPECT_TRUE(output.starts_with(prefix)) << output;
  EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;
}

// ---- No print server, or one that never answers. ----

TEST(PrintingWithoutServer, NoServerRunningIsAFailureToList) {
  // Nothing listens on that port, so the connection is refused at once.
  std::string address = "127.0.0.1:" + std::to_string(testing::unusedLoopbackPort());
  setenv("CUPS_SERVER", address.c_str(), 1);
  Json listed = listPrinters();
  ASSERT_TRUE(listed.is_string());
  EXPECT_TRUE(listed.get<std::string>().starts_with("Failed to list printers: cannot connect to the print server at " +
                                                    address))
      << listed;
  Json printed = print(nullopt, nullopt, "Text", nullopt);
  ASSERT_TRUE(printed.is_string());
  EXPECT_TRUE(printed.get<std::string>().starts_with("Failed to print file: cannot connect to the print server at " +
                                                     address))
      << printed;
}

TEST(PrintingWithoutServer, AServerThatNeverAnswersFailsWithinTheBound) {
  // Connections are accepted by the kernel into the backlog, and nothing
  // ever reads or answers them.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A zero port asks the kernel to pick one; getsockname reads it back into address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname requires length to hold the buffer's size on entry.
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes handshakes for up to the backlog, so clients connect but never get a
  // reply.
  ASSERT_EQ(::listen(listener, 16), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string server = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  setenv("CUPS_SERVER", server.c_str(), 1);

  // Both commands at once: each waits on its own worker thread.
  std::optional<CommandOutcome> listed, printed;
  // Both commands start before the wait, so their timeouts run at the same time. spinUntil runs
  // the main loop until both replies arrive or 60 seconds pass.
  printing::getAvailablePrinters(Reply("getAvailablePrinters", [&](CommandOutcome o) { listed = std::move(o); }));
  printing::print(base64Encode(pdfSaying("x")), nullopt, nullopt, nullopt,
                  Reply("print", [&](CommandOutcome o) { printed = std::move(o); }));
  ASSERT_TRUE(testing::spinUntil([&] { return listed && printed; }, std::chrono::seconds(60)));
  ::close(listener);

  // The 5-second bound is part of the expected message for both commands.
  const std::string silence = "the print server at " + server + " did not answer within 5 seconds";
  EXPECT_EQ(resultOf(*listed), "Failed to list printers: " + silence);
  EXPECT_EQ(resultOf(*printed), "Failed to print file: " + silence);
}

}  // namespace
}  // namespace vandrel
