#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/plugin_registry.h"

// The system's printing service, as the print commands need it: list the
// printers, and hand a PDF to one of them without a dialog.
namespace vandrel {

struct PrinterEntry {
  std::string identifier;   // names the printer to the service
  std::string displayName;  // for people; the identifier when the service gives no name
  std::optional<std::string> model;
  std::optional<std::string> location;
  std::optional<std::string> comment;
  bool isDefault = false;
  bool available = true;  // can take jobs
};

// A page format in points: A4 portrait with 20 mm margins unless told.
struct PageFormat {
  double width = 595.2756;
  double height = 841.8898;
  double marginLeft = 56.6929, marginTop = 56.6929, marginRight = 56.6929, marginBottom = 56.6929;
};

struct PrintRequest {
  std::string printer;  // a PrinterEntry's identifier
  std::string jobName = "Document";
  PageFormat pageFormat;  // used instead of the printer's own default settings
  std::string document;   // the PDF's bytes
};

struct PrintingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Both calls block until the service has answered: run them on a worker
// thread. Each throws PrintingError with a text for people.
class PrintingService : public Plugin {
 public:
  // The printers in the service's own order.
  virtual std::vector<PrinterEntry> listPrinters() = 0;
  // Returns once the job has been handed over; the job's later fate is the
  // service's.
  virtual void printPdf(const PrintRequest& request) = 0;
};

// The registered "printing" plug-in, or the process's own default (CUPS)
// when none is registered. Call on the main loop (the registry is not locked).
std::shared_ptr<PrintingService> printingService();

}  // namespace vandrel
