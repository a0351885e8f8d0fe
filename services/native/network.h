#pragma once

#include <cstdint>
#include <string>

#include "services/native/reply.h"

// The network commands, on GIO's asynchronous sockets on the main loop.
namespace vandrel::network {

void sendTCP(std::string host, int64_t port, std::string dataBase64, int64_t timeoutMs, Reply reply);
void sendUDP(std::string host, int64_t port, std::string dataBase64, Reply reply);
void writeToSocket(std::string host, int64_t port, std::string text, std::string charset, Reply reply);
void ping(std::string url, Reply reply);

}  // namespace vandrel::network
