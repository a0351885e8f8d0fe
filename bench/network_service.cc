// sendTCP on its own, without the envelope's JSON: the service called as the
// dispatcher calls it, against an echoing peer on loopback, beside a plain
// blocking socket copy to the same peer and the Base64 work that the service
// does on the way (decoding the data, encoding the reply).
// Usage: build/network_service_bench [MiB] [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "platform/base64.h"
#include "services/native/network.h"

namespace {

using Clock = std::chrono::steady_clock;

// Serves `connections` connections one after another: reads exactly `size`
// bytes into one preallocated buffer, sends them back and closes.
class EchoPeer {
 public:
  // Port 0 in the value-initialised address lets the kernel pick a free loopback port, which
  // getsockname then reads back. A failure to bind or listen ends the whole process.
  EchoPeer(size_t size, int connections) : buffer_(size) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) < 0 || listen(listenFd_, 4) < 0) std::exit(1);
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // thread_ is the last member declared, so the buffer, the socket and the port are all set up
    // before the thread that uses them starts.
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) serveOne();
    });
  }
  // join waits until the thread has served all `connections`, so the caller must make exactly that
  // many connections; otherwise the thread stays blocked in accept and the destructor never
  // returns.
  ~EchoPeer() {
    thread_.join();
    close(listenFd_);
  }
  uint16_t port() const { return port_; }

 private:
  // Reads until the buffer is full or the peer stops sending, then echoes only the bytes it
  // received. Closing the connection is what lets the client's receive loop see the end.
  // MSG_NOSIGNAL keeps a departed client from raising SIGPIPE. Connections are served one at a
  // time, so they can share the single buffer.
  void serveOne() {
    int fd = accept(listenFd_, nullptr, nullptr);
    size_t got = 0;
    for (ssize_t n; got < buffer_.size() && (n = recv(fd, buffer_.data() + got, buffer_.size() - got, 0)) > 0;)
      got += static_cast<size_t>(n);
    for (size_t sent = 0; sent < got;) {
      ssize_t n = send(fd, buffer_.data() + sent, got - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(fd);
  }

  std::vector<char> buffer_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts the service and then spins the default main context until the reply callback fills
// outcome, so the time measured includes the main-loop dispatch. The fourth argument is passed
// through to the service as it stands.
double viaService(uint16_t port, const std::string& dataBase64, size_t size) {
  std::optional<vandrel::CommandOutcome> outcome;
  auto start = Clock::now();
  vandrel::network::sendTCP("127.0.0.1", port, dataBase64, 120000,
                            vandrel::Reply("sendTCP", [&](vandrel::CommandOutcome o) { outcome = std::move(o); }));
  while (!outcome) g_main_context_iteration(nullptr, TRUE);
  double took = secondsSince(start);
  const auto& map = outcome->resultMap;
  // The echo returns the same number of bytes, so the Base64 reply must be (size + 2) / 3 * 4
  // characters long. For 64 MiB that is 67108864 bytes, giving 22369622 groups and 89478488
  // characters.
  if (!map.contains("result") || map["result"].get<std::string>().size() != (size + 2) / 3 * 4) {
    std::fprintf(stderr, "sendTCP failed: %s\n", map.dump().substr(0, 200).c_str());
    std::exit(1);
  }
  return took;
}

// The same round trip with raw bytes and no Base64: connect, send everything, then read until the
// peer closes. The length check ends the process if the echo came back short.
double viaPlainSocket(uint16_t port, const std::string& data) {
  auto start = Clock::now();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) std::exit(1);
  for (size_t sent = 0; sent < data.size();) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, 0);
    if (n <= 0) std::exit(1);
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  std::vector<char> chunk(1 << 20);
  for (ssize_t n; (n = recv(fd, chunk.data(), chunk.size(), 0)) > 0;) reply.append(chunk.data(), static_cast<size_t>(n));
  close(fd);
  if (reply.size() != data.size()) std::exit(1);
  return secondsSince(start);
}

// Sorts the samples, then takes the best time from the front and the median at size / 2, which is
// the upper one for an even count. Throughput uses the best time. At least one sample is needed
// for front to exist.
void report(const char* name, std::vector<double> times, size_t mib) {
  std::sort(times.begin(), times.end());
  std::printf("%-40s best %6.3f s  median %6.3f s  %8.1f MiB/s\n", name, times.front(), times[times.size() / 2],
              static_cast<double>(mib) / times.front());
}

}  // namespace

// Defaults are 64 MiB and three rounds. size is the MiB count shifted into bytes.
int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  size_t size = mib << 20;
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);

  // Each round opens two connections, one through the service and one through a plain socket,
  // which is why the peer is told to serve twice the number of rounds.
  EchoPeer echo(size, 2 * rounds);
  std::vector<double> service, plain, decode, encode;
  std::string dataBase64;
  // The encode and decode steps are timed alone each round; the decoded copy is thrown away.
  // Because the peer echoes, the data and the reply are the same size, so encoding the data costs
  // what encoding the reply costs.
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    dataBase64 = vandrel::base64Encode(data);
    encode.push_back(secondsSince(start));
    start = Clock::now();
    std::string decoded = vandrel::base64Decode(dataBase64);
    decode.push_back(secondsSince(start));
    service.push_back(viaService(echo.port(), dataBase64, size));
    plain.push_back(viaPlainSocket(echo.port(), data));
  }
  std::printf("%zu MiB to an echoing peer on loopback, %d rounds\n", mib, rounds);
  report("sendTCP service (Base64 both ways incl.)", service, mib);
  report("  Base64 decoding of the data", decode, mib);
  report("  Base64 encoding of the reply", encode, mib);
  report("plain blocking socket copy", plain, mib);
  return 0;
}
