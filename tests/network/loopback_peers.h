#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Peers on loopback for the network commands to talk to: plain POSIX sockets
// served by a thread of their own, so that the main loop under test and the
// peer never wait for each other. Every wait here is bounded, and a peer
// stops when it is destroyed.
namespace vandrel::testing {

enum class Family { V4, V6 };

// "127.0.0.1" or "::1".
const char* loopbackHost(Family family);

class TcpPeer;

// One accepted connection, as the peer's behaviour sees it. Everything read
// is also recorded in the peer.
class PeerConnection {
 public:
  PeerConnection(TcpPeer& peer, int fd) : peer_(peer), fd_(fd) {}

  // Reads until `count` bytes have come, the stream ends or the peer stops.
  std::string readExactly(size_t count);

  enum class End { Orderly, Reset, GaveUp };
  // Reads until the other side closes; says how the stream ended.
  End readToEnd();

  // Nothing read for `quiet`: true when no byte came (the stream may have ended).
  bool staysSilentFor(std::chrono::milliseconds quiet);

  void write(std::string_view bytes);
  // Makes the coming close reset the connection instead of ending it.
  void resetOnClose();
  void pause(std::chrono::milliseconds duration);
  int fd() const { return fd_; }

 private:
  bool waitReadable(std::chrono::milliseconds limit);
  TcpPeer& peer_;
  int fd_;
};

std::ostream& operator<<(std::ostream& out, PeerConnection::End end);

// A TCP listener on loopback that serves its connections one after another
// with `serve`, then closes each. Port 0 picks a free port.
class TcpPeer {
 public:
  using Serve = std::function<void(PeerConnection&)>;

  explicit TcpPeer(Serve serve, Family family = Family::V4, uint16_t port = 0);
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  // False when the address could not be bound (e.g. port 80 in use); then
  // bindError() says why.
  bool listening() const { return listenFd_ >= 0; }
  const std::string& bindError() const { return bindError_; }
  uint16_t port() const { return port_; }
  const char* host() const { return loopbackHost(family_); }

  int accepted() const { return accepted_; }
  int served() const { return served_; }
  std::string received() const;
  std::vector<PeerConnection::End> endings() const;

  bool stopping() const { return stopping_; }

 private:
  friend class PeerConnection;
  void run();
  void record(std::string_view bytes);
  void recordEnd(PeerConnection::End end);

  Serve serve_;
  Family family_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::string bindError_;
  std::atomic<int> accepted_{0};
  std::atomic<int> served_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string received_;
  std::vector<PeerConnection::End> endings_;
  std::thread thread_;
};

// A listener whose accept queue is full: new connection attempts to it are
// dropped by the kernel, so a connect waits until it gives up. Nothing ever
// accepts. listening() is false when the port could not be bound.
class DroppingListener {
 public:
  explicit DroppingListener(Family family = Family::V4, uint16_t port = 0);
  ~DroppingListener();
  DroppingListener(const DroppingListener&) = delete;
  DroppingListener& operator=(const DroppingListener&) = delete;

  bool listening() const { return listenFd_ >= 0 && full_; }
  const std::string& bindError() const { return bindError_; }
  uint16_t port() const { return port_; }

 private:
  int listenFd_ = -1;
  uint16_t port_ = 0;
  bool full_ = false;
  std::string bindError_;
  std::vector<int> fillers_;
};

// A socket bound to a free port on loopback, closed when it goes.
class BoundSocket {
 public:
  BoundSocket(Family family, int type);
  ~BoundSocket();
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  uint16_t port() const { return port_; }

 protected:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port on which nothing listens: bound, so no one else takes it, but
// never listening, so connections to it are refused.
class RefusingPort : public BoundSocket {
 public:
  explicit RefusingPort(Family family = Family::V4) : BoundSocket(family, SOCK_STREAM) {}
};

// A UDP socket on loopback.
class UdpPeer : public BoundSocket {
 public:
  explicit UdpPeer(Family family = Family::V4) : BoundSocket(family, SOCK_DGRAM) {}
  // The next datagram, or nothing when none comes within `limit`.
  std::optional<std::string> receive(std::chrono::milliseconds limit);
};

// A free UDP port on loopback at the moment of the call.
uint16_t unusedUdpPort(Family family = Family::V4);

}  // namespace vandrel::testing
