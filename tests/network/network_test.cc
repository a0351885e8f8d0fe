// The network commands against real peers on loopback.
#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "bridge/execute.h"
#include "network/loopback_peers.h"
#include "platform/base64.h"
#include "services/native/network.h"
#include "support/main_loop.h"

namespace vandrel::network {
namespace {

using namespace std::chrono_literals;
using testing::DroppingListener;
using testing::Family;
using testing::PeerConnection;
using testing::RefusingPort;
using testing::TcpPeer;
using testing::UdpPeer;
using Clock = std::chrono::steady_clock;

// A command that did not complete is reported with its failure text, yet its map is still returned
// so the test can continue.
Json resultOf(const CommandOutcome& outcome) {
  EXPECT_TRUE(outcome.completed) << outcome.failure;
  return outcome.resultMap;
}

Json sendTcp(const std::string& host, int64_t port, const std::string& bytes, int64_t timeoutMs,
             std::chrono::milliseconds* took = nullptr) {
  // The time measured covers the whole command, from the call until awaitCommand returns.
  auto started = Clock::now();
  auto outcome = testing::awaitCommand(
      [&](Reply r) { sendTCP(host, port, base64Encode(bytes), timeoutMs, std::move(r)); });
  if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return resultOf(outcome);
}

// Takes base64 text as it is, so callers can pass invalid text.
Json sendUdp(const std::string& host, int64_t port, const std::string& dataBase64) {
  return resultOf(testing::awaitCommand([&](Reply r) { sendUDP(host, port, dataBase64, std::move(r)); }));
}

Json writeText(const std::string& host, int64_t port, const std::string& text, const std::string& charset) {
  return resultOf(testing::awaitCommand([&](Reply r) { writeToSocket(host, port, text, charset, std::move(r)); }));
}

Json pingUrl(const std::string& url, std::chrono::milliseconds limit = 30s) {
  return resultOf(testing::awaitCommand([&](Reply r) { ping(url, std::move(r)); }, limit));
}

Json result(Json value) { return Json{{"result", std::move(value)}}; }
Json error(const std::string& text) { return Json{{"error", text}}; }

// Empty when there is no error, so find and rfind checks fail cleanly instead of throwing on a
// missing member.
std::string errorText(const Json& map) { return map.contains("error") ? map["error"].get<std::string>() : ""; }

// A reply of `size` bytes that is not one repeated value, so that a chunk out
// of place shows.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  // The i / 251 term shifts the pattern so it does not repeat every 256 bytes. For example, i =
  // 256 gives 1 rather than the 0 at i = 0, and i = 251 gives 222.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Waits until the peer has finished with its connections.
void awaitServed(const TcpPeer& peer, int count = 1) {
  // Waits up to twenty seconds.
  EXPECT_TRUE(testing::spinUntil([&] { return peer.served() >= count; }, 20s)) << "the peer still serves";
}

// ------------------------------------------------------------------ sendTCP

TEST(SendTcp, CollectsEveryChunkInOrderUntilThePeerCloses) {
  const std::string reply = patterned(1 << 20);
  TcpPeer peer([&](PeerConnection& c) {
    c.readExactly(5);
    // The megabyte goes out in six pieces with 20 ms pauses between them, so the client sees
    // separate reads. The result must match byte for byte, which checks both order and
    // completeness.
    const size_t cuts[] = {1, 4096, 70000, 300000, 600000};
    size_t from = 0;
    for (size_t to : cuts) {
      c.write(std::string_view(reply).substr(from, to - from));
      c.pause(20ms);
      from = to;
    }
    c.write(std::string_view(reply).substr(from));
  });
  EXPECT_EQ(sendTcp(peer.host(), peer.port(), "hello", 5000), result(base64Encode(reply)));
  awaitServed(peer);
  // The peer closes when serve returns, which ends the reply. Its record shows the client sent
  // exactly its five bytes.
  EXPECT_EQ(peer.received(), "hello");
}

TEST(SendTcp, ReachesLiteralAddressesOfBothFamiliesAndLocalhost) {
  struct Case {
    Family family;
    std::string host;
  } cases[] = {{Family::V4, "127.0.0.1"}, {Family::V6, "::1"}, {Family::V4, "localhost"}};
  for (const auto& c : cases) {
    // A fresh echo peer for each case; "localhost" is served by an IPv4 peer.
    TcpPeer peer([](PeerConnection& conn) { conn.write(conn.readExactly(3) + "!"); }, c.family);
    ASSERT_TRUE(peer.listening()) << peer.bindError();
    EXPECT_EQ(sendTcp(c.host, peer.port(), "abc", 5000), result(base64Encode("abc!"))) << c.host;
  }
}

TEST(SendTcp, AReplyKeptOpenTimesOutAndIsDropped) {
  TcpPeer peer([](PeerConnection& c) {
    c.readExactly(4);
    c.write("partial answer");
    // The peer sends part of an answer but never closes, so the client reaches its 300 ms read
    // timeout, discards the partial answer and ends the connection itself.
    c.readToEnd();  // until the client destroys the connection
  });
  std::chrono::milliseconds took{};
  EXPECT_EQ(sendTcp(peer.host(), peer.port(), "ask!", 300, &took), error("TCP read timeout"));
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3000ms);
  awaitServed(peer);
  ASSERT_EQ(peer.endings().size(), 1u);
  // The ending is an Orderly close or a Reset rather than GaveUp, so the client did not leave the
  // connection open.
  EXPECT_NE(peer.endings()[0], PeerConnection::End::GaveUp) << "the connection was left open";
}

TEST(SendTcp, APeerThatClosesWithoutAnswerGivesAnEmptyResult) {
  // Reading the two bytes and returning lets run close the stream, which gives an empty result
  // rather than an error.
  TcpPeer peer([](PeerConnection& c) { c.readExactly(2); });
  EXPECT_EQ(sendTcp(peer.host(), peer.port(), "hi", 5000), result(""));
}

TEST(SendTcp, EmptyDataSendsNothingAndStillWaitsForTheClose) {
  bool silent = false;
  TcpPeer peer([&](PeerConnection& c) {
    // True only when the client sent no byte during the 300 ms. The reply that follows then
    // reaches a client still waiting for the close.
    silent = c.staysSilentFor(300ms);
    c.write("late");
  });
  std::chrono::milliseconds took{};
  EXPECT_EQ(sendTcp(peer.host(), peer.port(), "", 5000, &took), result(base64Encode("late")));
  EXPECT_GE(took, 300ms);
  awaitServed(peer);
  EXPECT_TRUE(silent);
  EXPECT_EQ(peer.received(), "");
}

TEST(SendTcp, ARefusedConnectionAnswersWithItsFailure) {
  RefusingPort closed;
  // The bound but non-listening port refuses the connection, and that refusal is what the answer
  // reports.
  Json answer = sendTcp("127.0.0.1", closed.port(), "x", 5000);
  EXPECT_NE(errorText(answer).find("refused"), std::string::npos) << answer.dump();
}

TEST(SendTcp, DroppedConnectionAttemptsGiveUpAfterTheTimeout) {
  DroppingListener dropping;
  // The queue could not be filled on this host, so the case cannot be set up.
  if (!dropping.listening()) GTEST_SKIP() << dropping.bindError();
  std::chrono::milliseconds took{};
  Json answer = sendTcp("127.0.0.1", dropping.port(), "x", 500, &took);
  EXPECT_FALSE(errorText(answer).empty()) << answer.dump();
  // The failure happens while connecting, not while reading, and the 500 ms bound shows the
  // timeout covers the connect as well.
  EXPECT_NE(errorText(answer), "TCP read timeout");
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 5000ms);
}

