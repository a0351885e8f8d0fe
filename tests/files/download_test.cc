// writeFile without content downloads its source URL. A libsoup server on
// 127.0.0.1 in this process answers on the same main loop.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <gtest/gtest.h>

#include "files/file_test_support.h"
#include "services/native/download.h"
#include "services/native/files.h"

namespace vandrel {
namespace {

using namespace vandrel::testing;

// The answer a successful writeFile gives: a map whose result member is null.
const Json kDone = Json{{"result", nullptr}};
// The explicit length keeps the bytes after the embedded NUL, so the test checks that the body
// reaches the file byte for byte, the 0xff byte included, and is not cut short at the NUL.
const std::string kPayload = std::string("downloaded \0 bytes \xff\n", 22);

// Compresses `bytes` into a gzip stream held in memory, at the default zlib level (-1), so the
// /gzip route can send an encoded body.
std::string gzip(const std::string& bytes) {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
  GOutputStream* memory = g_memory_output_stream_new_resizable();
  GOutputStream* zipped = g_converter_output_stream_new(memory, G_CONVERTER(compressor));
  gsize written = 0;
  g_output_stream_write_all(zipped, bytes.data(), bytes.size(), &written, nullptr, nullptr);
  // Closing the converter stream flushes the compressor's last block and the gzip trailer into the
  // memory stream. The data read below is complete only after this close.
  g_output_stream_close(zipped, nullptr, nullptr);
  std::string out(static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory))),
                  g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory)));
  g_object_unref(zipped);
  g_object_unref(memory);
  g_object_unref(compressor);
  return out;
}

// An in-process libsoup server listening on an OS-chosen IPv4 loopback port. It answers from the
// main loop that the command under test runs on, so it serves requests only while a test waits for
// a command. The public fields record the request count and the last request's User-Agent and
// Accept-Encoding for the assertions.
class HttpServer {
 public:
  // With tls the server presents a self-signed certificate fixture, which the
  // untrusted-certificate test expects the downloader to refuse.
  explicit HttpServer(bool tls = false) {
    GError* error = nullptr;
    if (tls) {
      GTlsCertificate* certificate =
          g_tls_certificate_new_from_file(VANDREL_FILES_FIXTURES "/self_signed_localhost.pem", &error);
      if (!certificate) throw std::runtime_error(error->message);
      server_ = soup_server_new("tls-certificate", certificate, nullptr);
      g_object_unref(certificate);
    } else {
      server_ = soup_server_new(nullptr, nullptr);
    }
    // A null path registers one handler for every path, and handle dispatches on the path itself.
    // `this` is the user data, so the object must stay alive while the server can call back.
    soup_server_add_handler(server_, nullptr, &HttpServer::handle, this, nullptr);
    auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                        (tls ? SOUP_SERVER_LISTEN_HTTPS : 0));
    // Port 0 lets the OS choose a free port, which is read back from the listening URI.
    if (!soup_server_listen_local(server_, 0, options, &error)) throw std::runtime_error(error->message);
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    scheme_ = tls ? "https" : "http";
  }
  // Disconnecting first stops listening and drops any open connections before the server object is
  // released.
  ~HttpServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests = 0;
  std::string lastUserAgent, lastAcceptEncoding;

 private:
  // Counts the request, records two headers, then answers by exact path. Any path not matched
  // below gets 404 "not here".
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<HttpServer*>(data);
    ++self->requests;
    SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
    const char* agent = soup_message_headers_get_one(request, "User-Agent");
    const char* accept = soup_message_headers_get_one(request, "Accept-Encoding");
    // A missing header is stored as an empty string, so a value from an earlier request does not
    // linger.
    self->lastUserAgent = agent ? agent : "";
    self->lastAcceptEncoding = accept ? accept : "";
    std::string p = path;
    if (p == "/ok") {
      respond(message, 200, kPayload);
    } else if (p == "/big") {
      // A 5 MiB body in which every 4099th byte holds the low byte of its index. Because 4099 is
      // not a power of two, the marks do not line up with buffer sizes. For example, big[4099] is
      // 3, since 4099 is 4096 + 3.
      std::string big(5 * 1024 * 1024, 'b');
      for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>(i);
      respond(message, 200, big);
    } else if (p == "/gzip") {
      // The body is sent compressed with Content-Encoding gzip. The test expects the plain text on
      // disk, so the client has to decode it.
      std::string zipped = gzip("unpacked text, " + std::string(200, 'z'));
      soup_message_headers_append(soup_server_message_get_response_headers(message), "Content-Encoding", "gzip");
      respond(message, 200, zipped);
    } else if (p == "/empty") {
      soup_server_message_set_status(message, 204, nullptr);
    } else if (p.rfind("/redirect/", 0) == 0) {
      // "/redirect/N" takes N from after the 10-character prefix and sends the client to N-1, and
      // from 0 to /ok. Odd N answers 301 and even N answers 302, so both kinds occur. /redirect/4
      // goes through 3, 2, 1 and 0 to /ok: six requests.
      int left = std::stoi(p.substr(10));
      std::string next = left == 0 ? "/ok" : "/redirect/" + std::to_string(left - 1);
      soup_server_message_set_redirect(message, left % 2 ? 301 : 302, next.c_str());
    } else if (p == "/loop") {
      // Redirects to itself forever, so the client has to give up with a redirect error.
      soup_server_message_set_redirect(message, 302, "/loop");
    } else if (p == "/server-error") {
      respond(message, 500, "broken");
    } else {
      respond(message, 404, "not here");
    }
  }

  // SOUP_MEMORY_COPY is used because `body` may be a local string that is gone once handle
  // returns.
  static void respond(SoupServerMessage* message, unsigned status, const std::string& body) {
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
  }

  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::string scheme_;
};

