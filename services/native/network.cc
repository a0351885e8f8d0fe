#include "services/native/network.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/base64.h"
#include "services/native/charsets.h"
#include "services/native/tcp_connection.h"

namespace vandrel::network {
namespace {

constexpr size_t kReceiveChunk = 256 * 1024;
constexpr uint16_t kPingPort = 80;
constexpr unsigned kPingTimeoutMs = 5000;

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// ---------------------------------------------------------------- sendTCP

// The bytes of a reply as they arrive. Reads go straight into its tail, and
// it grows with realloc, which for large sizes remaps pages instead of
// copying them: a reply of many megabytes is never moved.
class ReceiveBuffer {
 public:
  ReceiveBuffer() = default;
  ReceiveBuffer(ReceiveBuffer&& other) noexcept { *this = std::move(other); }
  ReceiveBuffer& operator=(ReceiveBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~ReceiveBuffer() { g_free(data_); }

  // Room for `count` more bytes after the ones received.
  char* spaceFor(size_t count) {
    if (capacity_ - size_ < count) {
      capacity_ = std::max(size_ + count, capacity_ * 2);
      data_ = static_cast<char*>(g_realloc(data_, capacity_));
    }
    return data_ + size_;
  }
  void grow(size_t count) { size_ += count; }
  std::string_view bytes() const { return {data_ ? data_ : "", size_}; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// One sendTCP exchange: connect, send, then collect until the peer closes.
// Each pending read or write holds the exchange; its timer, which can only
// run while one of them is pending, uses a plain pointer. Whatever happens
// first settles the outcome; what follows finds it settled and only cleans
// up.
struct TcpExchange : std::enable_shared_from_this<TcpExchange> {
  Reply reply;
  std::string data;
  size_t sent = 0;
  unsigned timeoutMs = 0;
  ConnectionPtr connection;
  gio::ObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  guint timer = 0;
  ReceiveBuffer received;
  bool settled = false;

  void start(const std::string& host, uint16_t port) {
    connectTcp(host, port, timeoutMs, [self = shared_from_this()](ConnectionPtr made, std::string failure) {
      if (!made) return self->settleWithError(failure);
      self->connection = std::move(made);
      self->send();
    });
  }

  // The data is decoded once the connection stands; a text that is not
  // Base64 ends the exchange before anything is sent.
  void send() {
    try {
      data = base64Decode(data);
    } catch (const Base64Error& e) {
      return settleWithError(e.what());
    }
    if (data.empty()) return startReceiving();
    armTimer(onSendStalled);
    writeNext();
  }

  void writeNext() {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
    g_output_stream_write_async(out, data.data() + sent, data.size() - sent, G_PRIORITY_DEFAULT,
                                cancellable.get(), onWritten, gio::holdShared(shared_from_this()));
  }

  static void onWritten(GObject* stream, GAsyncResult* result, gpointer data) {
    auto self = gio::takeShared<TcpExchange>(data);
    GError* rawError = nullptr;
    gssize written = g_output_stream_write_finish(G_OUTPUT_STREAM(stream), result, &rawError);
    gio::ErrorPtr error(rawError);
    if (self->settled) return;
    if (written < 0) return self->settleWithError(gio::messageOf(error.get()));
    self->sent += static_cast<size_t>(written);
    if (self->sent < self->data.size()) {
      self->armTimer(onSendStalled);  // progress: the peer gets the full timeout again
      return self->writeNext();
    }
    self->startReceiving();
  }

  // The reply wait gets the whole timeout again, counted from the moment the
  // last byte went to the socket.
  void startReceiving() {
    std::string().swap(data);
    armTimer(onReceiveTimeout);
    readNext();
  }

  void readNext() {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
    g_input_stream_read_async(in, received.spaceFor(kReceiveChunk), kReceiveChunk, G_PRIORITY_DEFAULT,
                              cancellable.get(), onRead, gio::holdShared(shared_from_this()));
  }

  static void onRead(GObject* stream, GAsyncResult* result, gpointer data) {
    auto self = gio::takeShared<TcpExchange>(data);
    GError* rawError = nullptr;
    gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &rawError);
    gio::ErrorPtr error(rawError);
    if (self->settled) return;
    if (count < 0) return self->settleWithError(gio::messageOf(error.get()));
    if (count == 0) return self->settleWithReply();
    self->received.grow(static_cast<size_t>(count));
    self->readNext();
  }

  static gboolean onReceiveTimeout(gpointer data) {
    auto* self = static_cast<TcpExchange*>(data);
    self->timer = 0;
    self->settleWithError("TCP read timeout");  // what arrived so far is dropped
    return G_SOURCE_REMOVE;
  }

  static gboolean onSendStalled(gpointer data) {
    auto* self = static_cast<TcpExchange*>(data);
    self->timer = 0;
    self->settleWithError("TCP write timeout: the peer took no data for " + std::to_string(self->timeoutMs) +
                          " ms");
    return G_SOURCE_REMOVE;
  }

  void armTimer(GSourceFunc onExpiry) {
    if (timer) g_source_remove(timer);
    timer = g_timeout_add(timeoutMs, onExpiry, this);
  }

  // The connection is destroyed before the answer goes out, whatever the
  // outcome; a read or write still pending ends cancelled.
  void settle() {
    settled = true;
    if (timer) g_source_remove(std::exchange(timer, 0));
    g_cancellable_cancel(cancellable.get());
    destroyConnection(connection.get());
  }

  void settleWithError(const std::string& text) {
    settle();
    received = {};
    reply.error(text);
  }

  void settleWithReply() {
    settle();
    std::string encoded = base64Encode(received.bytes());
    received = {};
    reply.result(std::move(encoded));
  }
};

// ---------------------------------------------------------------- sendUDP

// Sends one datagram from a socket bound to the wildcard address of the
// destination's family, with address reuse, and closes it. Nothing waits:
// the socket never blocks.
std::string sendDatagram(GInetAddress* destination, uint16_t port, const std::string& bytes) {
  GSocketFamily family = g_inet_address_get_family(destination);
  GError* rawError = nullptr;
  gio::ObjectPtr<GSocket> socket(g_socket_new(family, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &rawError));
  gio::ErrorPtr error(rawError);
  if (!socket) return gio::messageOf(error.get());
  g_socket_set_blocking(socket.get(), FALSE);

  gio::ObjectPtr<GInetAddress> wildcard(g_inet_address_new_any(family));
  gio::ObjectPtr<GSocketAddress> local(g_inet_socket_address_new(wildcard.get(), 0));
  gio::ObjectPtr<GSocketAddress> remote(g_inet_socket_address_new(destination, port));
  std::string failure;
  if (!g_socket_bind(socket.get(), local.get(), TRUE, &rawError) ||
      g_socket_send_to(socket.get(), remote.get(), bytes.data(), bytes.size(), nullptr, &rawError) < 0) {
    error.reset(rawError);
    failure = gio::messageOf(error.get());
  }
  g_socket_close(socket.get(), nullptr);
  return failure;
}

// ---------------------------------------------------------- writeToSocket

struct SocketWrite : std::enable_shared_from_this<SocketWrite> {
  Reply reply;
  std::string text;
  Charset charset = Charset::Utf8;
  std::string bytes;
  ConnectionPtr connection;

  void start(const std::string& host, uint16_t port) {
    // No timeout of its own: the operating system's connect timeout applies.
    connectTcp(host, port, 0, [self = shared_from_this()](ConnectionPtr made, std::string failure) {
      if (!made) return self->reply.error(failure);
      self->connection = std::move(made);
      self->encodeAndWrite();
    });
  }

  void encodeAndWrite() {
    try {
      bytes = encodeText(text, charset);
    } catch (const EncodingError& e) {
      destroyConnection(connection.get());
      return reply.error(e.what());
    }
    if (bytes.empty()) return closeAndAnswer();
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
    g_output_stream_write_all_async(out, bytes.data(), bytes.size(), G_PRIORITY_DEFAULT, nullptr, onWritten,
                                    gio::holdShared(shared_from_this()));
  }

  static void onWritten(GObject* stream, GAsyncResult* result, gpointer data) {
    auto self = gio::takeShared<SocketWrite>(data);
    GError* rawError = nullptr;
    gboolean ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, &rawError);
    gio::ErrorPtr error(rawError);
    if (!ok) {
      destroyConnection(self->connection.get());
      return self->reply.error(gio::messageOf(error.get()));
    }
    self->closeAndAnswer();
  }

  void closeAndAnswer() {
    closeOrderly(std::move(connection), [self = shared_from_this()](std::string failure) {
      if (!failure.empty()) return self->reply.error(failure);
      self->reply.result(nullptr);
    });
  }
};

// ------------------------------------------------------------------- ping

// The host part of a URL (an IPv6 literal without its brackets), or the
// reason there is none.
bool hostOfUrl(const std::string& url, std::string& host, std::string& failure) {
  if (hasNul(url)) {
    failure = "the URL contains a NUL character";
    return false;
  }
  GError* rawError = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_PARSE_RELAXED, &rawError);
  gio::ErrorPtr error(rawError);
  if (!uri) {
    failure = gio::messageOf(error.get());
    return false;
  }
  const char* part = g_uri_get_host(uri);
  host = part ? part : "";
  g_uri_unref(uri);
  if (host.empty()) {
    failure = "the URL “" + url + "” names no host";
    return false;
  }
  return true;
}

unsigned timeoutFrom(int64_t milliseconds) {
  return static_cast<unsigned>(std::min<int64_t>(milliseconds, G_MAXUINT));
}

}  // namespace

void sendTCP(std::string host, int64_t port, std::string dataBase64, int64_t timeoutMs, Reply reply) {
  auto portValue = portNumber(port);
  if (!portValue) return reply.error(portOutOfRange(port));
  // A timeout that is not positive would either fail every connection at
  // once or wait forever for a silent peer; it is refused instead.
  if (timeoutMs <= 0)
    return reply.error("Invalid TCP timeout: " + std::to_string(timeoutMs) +
                       " ms (the timeout is a number of milliseconds greater than 0)");
  auto exchange = std::make_shared<TcpExchange>();
  exchange->reply = std::move(reply);
  exchange->data = std::move(dataBase64);
  exchange->timeoutMs = timeoutFrom(timeoutMs);
  exchange->start(host, *portValue);
}

void sendUDP(std::string host, int64_t port, std::string dataBase64, Reply reply) {
  auto portValue = portNumber(port);
  if (!portValue) return reply.error(portOutOfRange(port));
  std::string bytes;
  try {
    bytes = base64Decode(dataBase64);
  } catch (const Base64Error& e) {
    return reply.error(e.what());
  }
  gio::ObjectPtr<GInetAddress> destination(hasNul(host) ? nullptr : g_inet_address_new_from_string(host.c_str()));
  if (!destination)
    return reply.error("Invalid IP address: “" + host +
                       "” (sendUDP takes a literal IPv4 or IPv6 address; host names are not resolved)");
  std::string failure = sendDatagram(destination.get(), *portValue, bytes);
  if (!failure.empty()) return reply.error(failure);
  reply.result(nullptr);
}

void writeToSocket(std::string host, int64_t port, std::string text, std::string charsetName, Reply reply) {
  auto charset = charsetNamed(charsetName);
  if (!charset) return reply.error("Unsupported charset: " + charsetName);
  auto portValue = portNumber(port);
  if (!portValue) return reply.error(portOutOfRange(port));
  auto write = std::make_shared<SocketWrite>();
  write->reply = std::move(reply);
  write->text = std::move(text);
  write->charset = *charset;
  write->start(host, *portValue);
}

void ping(std::string url, Reply reply) {
  static const std::string kUnreachable = "Host is not reachable: ";
  std::string host;
  std::string failure;
  if (!hostOfUrl(url, host, failure)) return reply.result(kUnreachable + failure);
  auto pending = std::make_shared<Reply>(std::move(reply));
  connectTcp(host, kPingPort, kPingTimeoutMs, [pending](ConnectionPtr made, std::string failure) {
    if (!made) return pending->result(kUnreachable + failure);
    destroyConnection(made.get());
    pending->result(nullptr);
  });
}

}  // namespace vandrel::network