TEST(SendTcp, InvalidBase64SendsNothingAndReleasesTheConnection) {
  TcpPeer peer([](PeerConnection& c) { c.readToEnd(); });
  auto outcome = testing::awaitCommand([&](Reply r) { sendTCP(peer.host(), peer.port(), "not base64!", 5000, std::move(r)); });
  // The connection is still made, but nothing is sent and the client closes it.
  EXPECT_NE(errorText(resultOf(outcome)).find("Base64"), std::string::npos) << outcome.resultMap.dump();
  awaitServed(peer);
  EXPECT_EQ(peer.received(), "");
  ASSERT_EQ(peer.endings().size(), 1u);
  EXPECT_NE(peer.endings()[0], PeerConnection::End::GaveUp);
}

TEST(SendTcp, APeerThatTakesNoDataEndsTheSendAfterTheTimeout) {
  TcpPeer peer([](PeerConnection& c) { c.pause(10s); });
  std::chrono::milliseconds took{};
  // The peer never reads, so once the kernel buffers fill, the 64 MiB send stalls until the 400 ms
  // write timeout.
  Json answer = sendTcp(peer.host(), peer.port(), std::string(64 << 20, 'x'), 400, &took);
  EXPECT_NE(errorText(answer).find("TCP write timeout"), std::string::npos) << answer.dump();
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 20000ms);  // the kernel takes some megabytes before the send stalls
}

