#include "services/native/printing.h"

// Not built yet: answers as an unknown command.
namespace vandrel::printing {
namespace { void notBuilt(Reply& r) { r.fail("Unsupported operation: Unknown command: " + r.command()); } }
void getAvailablePrinters(Reply reply) { notBuilt(reply); }
void print(std::optional<std::string>, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>, Reply reply) { notBuilt(reply); }
}
