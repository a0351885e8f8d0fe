#include "services/native/printing.h"

#include <sys/stat.h>

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include <glib.h>

#include "platform/async.h"
#include "platform/base64.h"
#include "platform/pdf_text.h"
#include "platform/printing_service.h"

// getAvailablePrinters and print. Both answer every outcome in "result". The
// printing service's calls block, and building a text document takes a few
// milliseconds, so all of it runs on worker threads; the answer comes back to
// the main loop.
namespace vandrel::printing {
namespace {

// The outcome of print: empty once the job was handed over, else the text.
using PrintOutcome = std::optional<std::string>;

std::string readDocumentFile(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  std::string bytes(contents, length);
  g_free(contents);
  return bytes;
}

// A directory, or anything else that is not a file, counts as no file.
bool isFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The first display name that matches exactly, else the default printer.
const PrinterEntry* choosePrinter(const std::vector<PrinterEntry>& printers,
                                  const std::optional<std::string>& printerName) {
  if (printerName)
    for (const auto& printer : printers)
      if (printer.displayName == *printerName) return &printer;
  for (const auto& printer : printers)
    if (printer.isDefault) return &printer;
  return nullptr;
}

struct PrintArguments {
  std::optional<std::string> documentBase64, filePath, text, printerName;
};

PrintOutcome printDocument(PrintingService& service, const PrintArguments& args) {
  // The first source that is given; the others are ignored.
  std::string document;
  if (args.documentBase64) {
    document = base64Decode(*args.documentBase64);
  } else if (args.filePath) {
    if (!isFile(*args.filePath)) return "File does not exist: " + *args.filePath;
    document = readDocumentFile(*args.filePath);
  } else if (args.text) {
    document = pdf::buildTextDocument(*args.text);
  } else {
    return "No file path or base64 or text provided";
  }

  std::vector<PrinterEntry> printers = service.listPrinters();
  const PrinterEntry* printer = choosePrinter(printers, args.printerName);
  if (!printer) return "No available printers found";

  PrintRequest request;
  request.printer = printer->identifier;
  request.document = std::move(document);
  service.printPdf(request);
  return std::nullopt;
}

std::string joinDisplayNames(const std::vector<PrinterEntry>& printers) {
  std::string names;
  for (size_t i = 0; i < printers.size(); ++i) names += (i ? "\n" : "") + printers[i].displayName;
  return names;
}

}  // namespace

void getAvailablePrinters(Reply reply) {
  async::inBackground(
      [service = printingService()]() -> std::string {
        try {
          return joinDisplayNames(service->listPrinters());
        } catch (const std::exception& e) {
          return "Failed to list printers: " + std::string(e.what());
        }
      },
      [reply = std::move(reply)](std::string result) mutable { reply.result(std::move(result)); });
}

void print(std::optional<std::string> documentBase64, std::optional<std::string> filePath,
           std::optional<std::string> text, std::optional<std::string> printerName, Reply reply) {
  async::inBackground(
      [service = printingService(),
       args = PrintArguments{std::move(documentBase64), std::move(filePath), std::move(text),
                             std::move(printerName)}]() -> PrintOutcome {
        try {
          return printDocument(*service, args);
        } catch (const std::exception& e) {
          return "Failed to print file: " + std::string(e.what());
        }
      },
      [reply = std::move(reply)](PrintOutcome outcome) mutable {
        if (outcome)
          reply.result(std::move(*outcome));
        else
          reply.result(nullptr);
      });
}

}  // namespace vandrel::printing