// Passing no content (nullopt) makes writeFile fetch `url` into `destination`, either replacing
// the file or appending to it.
Json download(const std::string& url, const std::string& destination, bool append = false) {
  return resultMapOf([&](Reply r) { files::writeFile(url, destination, std::nullopt, append, std::move(r)); });
}

TEST(Download, writes_the_body_of_a_200_answer_and_sends_a_browser_user_agent) {
  HttpServer server;
  TempDir dir;
  EXPECT_EQ(download(server.url("/ok"), dir / "got.bin"), kDone);
  EXPECT_EQ(readText(dir / "got.bin"), kPayload);
  EXPECT_EQ(server.lastUserAgent, files::kDownloadUserAgent);
  // The agent has to look like a browser's, starting with "Mozilla/5.0 (".
  EXPECT_EQ(server.lastUserAgent.rfind("Mozilla/5.0 (", 0), 0u);

  // The second fetch appends, so the file holds the payload twice.
  EXPECT_EQ(download(server.url("/ok"), dir / "got.bin", true), kDone);  // append goes through the queue too
  EXPECT_EQ(readText(dir / "got.bin"), kPayload + kPayload);
}

TEST(Download, reads_a_body_of_many_chunks_whole) {
  HttpServer server;
  TempDir dir;
  EXPECT_EQ(download(server.url("/big"), dir / "big.bin"), kDone);
  std::string big = readText(dir / "big.bin");
  // Asserted first so the index checks below stay in range.
  ASSERT_EQ(big.size(), 5u * 1024 * 1024);
  EXPECT_EQ(big[4099], static_cast<char>(4099));
  // The last index, 5242879, is 258 past the mark at 4099 × 1279 = 5242621, so it still holds 'b'.
  EXPECT_EQ(big[5 * 1024 * 1024 - 1], 'b');
}

TEST(Download, decodes_a_gzip_body) {
  HttpServer server;
  TempDir dir;
  EXPECT_EQ(download(server.url("/gzip"), dir / "text.txt"), kDone);
  EXPECT_EQ(readText(dir / "text.txt"), "unpacked text, " + std::string(200, 'z'));
  // The client has to offer gzip in Accept-Encoding for the server's choice of encoding to make
  // sense.
  EXPECT_NE(server.lastAcceptEncoding.find("gzip"), std::string::npos) << server.lastAcceptEncoding;
}

