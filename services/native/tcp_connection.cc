#include "services/native/tcp_connection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <utility>

namespace vandrel::network {
namespace {

// One connection attempt. Its timer and the connect call race; whichever
// comes first settles the attempt, and the other only cleans up.
struct ConnectAttempt {
  std::string target;
  unsigned timeoutMs = 0;
  ConnectDone done;
  gio::ObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  guint timer = 0;
  bool settled = false;

  void settle(ConnectionPtr connection, std::string failure) {
    settled = true;
    if (timer) g_source_remove(std::exchange(timer, 0));
    auto finish = std::move(done);
    finish(std::move(connection), std::move(failure));
  }
};

// The connect callback always runs, even after a cancellation, and holds the
// attempt until then, so the timer may use a plain pointer to it.
gboolean onConnectTimeout(gpointer data) {
  auto* attempt = static_cast<ConnectAttempt*>(data);
  attempt->timer = 0;
  g_cancellable_cancel(attempt->cancellable.get());
  attempt->settle(nullptr, "Could not connect to " + attempt->target + ": the connection was not established within " +
                               std::to_string(attempt->timeoutMs) + " ms");
  return G_SOURCE_REMOVE;
}

void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
  auto attempt = gio::takeShared<ConnectAttempt>(data);
  GError* rawError = nullptr;
  ConnectionPtr connection(g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &rawError));
  gio::ErrorPtr error(rawError);
  if (attempt->settled) {
    // The timer won; a connection that was made meanwhile is not used.
    if (connection) destroyConnection(connection.get());
    return;
  }
  if (!connection) {
    attempt->settle(nullptr, gio::messageOf(error.get()));
    return;
  }
  attempt->settle(std::move(connection), {});
}

std::string describeTarget(const std::string& host, uint16_t port) {
  bool ipv6Literal = host.find(':') != std::string::npos;
  return (ipv6Literal ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// How often an orderly close looks whether the peer has acknowledged
// everything; on loopback and in a LAN the first look usually suffices.
constexpr unsigned kDeliveryCheckMs = 5;

struct OrderlyClose : std::enable_shared_from_this<OrderlyClose> {
  ConnectionPtr connection;
  CloseDone done;

  GSocket* socket() const { return g_socket_connection_get_socket(connection.get()); }

  void start() {
    GError* rawError = nullptr;
    if (!g_socket_shutdown(socket(), FALSE, TRUE, &rawError)) {
      gio::ErrorPtr error(rawError);
      return finish(gio::messageOf(error.get()));
    }
    check();
  }

  void check() {
    std::string failure;
    if (!discardInput(failure) || !noSocketError(failure)) return finish(failure);
    int unacknowledged = 0;
    if (ioctl(g_socket_get_fd(socket()), SIOCOUTQ, &unacknowledged) < 0 || unacknowledged == 0) return finish({});
    g_timeout_add_full(G_PRIORITY_DEFAULT, kDeliveryCheckMs, onCheck, gio::holdShared(shared_from_this()),
                       [](gpointer data) { gio::takeShared<OrderlyClose>(data); });
  }

  static gboolean onCheck(gpointer data) {
    (*static_cast<std::shared_ptr<OrderlyClose>*>(data))->check();
    return G_SOURCE_REMOVE;
  }

  // Reads whatever the peer has sent so far and drops it. False with the
  // failure text when receiving fails (a reset, say).
  bool discardInput(std::string& failure) {
    char sink[16 * 1024];
    for (;;) {
      GError* rawError = nullptr;
      gssize count = g_socket_receive_with_blocking(socket(), sink, sizeof sink, FALSE, nullptr, &rawError);
      gio::ErrorPtr error(rawError);
      if (count > 0) continue;
      if (count == 0 || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return true;
      failure = gio::messageOf(error.get());
      return false;
    }
  }

  // A failure the kernel recorded on the socket, such as a reset that came
  // after the peer's end of stream.
  bool noSocketError(std::string& failure) {
    gint pending = 0;
    if (!g_socket_get_option(socket(), SOL_SOCKET, SO_ERROR, &pending, nullptr) || pending == 0) return true;
    failure = std::string("Error sending data: ") + std::strerror(pending);
    return false;
  }

  void finish(std::string failure) {
    GError* rawError = nullptr;
    if (!g_socket_close(socket(), &rawError) && failure.empty()) failure = gio::messageOf(rawError);
    if (rawError) g_error_free(rawError);
    auto notify = std::move(done);
    notify(std::move(failure));
  }
};

}  // namespace

std::optional<uint16_t> portNumber(int64_t port) {
  if (port < 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

std::string portOutOfRange(int64_t port) {
  return "Port out of range: " + std::to_string(port) + " (a port is a number from 0 to 65535)";
}

void connectTcp(const std::string& host, uint16_t port, unsigned timeoutMs, ConnectDone done) {
  auto attempt = std::make_shared<ConnectAttempt>();
  attempt->target = describeTarget(host, port);
  attempt->timeoutMs = timeoutMs;
  attempt->done = std::move(done);
  if (host.find('\0') != std::string::npos) {
    attempt->settle(nullptr, "Invalid host name: it contains a NUL character");
    return;
  }

  gio::ObjectPtr<GSocketClient> client(g_socket_client_new());
  // The page names the peer itself; a proxy configured for web traffic has
  // no business relaying these raw connections.
  g_socket_client_set_enable_proxy(client.get(), FALSE);
  gio::ObjectPtr<GSocketConnectable> address(g_network_address_new(host.c_str(), port));
  if (timeoutMs > 0) attempt->timer = g_timeout_add(timeoutMs, onConnectTimeout, attempt.get());
  g_socket_client_connect_async(client.get(), address.get(), attempt->cancellable.get(), onConnected,
                                gio::holdShared(attempt));
}

void destroyConnection(GSocketConnection* connection) {
  if (!connection) return;
  // Closing the socket itself, not the stream, works even while a read or a
  // write is still pending on it, and never shuts the sending side down.
  g_socket_close(g_socket_connection_get_socket(connection), nullptr);
}

void closeOrderly(ConnectionPtr connection, CloseDone done) {
  auto closing = std::make_shared<OrderlyClose>();
  closing->connection = std::move(connection);
  closing->done = std::move(done);
  closing->start();
}

}  // namespace vandrel::network
