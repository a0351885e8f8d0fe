/*
 * Declares writeToComPort, which writes base64-decoded bytes to a named serial port and answers in
 * "result".
 */
#pragma once

#include <cstdint>
#include <string>

#include "services/native/reply.h"

namespace vandrel::serial_port {

void writeToComPort(std::string portName, int64_t baudRate, std::string dataBase64, Reply reply);

}  // namespace vandrel::serial_port
