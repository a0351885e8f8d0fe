/*
 * Checks origin extraction and origin matching. originOf reduces a URL to a lower-case scheme,
 * host and port, filling in 80 for http and 443 for https. trust records the origin of a URL, and
 * isTrusted accepts any URL whose origin is identical to a recorded one.
 */
#include "bridge/trusted_origins.h"

#include <gtest/gtest.h>

namespace vandrel::bridge {
namespace {

TEST(TrustedOrigins, OriginIsSchemeHostAndPortWithDefaultsFilledIn) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8080/main", "http://127.0.0.1:8080"},
      {"http://Example.COM/a?b#c", "http://example.com:80"},
      {"https://example.com", "https://example.com:443"},
      {"HTTP://example.com:80/", "http://example.com:80"},
      {"http://[::1]:9000/x", "http://::1:9000"},
  };
  for (auto [url, origin] : cases) EXPECT_EQ(TrustedOrigins::originOf(url).value_or("none"), origin) << url;
  for (const char* url : {"about:blank", "data:text/html,hi", "server1", "", "file:///etc/passwd", "http://"}) {
    EXPECT_FALSE(TrustedOrigins::originOf(url).has_value()) << url;
  }
}

TEST(TrustedOrigins, TrustsOnlyTheSameOrigin) {
  TrustedOrigins trusted;
  trusted.trust("http://127.0.0.1:8080/main");
  trusted.trust("https://erp.example.com/");
  for (const char* url : {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/other/page?x=1",
                          "https://erp.example.com:443/reports", "https://ERP.example.com/"}) {
    EXPECT_TRUE(trusted.isTrusted(url)) << url;
  }
  // Each of these is refused: a different port, a different scheme, another host name for the same
  // address, http on a host recorded for https, and a host that only begins with a recorded one.
  for (const char* url : {"http://127.0.0.1:8081/main", "https://127.0.0.1:8080/main", "http://localhost:8080/main",
                          "http://erp.example.com/", "https://erp.example.com.evil.test/", "about:blank",
                          "data:text/html,x"}) {
    EXPECT_FALSE(trusted.isTrusted(url)) << url;
  }
}

}  // namespace
}  // namespace vandrel::bridge
