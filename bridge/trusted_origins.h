#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vandrel::bridge {

// The origins (scheme, host, port) whose pages may run commands: the default
// address, the saved history and every address the user submits.
class TrustedOrigins {
 public:
  // Trusts the origin of `url`; an address without an origin adds nothing.
  void trust(std::string_view url);
  bool isTrusted(std::string_view url) const;

  // "scheme://host:port" with the scheme and host in lower case and the
  // scheme's default port filled in; nothing for an address without a host
  // (about:blank, data:, a bare name).
  static std::optional<std::string> originOf(std::string_view url);

 private:
  std::set<std::string> origins_;
};

}  // namespace vandrel::bridge