TEST(Download, follows_a_chain_of_redirects_to_the_final_body) {
  HttpServer server;
  TempDir dir;
  EXPECT_EQ(download(server.url("/redirect/4"), dir / "final.bin"), kDone);
  EXPECT_EQ(readText(dir / "final.bin"), kPayload);
  // Five redirect answers (4 down to 0) plus the final /ok request make six.
  EXPECT_EQ(server.requests, 6);
}

// 204 counts as a failure here too. Every status tested is answered as "HTTP error: <status>"
// under the error member.
TEST(Download, a_status_other_than_200_is_an_http_error_and_writes_nothing) {
  HttpServer server;
  TempDir dir;
  writeText(dir / "existing.txt", "keep me");
  struct Case {
    std::string path;
    int status;
  } cases[] = {{"/missing", 404}, {"/empty", 204}, {"/server-error", 500}};
  for (const Case& c : cases) {
    // Each status is tried twice: once creating a new file and once appending to a file that
    // already exists.
    EXPECT_EQ(download(server.url(c.path), dir / "new.txt"), (Json{{"error", "HTTP error: " + std::to_string(c.status)}}));
    EXPECT_EQ(download(server.url(c.path), dir / "existing.txt", true),
              (Json{{"error", "HTTP error: " + std::to_string(c.status)}}));
  }
  // A failed fetch neither creates the new file nor touches the existing one.
  EXPECT_FALSE(entryExists(dir / "new.txt"));
  EXPECT_EQ(readText(dir / "existing.txt"), "keep me");
}

// Transport and URL failures answer under "error" with the "Error writing file: " prefix, followed
// by text containing `mentions`.
void expectWriteError(const Json& map, const std::string& mentions) {
  ASSERT_TRUE(map.contains("error")) << map.dump();
  std::string text = map["error"];
  EXPECT_EQ(text.rfind("Error writing file: ", 0), 0u) << text;
  EXPECT_NE(text.find(mentions), std::string::npos) << text;
}

// Binds a loopback socket to port 0 to learn a free port, then closes it without listening, so a
// connection there finds no listener unless another process takes the port in the meantime.
int closedPort() {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  g_socket_bind(socket, any, FALSE, nullptr);
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_socket_close(socket, nullptr);
  g_object_unref(socket);
  return port;
}

TEST(Download, transport_failures_and_unusable_URLs_answer_error_writing_file) {
  HttpServer server;
  TempDir dir;
  std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/x";
  expectWriteError(download(refused, dir / "out"), "refused");
  // The self-redirecting path has to end in an error that mentions redirects.
  expectWriteError(download(server.url("/loop"), dir / "out"), "redirect");
  expectWriteError(download("not a url", dir / "out"), "not a url");
  // An empty URL is reported quoted as ''.
  expectWriteError(download("", dir / "out"), "Invalid URL ''");
  expectWriteError(download("http://", dir / "out"), "http://");
  expectWriteError(download("http://[::1/x", dir / "out"), "[::1/x");
  // The ftp and file schemes are refused by name before anything is written.
  expectWriteError(download("ftp://127.0.0.1/file", dir / "out"), "Unsupported URL scheme 'ftp'");
  expectWriteError(download("file:///etc/hostname", dir / "out"), "Unsupported URL scheme 'file'");
  // None of the failures above leaves a file at the destination.
  EXPECT_FALSE(entryExists(dir / "out"));
}

TEST(Download, an_untrusted_certificate_is_refused) {
  HttpServer server(/*tls=*/true);
  TempDir dir;
  Json map = download(server.url("/ok"), dir / "out");
  // The self-signed certificate makes the fetch fail with a message that mentions TLS.
  expectWriteError(map, "TLS");
  EXPECT_FALSE(entryExists(dir / "out"));
}

}  // namespace
}  // namespace vandrel