TEST(SendTcp, TimeoutsThatAreNotPositiveAreRefusedWithoutConnecting) {
  TcpPeer peer(nullptr);
  // Zero, negative and the most negative value are all refused. A null serve would accept and
  // close any connection, which the count below would show.
  for (int64_t timeout : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    Json answer = sendTcp(peer.host(), peer.port(), "x", timeout);
    EXPECT_NE(errorText(answer).find("Invalid TCP timeout"), std::string::npos) << answer.dump();
  }
  // Gives a stray connection time to be accepted before the count is checked.
  testing::spinFor(200ms);
  EXPECT_EQ(peer.accepted(), 0);
}

TEST(SendTcp, AHugeTimeoutStillWorks) {
  TcpPeer peer([](PeerConnection& c) { c.write(c.readExactly(1)); });
  // INT64_MAX milliseconds must still work as a normal limit for the exchange.
  EXPECT_EQ(sendTcp(peer.host(), peer.port(), "z", INT64_MAX), result(base64Encode("z")));
}

// A silent peer holds its own command, not the main loop.
TEST(SendTcp, AWaitingExchangeLetsOtherCommandsFinishFirst) {
  TcpPeer silent([](PeerConnection& c) { c.readToEnd(); });
  UdpPeer udp;
  std::optional<CommandOutcome> tcpOutcome;
  // Called directly, so the TCP command stays pending while the UDP command runs to completion on
  // the same loop.
  sendTCP(silent.host(), silent.port(), base64Encode("q"), 1500,
          Reply("sendTCP", [&](CommandOutcome o) { tcpOutcome = std::move(o); }));
  EXPECT_EQ(sendUdp("127.0.0.1", udp.port(), base64Encode("meanwhile")), result(nullptr));
  EXPECT_FALSE(tcpOutcome.has_value());
  ASSERT_TRUE(testing::spinUntil([&] { return tcpOutcome.has_value(); }, 20s));
  // The pending command ends on its own 1500 ms read timeout.
  EXPECT_EQ(tcpOutcome->resultMap, error("TCP read timeout"));
}

// ---------------------------------------------------------- ports, all three

