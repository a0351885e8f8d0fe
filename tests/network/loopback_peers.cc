/*
 * Carries the loopback peers through plain POSIX sockets. A TcpPeer binds and listens, then runs a
 * single thread that polls the listening socket in 50 ms slices, accepts connections one after
 * another, wraps each in a PeerConnection for the caller's serve function, and closes it once
 * serve returns. Every read a PeerConnection makes goes through waitReadable, which also polls in
 * slices and gives up once the peer's stopping_ flag is set, so the destructor's join never waits
 * long. Received bytes and stream endings are recorded in the peer under its mutex, while the
 * accepted and served counts are atomics, so the test thread can read them while the peer runs.
 * DroppingListener fills its own accept queue, and BoundSocket keeps a bound port open without
 * listening.
 */
#include "network/loopback_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glib.h>

namespace vandrel::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// No wait in a peer lasts longer than this, whatever the client does.
constexpr milliseconds kPatience{15000};
// Granularity of every poll and sleep, and so the longest delay before a stopping peer notices.
constexpr milliseconds kSlice{50};

// Storage is large enough for either family; length tells bind and connect how much of it is
// valid.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Loopback in the chosen family, with the port in network byte order.
Address loopback(Family family, uint16_t port) {
  Address a;
  if (family == Family::V4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_addr = in6addr_loopback;
    a.length = sizeof(sockaddr_in6);
  }
  return a;
}

int domainOf(Family family) { return family == Family::V4 ? AF_INET : AF_INET6; }

