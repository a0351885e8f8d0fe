#pragma once

#include <chrono>
#include <memory>

#include "platform/printing_service.h"

// The printing service on CUPS. Each call opens its own connection to the
// print server that CUPS's client settings name: CUPS_SERVER ("host",
// "host:port" or a socket path), else the ServerName of client.conf, else the
// local scheduler. The default printer is CUPS's: PRINTER or LPDEST when set,
// then the user's lpoptions, then the server's default.
//
// CUPS has no asynchronous interface and, against a server that accepts a
// connection but never answers, its calls would wait for minutes; here the
// connection and every wait for an answer are bounded.
namespace vandrel {

class CupsPrintingService : public PrintingService {
 public:
  struct Timeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds answer{5000};
  };

  CupsPrintingService() = default;
  explicit CupsPrintingService(Timeouts timeouts) : timeouts_(timeouts) {}

  std::vector<PrinterEntry> listPrinters() override;
  void printPdf(const PrintRequest& request) override;

 private:
  Timeouts timeouts_;
};

// A CUPS printing plug-in, for the launcher to register under "printing".
std::shared_ptr<Plugin> makePrintingPlugin();

}  // namespace vandrel