TEST(NetworkPorts, PortsOutsideTheRangeAreRefusedWithAClearText) {
  // Covers just below and just above the range, a value far above it and both 64-bit extremes.
  // Each of the three commands must begin its error with the same text and the decimal port.
  for (int64_t port : {int64_t{-1}, int64_t{65536}, int64_t{70000}, INT64_MAX, INT64_MIN}) {
    const std::string expected = "Port out of range: " + std::to_string(port);
    EXPECT_EQ(errorText(sendTcp("127.0.0.1", port, "x", 1000)).rfind(expected, 0), 0u) << port;
    EXPECT_EQ(errorText(sendUdp("127.0.0.1", port, "")).rfind(expected, 0), 0u) << port;
    EXPECT_EQ(errorText(writeText("127.0.0.1", port, "x", "utf8")).rfind(expected, 0), 0u) << port;
  }
}

// ------------------------------------------------------------------ sendUDP

TEST(SendUdp, SendsOneDatagramToALiteralAddress) {
  // Length 10 is given explicitly because the bytes contain a NUL. The empty payload must arrive
  // as one empty datagram.
  const std::string bytes("\0\x01binary\xff\n", 10);
  for (Family family : {Family::V4, Family::V6}) {
    for (const std::string& payload : {bytes, std::string()}) {
      UdpPeer peer(family);
      EXPECT_EQ(sendUdp(testing::loopbackHost(family), peer.port(), base64Encode(payload)), result(nullptr));
      EXPECT_EQ(peer.receive(2s), std::optional<std::string>(payload)) << testing::loopbackHost(family);
      EXPECT_EQ(peer.receive(50ms), std::nullopt) << "more than one datagram";
    }
  }
}

TEST(SendUdp, AnswersNullEvenWhenNobodyListens) {
  // UDP needs no listener, so sending to an unused port still answers null.
  EXPECT_EQ(sendUdp("127.0.0.1", testing::unusedUdpPort(), base64Encode("anyone?")), result(nullptr));
}

TEST(SendUdp, RefusesHostNamesAndInvalidDataWithoutSending) {
  UdpPeer peer;
  // sendUDP refuses host names, unlike sendTCP, which reached "localhost".
  EXPECT_NE(errorText(sendUdp("localhost", peer.port(), base64Encode("x"))), "");
  EXPECT_NE(errorText(sendUdp("127.0.0.1", peer.port(), "%%%")).find("Base64"), std::string::npos);
  // An address followed by a NUL and more text is refused as a whole, not cut at the NUL; nothing
  // reaches the peer for any of the three cases.
  EXPECT_NE(errorText(sendUdp(std::string("127.0.0.1\0evil", 14), peer.port(), "")), "");
  EXPECT_EQ(peer.receive(200ms), std::nullopt);
}

// ------------------------------------------------------------ writeToSocket

// Serves one connection: reads everything until the client closes.
struct RecordingPeer : TcpPeer {
  // Reads until the client closes and records everything, so received() is the exact bytes sent.
  RecordingPeer() : TcpPeer([](PeerConnection& c) { c.readToEnd(); }) {}
};

TEST(WriteToSocket, EncodesTheTextInTheChosenCharset) {
  struct Case {
    const char* charset;
    std::string text;
    std::optional<std::string> bytes;  // nothing: the text does not fit
  } cases[] = {
      {"latin1", "é", "\xE9"},
      {"Latin1", "é", "\xE9"},
      {"ISO-8859-1", "ÿ!", "\xFF!"},
      {"utf8", "é", "\xC3\xA9"},
      {"UTF-8", "é", "\xC3\xA9"},
      {"utf-8", "😀", "\xF0\x9F\x98\x80"},
      {"ascii", "Hi\r\n", "Hi\r\n"},
      {"ASCII", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"ascii", "é", std::nullopt},
      {"ascii", "abc\x7f\xc2\x80", std::nullopt},
      {"latin1", "€", std::nullopt},
      {"latin1", "😀", std::nullopt},
      {"utf8", "", ""},
      {"latin1", "", ""},
  };
  // The peer accepts a connection in every case. When the text cannot be encoded, the command
  // fails after connecting and sends nothing. U+007F is ASCII but U+0080 is not, and latin1 takes
  // only code points up to U+00FF, so "€" and the emoji fail.
  for (const auto& c : cases) {
    RecordingPeer peer;
    Json answer = writeText(peer.host(), peer.port(), c.text, c.charset);
    awaitServed(peer);
    SCOPED_TRACE(std::string(c.charset) + " " + c.text);
    EXPECT_EQ(peer.accepted(), 1);
    if (c.bytes) {
      EXPECT_EQ(answer, result(nullptr));
      EXPECT_EQ(peer.received(), *c.bytes);
      ASSERT_EQ(peer.endings().size(), 1u);
      EXPECT_EQ(peer.endings()[0], PeerConnection::End::Orderly);
    } else {
      EXPECT_FALSE(errorText(answer).empty()) << answer.dump();
      EXPECT_EQ(peer.received(), "");
    }
  }
}