// Reads back the port actually bound, so binding to port 0 yields the port the kernel picked.
uint16_t boundPort(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

// A socket bound to loopback, or -1 with `error` set.
int boundSocket(Family family, int type, uint16_t port, std::string& error) {
  int fd = socket(domainOf(family), type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  int on = 1;
  // Lets a fixed port such as 80 be bound again right after an earlier peer on it closed, while
  // its old connections are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  Address a = loopback(family, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a.storage), a.length) < 0) {
    error = "cannot bind " + std::string(loopbackHost(family)) + " port " + std::to_string(port) + ": " +
            std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// True only when an event is ready within the limit; a timeout or a failed poll both give false.
bool pollFor(int fd, short events, milliseconds limit) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

const char* loopbackHost(Family family) { return family == Family::V4 ? "127.0.0.1" : "::1"; }

std::ostream& operator<<(std::ostream& out, PeerConnection::End end) {
  switch (end) {
    case PeerConnection::End::Orderly: return out << "orderly end";
    case PeerConnection::End::Reset: return out << "reset";
    case PeerConnection::End::GaveUp: return out << "still open";
  }
  return out;
}

// ------------------------------------------------------------ PeerConnection

bool PeerConnection::waitReadable(milliseconds limit) {
  auto deadline = Clock::now() + limit;
  // Polls in slices so that a stop is seen within 50 ms. POLLIN also fires at end of stream or on
  // error, and the caller's recv then returns 0 or -1.
  while (!peer_.stopping() && Clock::now() < deadline)
    if (pollFor(fd_, POLLIN, kSlice)) return true;
  return false;
}

std::string PeerConnection::readExactly(size_t count) {
  std::string got;
  char buffer[64 * 1024];
  auto deadline = Clock::now() + kPatience;
  while (got.size() < count && Clock::now() < deadline && waitReadable(kPatience)) {
    // Asks for no more than is still missing, so bytes beyond count stay in the socket for the
    // serve function's next read.
    ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  // Records whatever arrived, even when it is short because of a close, a stop or the deadline.
  peer_.record(got);
  return got;
}

PeerConnection::End PeerConnection::readToEnd() {
  char buffer[64 * 1024];
  auto deadline = Clock::now() + kPatience;
  End end = End::GaveUp;
  while (Clock::now() < deadline && waitReadable(kPatience)) {
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      peer_.record(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    // recv returning 0 is a normal close; a negative value (such as a reset) counts as Reset.
    // Leaving by deadline or stop keeps GaveUp, and the ending is recorded in every case.
    end = n == 0 ? End::Orderly : End::Reset;
    break;
  }
  peer_.recordEnd(end);
  return end;
}

bool PeerConnection::staysSilentFor(milliseconds quiet) {
  if (!waitReadable(quiet)) return true;
  char byte;
  // Peeks without consuming. A result of zero or less means the stream ended or failed with no
  // data, which still counts as silent.
  return recv(fd_, &byte, 1, MSG_PEEK) <= 0;
}

void PeerConnection::write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error instead of SIGPIPE, and the write then simply stops.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void PeerConnection::resetOnClose() {
  // Linger on with a zero timeout makes the close in run send a reset and drop any unsent data.
  linger abort{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void PeerConnection::pause(milliseconds duration) {
  auto deadline = Clock::now() + duration;
  while (!peer_.stopping() && Clock::now() < deadline) std::this_thread::sleep_for(std::min(duration, kSlice));
}

// ------------------------------------------------------------------- TcpPeer

TcpPeer::TcpPeer(Serve serve, Family family, uint16_t port) : serve_(std::move(serve)), family_(family) {
  listenFd_ = boundSocket(family, SOCK_STREAM, port, bindError_);
  // On a bind failure no thread starts and listenFd_ stays -1, which makes listening() false.
  if (listenFd_ < 0) return;
  listen(listenFd_, 16);
  port_ = boundPort(listenFd_);
  // Started last, after port_ is known, because run uses the listening socket from its first
  // iteration.
  thread_ = std::thread([this] { run(); });
}

TcpPeer::~TcpPeer() {
  // The flag is set before the join so that every slice-bounded loop in the thread exits. The
  // listening socket is closed only after the join, so run never polls a closed descriptor.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
}

void TcpPeer::run() {
  while (!stopping_) {
    if (!pollFor(listenFd_, POLLIN, kSlice)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    // The increment comes first, so a main loop woken here already sees the new count.
    g_main_context_wakeup(nullptr);
    PeerConnection connection(*this, fd);
    // A null serve leaves the connection to be closed at once. Closing after serve returns is what
    // ends the stream the client is reading.
    if (serve_) serve_(connection);
    close(fd);
    // Counted after the close, so a test awaiting served() knows the client has been given the end
    // of stream.
    ++served_;
    // The test's main loop may be waiting for this, with nothing else to
    // wake it.
    g_main_context_wakeup(nullptr);
  }
}

void TcpPeer::record(std::string_view bytes) {
  // Called from the peer's thread while the test thread may be reading; the getters return copies
  // under the same lock.
  std::lock_guard lock(mutex_);
  received_.append(bytes);
}

void TcpPeer::recordEnd(PeerConnection::End end) {
  std::lock_guard lock(mutex_);
  endings_.push_back(end);
}

std::string TcpPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<PeerConnection::End> TcpPeer::endings() const {
  std::lock_guard lock(mutex_);
  return endings_;
}

// ---------------------------------------------------------- DroppingListener

DroppingListener::DroppingListener(Family family, uint16_t port) {
  listenFd_ = boundSocket(family, SOCK_STREAM, port, bindError_);
  if (listenFd_ < 0) return;
  // With a backlog of 0 the kernel queues one connection; once the queue is
  // full it drops further SYNs. Connect until an attempt stays unanswered.
  listen(listenFd_, 0);
  port_ = boundPort(listenFd_);
  Address target = loopback(family, port_);
  // Each filler connects without blocking. An immediate success means it was queued, so the loop
  // tries again. EINPROGRESS followed by no writability within 300 ms means the handshake went
  // unanswered, so the queue is full. Any other error stops the attempts.
  for (int attempt = 0; attempt < 16 && !full_; ++attempt) {
    int fd = socket(domainOf(family), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Fillers are kept open until destruction, because closing one could free its place in the
    // queue.
    fillers_.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&target.storage), target.length) == 0) continue;
    if (errno != EINPROGRESS) break;
    full_ = !pollFor(fd, POLLOUT, milliseconds(300));
  }
  // Makes listening() false with a reason, so the tests that need a full queue skip.
  if (!full_) bindError_ = "the accept queue could not be filled";
}

DroppingListener::~DroppingListener() {
  for (int fd : fillers_) close(fd);
  if (listenFd_ >= 0) close(listenFd_);
}

// --------------------------------------------- BoundSocket and its kinds

BoundSocket::BoundSocket(Family family, int type) {
  std::string error;
  // The error text is dropped; on failure fd_ stays -1 and port_ stays 0.
  fd_ = boundSocket(family, type, 0, error);
  if (fd_ >= 0) port_ = boundPort(fd_);
}

BoundSocket::~BoundSocket() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> UdpPeer::receive(milliseconds limit) {
  if (fd_ < 0 || !pollFor(fd_, POLLIN, limit)) return std::nullopt;
  // 65536 bytes is more than any UDP payload, so no datagram is cut. An empty datagram gives an
  // empty string, which differs from nullopt.
  std::string datagram(65536, '\0');
  ssize_t n = recv(fd_, datagram.data(), datagram.size(), 0);
  if (n < 0) return std::nullopt;
  datagram.resize(static_cast<size_t>(n));
  return datagram;
}

uint16_t unusedUdpPort(Family family) {
  std::string error;
  int fd = boundSocket(family, SOCK_DGRAM, 0, error);
  // Binds to port 0 only to learn a free port, then closes the socket; when binding fails, 9 is
  // returned instead.
  uint16_t port = fd >= 0 ? boundPort(fd) : 9;
  if (fd >= 0) close(fd);
  return port;
}

}  // namespace vandrel::testing
