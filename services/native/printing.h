/*
 * Declares the two printing commands, which do their work on worker threads and answer every
 * outcome, failures included, in "result".
 */
#pragma once

#include <optional>
#include <string>

#include "services/native/reply.h"

namespace vandrel::printing {

void getAvailablePrinters(Reply reply);
void print(std::optional<std::string> documentBase64, std::optional<std::string> filePath,
           std::optional<std::string> text, std::optional<std::string> printerName, Reply reply);

}  // namespace vandrel::printing
