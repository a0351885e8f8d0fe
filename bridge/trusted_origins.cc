#include "bridge/trusted_origins.h"

#include <glib.h>

namespace vandrel::bridge {

std::optional<std::string> TrustedOrigins::originOf(std::string_view url) {
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  std::optional<std::string> origin;
  if (scheme && host && *host) {
    int port = g_uri_get_port(uri);
    gchar* lowerScheme = g_ascii_strdown(scheme, -1);
    gchar* lowerHost = g_ascii_strdown(host, -1);
    if (port < 0) {
      if (g_str_equal(lowerScheme, "http")) port = 80;
      else if (g_str_equal(lowerScheme, "https")) port = 443;
    }
    origin = std::string(lowerScheme) + "://" + lowerHost + ":" + std::to_string(port);
    g_free(lowerScheme);
    g_free(lowerHost);
  }
  g_uri_unref(uri);
  return origin;
}

void TrustedOrigins::trust(std::string_view url) {
  if (auto origin = originOf(url)) origins_.insert(*origin);
}

bool TrustedOrigins::isTrusted(std::string_view url) const {
  auto origin = originOf(url);
  return origin && origins_.count(*origin) > 0;
}

}  // namespace vandrel::bridge