TEST(WriteToSocket, UnknownCharsetNamesAreRefusedBeforeConnecting) {
  RecordingPeer peer;
  // Only the listed spellings count: a dash variant, surrounding spaces, another name or an empty
  // name are refused with the exact text, and before any connection is made.
  for (const char* name : {"latin-1", "us-ascii", "iso8859-1", " utf-8", "utf-8 ", "utf16", ""})
    EXPECT_EQ(writeText(peer.host(), peer.port(), "x", name), error(std::string("Unsupported charset: ") + name));
  testing::spinFor(200ms);
  EXPECT_EQ(peer.accepted(), 0);
}

TEST(WriteToSocket, ALargeTextArrivesWholeBeforeTheOrderlyClose) {
  RecordingPeer peer;
  std::string text;
  // About 2.5 MB of lines, far more than one send takes.
  for (int i = 0; i < 200000; ++i) text += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(writeText(peer.host(), peer.port(), text, "ascii"), result(nullptr));
  awaitServed(peer);
  EXPECT_EQ(peer.received(), text);
  EXPECT_EQ(peer.endings(), std::vector{PeerConnection::End::Orderly});
}

TEST(WriteToSocket, APeerThatTalksBackStillGetsEveryByte) {
  TcpPeer peer([](PeerConnection& c) {
    // The client never reads these 100000 bytes, yet writing the 3 MiB still completes, so traffic
    // from the peer does not hold up the write.
    c.write(std::string(100000, 'g'));  // a greeting the client never reads
    c.readToEnd();
  });
  std::string text(3 << 20, 'd');
  EXPECT_EQ(writeText(peer.host(), peer.port(), text, "utf8"), result(nullptr));
  awaitServed(peer);
  EXPECT_EQ(peer.received().size(), text.size());
  EXPECT_EQ(peer.endings(), std::vector{PeerConnection::End::Orderly});
}

TEST(WriteToSocket, APeerThatResetsTheConnectionGivesAnError) {
  TcpPeer peer([](PeerConnection& c) {
    c.readExactly(10);
    // The peer resets after 10 bytes, so the rest of the 32 MiB, which the kernel cannot buffer
    // entirely, meets the reset and the command fails.
    c.resetOnClose();
  });
  Json answer = writeText(peer.host(), peer.port(), std::string(32 << 20, 'r'), "latin1");
  EXPECT_FALSE(errorText(answer).empty()) << answer.dump();
}

TEST(WriteToSocket, ARefusedConnectionIsAnError) {
  RefusingPort closed;
  EXPECT_NE(errorText(writeText("127.0.0.1", closed.port(), "x", "utf8")).find("refused"), std::string::npos);
}

