#include "services/native/listing.h"

// Not built yet: answers as an unknown command.
namespace vandrel::listing {
namespace { void notBuilt(Reply& r) { r.fail("Unsupported operation: Unknown command: " + r.command()); } }
void listFiles(std::string, bool, Reply reply) { notBuilt(reply); }
}
