#pragma once

#include <string>

#include "services/native/reply.h"

namespace vandrel::listing {

// Lists a directory, one level or its whole tree. A directory that cannot be
// read fails the command (the bridge answers it).
void listFiles(std::string path, bool recursive, Reply reply);

}  // namespace vandrel::listing
