#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/gio_handles.h"

// Outgoing TCP connections for the network commands: opened and closed on
// the main loop, never blocking it.
namespace vandrel::network {

using ConnectionPtr = gio::ObjectPtr<GSocketConnection>;

// The port as a socket takes it, or nothing when it lies outside 0..65535.
std::optional<uint16_t> portNumber(int64_t port);

// The failure text for a port that portNumber refuses.
std::string portOutOfRange(int64_t port);

// Called once, on the main loop: with the connection, or with no connection
// and the failure text.
using ConnectDone = std::function<void(ConnectionPtr connection, std::string failure)>;

// Connects to `host` (a name, which is resolved, or a literal address, IPv6
// without brackets) on `port`, directly, never through a proxy. A positive
// `timeoutMs` bounds the whole attempt, name look-up included; zero leaves it
// to the operating system.
void connectTcp(const std::string& host, uint16_t port, unsigned timeoutMs, ConnectDone done);

// Closes the connection in both directions at once: no shutdown of the
// sending side first, unsent data is not waited for.
void destroyConnection(GSocketConnection* connection);

// Called once, on the main loop: with an empty text when the connection was
// closed in order, else with the failure text.
using CloseDone = std::function<void(std::string failure)>;

// Closes the connection in an orderly way: the sending side is shut down
// behind the last byte written, and the socket is closed once the peer has
// acknowledged all of it. Input that arrives meanwhile is read and dropped,
// because closing a socket with unread input makes the kernel reset the
// connection, discarding whatever it still held of ours.
void closeOrderly(ConnectionPtr connection, CloseDone done);

}  // namespace vandrel::network
