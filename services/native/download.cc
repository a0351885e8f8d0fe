/*
 * Fetches a URL with one GET through libsoup and hands the whole body, a status other than 200 or
 * a failure text to the caller's callback. download() checks the URL, builds a Download holding
 * the session, message, stream and buffers, and passes it as a raw pointer to each asynchronous
 * call. Each callback takes it back into a unique_ptr, so one owner exists at a time and the
 * Download is freed after done runs on the last step. The chain is send, then repeated 256 KiB
 * reads appended to bytes until a read returns zero.
 */
#include "services/native/download.h"

#include <memory>
#include <utility>

#include <libsoup/soup.h>

#include "platform/gio_handles.h"

namespace vandrel::files {

const char* const kDownloadUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36";

namespace {

constexpr gsize kChunkSize = 256 * 1024;

// Everything one download owns, from the request to the last chunk.
struct Download {
  std::function<void(DownloadOutcome)> done;
  gio::ObjectPtr<SoupSession> session;
  gio::ObjectPtr<SoupMessage> message;
  gio::ObjectPtr<GInputStream> body;
  std::string bytes;
  // One reused read buffer: each read fills it and onChunk copies the bytes read into bytes before
  // the next read reuses it.
  std::unique_ptr<char[]> chunk{new char[kChunkSize]};

  void finish(DownloadOutcome outcome) { done(std::move(outcome)); }
};

DownloadOutcome failure(std::string text) {
  DownloadOutcome outcome;
  outcome.kind = DownloadOutcome::Kind::Failure;
  outcome.failure = std::move(text);
  return outcome;
}

// The URL as the HTTP client will use it, or the reason it cannot be used.
GUri* parseHttpUrl(const std::string& url, std::string& problem) {
  GError* raw = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &raw);
  if (!uri) {
    gio::ErrorPtr error(raw);
    problem = "Invalid URL '" + url + "': " + error->message;
    return nullptr;
  }
  const char* scheme = g_uri_get_scheme(uri);
  if (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0) {
    problem = std::string("Unsupported URL scheme '") + scheme + "' in '" + url + "'";
  } else if (!g_uri_get_host(uri) || !*g_uri_get_host(uri)) {
    problem = "No host in URL '" + url + "'";
  } else {
    return uri;
  }
  g_uri_unref(uri);
  return nullptr;
}

SoupSession* newSession() {
  SoupSession* session = soup_session_new();
  soup_session_set_user_agent(session, kDownloadUserAgent);
  // libsoup 3 adds the content decoder by default; a second one would decode
  // twice, so add it only if it is missing.
  if (!soup_session_has_feature(session, SOUP_TYPE_CONTENT_DECODER))
    soup_session_add_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
  return session;
}

void readNextChunk(std::unique_ptr<Download> download);

void onChunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Download> download(static_cast<Download*>(data));
  GError* raw = nullptr;
  // A negative count is an error with raw set, zero is the end of the stream, and anything else is
  // the number of bytes placed in chunk.
  gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw);
  if (read < 0) {
    gio::ErrorPtr error(raw);
    download->finish(failure(std::string("Cannot read the response body: ") + error->message));
    return;
  }
  if (read == 0) {
    DownloadOutcome outcome;
    outcome.kind = DownloadOutcome::Kind::Body;
    outcome.body = std::move(download->bytes);
    download->finish(std::move(outcome));
    return;
  }
  download->bytes.append(download->chunk.get(), static_cast<size_t>(read));
  // Ownership moves on to the next read; this callback's unique_ptr is empty afterwards, so the
  // Download outlives this return.
  readNextChunk(std::move(download));
}

void readNextChunk(std::unique_ptr<Download> download) {
  GInputStream* body = download->body.get();
  char* chunk = download->chunk.get();
  g_input_stream_read_async(body, chunk, kChunkSize, G_PRIORITY_DEFAULT, nullptr, onChunk, download.release());
}

void onSent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Download> download(static_cast<Download*>(data));
  GError* raw = nullptr;
  GInputStream* body = soup_session_send_finish(SOUP_SESSION(source), result, &raw);
  if (!body) {
    gio::ErrorPtr error(raw);
    download->finish(failure(error->message));
    return;
  }
  download->body.reset(body);
  unsigned status = soup_message_get_status(download->message.get());
  // Only status 200 yields a body; any other, 204 or 206 included, is handed back as HttpStatus.
  if (status != SOUP_STATUS_OK) {
    // The body is left unread; dropping the stream closes the connection.
    DownloadOutcome outcome;
    outcome.kind = DownloadOutcome::Kind::HttpStatus;
    outcome.status = status;
    download->finish(std::move(outcome));
    return;
  }
  // An undecoded body announces its length: take the room at once.
  SoupMessageHeaders* headers = soup_message_get_response_headers(download->message.get());
  // With a Content-Encoding the announced length is that of the encoded bytes, not of what the
  // decoder yields, so no room is reserved.
  if (!soup_message_headers_get_one(headers, "Content-Encoding")) {
    goffset length = soup_message_headers_get_content_length(headers);
    // An unknown or zero length reserves nothing.
    if (length > 0) download->bytes.reserve(static_cast<size_t>(length));
  }
  readNextChunk(std::move(download));
}

}  // namespace

void download(const std::string& url, std::function<void(DownloadOutcome)> done) {
  std::string problem;
  GUri* uri = parseHttpUrl(url, problem);
  if (!uri) {
    done(failure(problem));
    return;
  }
  auto download = std::make_unique<Download>();
  download->done = std::move(done);
  // Each download gets a session of its own, dropped with the Download once done has run.
  download->session.reset(newSession());
  download->message.reset(soup_message_new_from_uri(SOUP_METHOD_GET, uri));
  g_uri_unref(uri);
  SoupSession* session = download->session.get();
  SoupMessage* message = download->message.get();
  soup_session_send_async(session, message, G_PRIORITY_DEFAULT, nullptr, onSent, download.release());
}

}  // namespace vandrel::files
