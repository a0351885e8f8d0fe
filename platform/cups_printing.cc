#include "platform/cups_printing.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include <cups/cups.h>

namespace vandrel {
namespace {

std::string secondsText(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%g seconds", duration.count() / 1000.0);
  return text;
}

// One connection to the print server, with CUPS's waits bounded.
class ServerConnection {
 public:
  explicit ServerConnection(const CupsPrintingService::Timeouts& timeouts) : timeouts_(timeouts) {
    // CUPS remembers its server choice per thread; forgetting it makes each
    // call read CUPS_SERVER and client.conf as they are now.
    cupsSetServer(nullptr);
    host_ = cupsServer();
    port_ = ippPort();
    http_ = httpConnect2(host_.c_str(), port_, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                         static_cast<int>(timeouts.connect.count()), nullptr);
    if (!http_)
      throw PrintingError("cannot connect to the print server at " + name() + " (" + cupsLastErrorString() + ")");
    httpSetTimeout(http_, timeouts.answer.count() / 1000.0, &ServerConnection::onTimeout, this);
  }

  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;
  ~ServerConnection() { httpClose(http_); }

  http_t* get() const { return http_; }
  bool timedOut() const { return timedOut_; }

  // Why the last request on this connection failed. CUPS's last error text
  // can be stale after a timeout, so a timeout is told in words of its own.
  std::string failureText() const {
    if (timedOut_)
      return "the print server at " + name() + " did not answer within " + secondsText(timeouts_.answer);
    return cupsLastErrorString();
  }

 private:
  std::string name() const { return host_.starts_with("/") ? host_ : host_ + ":" + std::to_string(port_); }

  static int onTimeout(http_t* http, void* data) {
    auto* self = static_cast<ServerConnection*>(data);
    self->timedOut_ = true;
    // One CUPS call may send several requests; once the server has failed to
    // answer, the later ones give up at once instead of waiting again.
    httpSetTimeout(http, 0.001, &ServerConnection::onTimeout, data);
    return 0;  // stop waiting
  }

  CupsPrintingService::Timeouts timeouts_;
  std::string host_;
  int port_ = 0;
  http_t* http_ = nullptr;
  bool timedOut_ = false;
};

bool failed(ipp_status_t status) { return status > IPP_STATUS_OK_CONFLICTING; }

std::optional<std::string> nonEmptyOption(const cups_dest_t& dest, const char* name) {
  const char* value = cupsGetOption(name, dest.num_options, dest.options);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

PrinterEntry entryOf(const cups_dest_t& dest) {
  PrinterEntry entry;
  entry.identifier = dest.name;
  entry.displayName = nonEmptyOption(dest, "printer-info").value_or(dest.name);
  entry.model = nonEmptyOption(dest, "printer-make-and-model");
  entry.location = nonEmptyOption(dest, "printer-location");
  entry.isDefault = dest.is_default != 0;
  // printer-state 5 is "stopped".
  entry.available = nonEmptyOption(dest, "printer-state") != "5" &&
                    nonEmptyOption(dest, "printer-is-accepting-jobs") != "false";
  return entry;
}

// Queues, one entry each. A user's instance of a queue (a saved set of
// options, "queue/instance") is not a printer of its own, but when it is the
// default, its queue is.
std::vector<PrinterEntry> entriesOf(const cups_dest_t* dests, int count) {
  std::vector<PrinterEntry> entries;
  for (int i = 0; i < count; ++i)
    if (!dests[i].instance) entries.push_back(entryOf(dests[i]));
  for (int i = 0; i < count; ++i)
    if (dests[i].instance && dests[i].is_default)
      for (auto& entry : entries)
        if (entry.identifier == dests[i].name) entry.isDefault = true;
  return entries;
}

// The PWG media name of a page size, such as "iso_a4_210x297mm".
std::string mediaOf(const PageFormat& format) {
  auto hundredthsOfMm = [](double points) { return static_cast<int>(std::lround(points * 2540.0 / 72.0)); };
  pwg_media_t* media = pwgMediaForSize(hundredthsOfMm(format.width), hundredthsOfMm(format.height));
  if (!media || !media->pwg) throw PrintingError("no paper size matches the page format");
  return media->pwg;
}

}  // namespace

std::vector<PrinterEntry> CupsPrintingService::listPrinters() {
  ServerConnection server(timeouts_);
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(server.get(), &dests);
  // Judged by this call's own status: the error text may be left over from
  // an earlier call. A server without printers answers "not found".
  ipp_status_t status = cupsLastError();
  std::unique_ptr<cups_dest_t, std::function<void(cups_dest_t*)>> owned(
      dests, [count](cups_dest_t* d) { cupsFreeDests(count, d); });
  if (server.timedOut() || (count == 0 && failed(status) && status != IPP_STATUS_ERROR_NOT_FOUND))
    throw PrintingError(server.failureText());
  return entriesOf(dests, count);
}

void CupsPrintingService::printPdf(const PrintRequest& request) {
  ServerConnection server(timeouts_);
  const char* printer = request.printer.c_str();
  const char* title = request.jobName.c_str();

  cups_option_t* options = nullptr;
  int optionCount = cupsAddOption("media", mediaOf(request.pageFormat).c_str(), 0, &options);
  int job = cupsCreateJob(server.get(), printer, title, optionCount, options);
  cupsFreeOptions(optionCount, options);
  if (job == 0) throw PrintingError("the printer " + request.printer + " did not take the job: " + server.failureText());

  http_status_t sent = cupsStartDocument(server.get(), printer, job, title, CUPS_FORMAT_PDF, 1);
  if (sent == HTTP_STATUS_CONTINUE)
    sent = cupsWriteRequestData(server.get(), request.document.data(), request.document.size());
  ipp_status_t finished = sent == HTTP_STATUS_CONTINUE ? cupsFinishDocument(server.get(), printer) : cupsLastError();
  if (sent != HTTP_STATUS_CONTINUE || failed(finished) || server.timedOut()) {
    std::string reason = server.failureText();
    // A job left without its document would wait in the queue for ever.
    if (!server.timedOut()) cupsCancelJob2(server.get(), printer, job, 0);
    throw PrintingError("the printer " + request.printer + " did not take the document: " + reason);
  }
}

std::shared_ptr<Plugin> makePrintingPlugin() { return std::make_shared<CupsPrintingService>(); }

std::shared_ptr<PrintingService> printingService() {
  return PluginRegistry::global().findOrDefault<PrintingService, CupsPrintingService>("printing");
}

}  // namespace vandrel