// The page's unpaired surrogate reaches the command as U+FFFD through the
// envelope decoder: UTF-8 sends EF BF BD, the narrow charsets refuse it.
TEST(WriteToSocket, AnUnpairedSurrogateFromThePage) {
  struct Case {
    const char* charset;
    std::optional<std::string> bytes;
  } cases[] = {{"utf8", "a\xEF\xBF\xBD" "b"}, {"latin1", std::nullopt}, {"ascii", std::nullopt}};
  for (const auto& c : cases) {
    RecordingPeer peer;
    std::string envelope = R"({"command":"writeToSocket","id":9,"arguments":["127.0.0.1",)" +
                           std::to_string(peer.port()) + R"(,"a\ud800b",")" + c.charset + R"("]})";
    std::optional<std::string> script;
    bridge::execute(envelope, [&](std::string s) { script = std::move(s); });
    ASSERT_TRUE(testing::spinUntil([&] { return script.has_value(); }));
    awaitServed(peer);
    if (c.bytes) {
      EXPECT_EQ(*script, R"(window.flutterCallback('writeToSocket', {"result":null}, '9');)");
      EXPECT_EQ(peer.received(), *c.bytes);
    } else {
      EXPECT_NE(script->find(R"({"error":"The text cannot be encoded)"), std::string::npos) << *script;
      EXPECT_EQ(peer.received(), "");
    }
  }
}

// --------------------------------------------------------------------- ping

TEST(Ping, TextsWithoutAHostAreNotReachable) {
  // Bare addresses, a name and port without a scheme, an empty text, a scheme with no host, a file
  // or mail URL, and an unclosed IPv6 bracket all give a result string rather than an error
  // member.
  for (const char* url : {"127.0.0.1", "localhost", "localhost:80", "", "http://", "file:///tmp",
                          "mailto:someone@localhost", "http://[::1"}) {
    Json answer = pingUrl(url);
    ASSERT_TRUE(answer["result"].is_string()) << url << " " << answer.dump();
    EXPECT_EQ(answer["result"].get<std::string>().rfind("Host is not reachable: ", 0), 0u) << url;
    EXPECT_FALSE(answer.contains("error"));
  }
}

// Everything that needs port 80 on loopback, in one place, so that the
// cases never compete for the port.
TEST(Ping, TestsPortEightyOfTheUrlsHost) {
  {
    TcpPeer v4(nullptr, Family::V4, 80);
    // Binding port 80 can need privileges; without it, every case here is skipped.
    if (!v4.listening()) GTEST_SKIP() << v4.bindError();
    TcpPeer v6(nullptr, Family::V6, 80);
    int expected = 0;
    for (const char* url : {"http://127.0.0.1:8080/main", "https://127.0.0.1/", "HTTP://localhost:9/x?y#z",
                            "ftp://user@127.0.0.1:21/"}) {
      EXPECT_EQ(pingUrl(url), result(nullptr)) << url;
      ++expected;
      EXPECT_TRUE(testing::spinUntil([&] { return v4.accepted() + v6.accepted() >= expected; }, 10s)) << url;
    }
    // The IPv6 case runs only when ::1 port 80 could be bound as well.
    if (v6.listening()) {
      EXPECT_EQ(pingUrl("http://[::1]/"), result(nullptr));
      EXPECT_TRUE(testing::spinUntil([&] { return v6.accepted() >= 1; }, 10s));
    }
  }
  // Nothing on port 80 now: refused.
  Json refused = pingUrl("http://127.0.0.1:8080/");
  ASSERT_TRUE(refused["result"].is_string()) << refused.dump();
  EXPECT_EQ(refused["result"].get<std::string>().rfind("Host is not reachable: ", 0), 0u);

  // A host that drops the attempts: given up after five seconds.
  DroppingListener dropping(Family::V4, 80);
  if (!dropping.listening()) GTEST_SKIP() << dropping.bindError();
  auto started = Clock::now();
  Json dropped = pingUrl("http://127.0.0.1/", 30s);
  auto took = Clock::now() - started;
  ASSERT_TRUE(dropped["result"].is_string()) << dropped.dump();
  EXPECT_EQ(dropped["result"].get<std::string>().rfind("Host is not reachable: ", 0), 0u);
  // The give-up comes after five seconds; the 20 s bound leaves room for a slow machine.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 20s);
}

}  // namespace
}  // namespace vandrel::network
