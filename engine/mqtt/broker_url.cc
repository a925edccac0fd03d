#include "engine/mqtt/broker_url.h"

#include <charconv>

namespace kvgps {

namespace {

struct Scheme {
  std::string_view prefix;
  bool tls;
  uint16_t default_port;
};

constexpr Scheme kSchemes[] = {{"mqtt://", false, 1883}, {"mqtts://", true, 8883}};

std::optional<BrokerUrl> Refuse(std::string* why_not, std::string text) {
  if (why_not) *why_not = std::move(text);
  return std::nullopt;
}

}  // namespace

std::optional<BrokerUrl> ParseBrokerUrl(std::string_view url, std::string* why_not) {
  const Scheme* scheme = nullptr;
  for (const Scheme& s : kSchemes) {
    // Neither prefix begins the other ("mqtt:" against "mqtts"), so at most one scheme matches.
    if (url.substr(0, s.prefix.size()) == s.prefix) scheme = &s;
  }
  if (!scheme) return Refuse(why_not, "the URL must begin with mqtt:// or mqtts://");
  std::string_view rest = url.substr(scheme->prefix.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  BrokerUrl out;
  out.tls = scheme->tls;
  out.port = scheme->default_port;
  std::string_view port_text;
  // Bracketed IPv6: "[::1]:1883" gives host "::1" and port text "1883", while "[::1]" keeps the
  // scheme's default port.
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return Refuse(why_not, "an unclosed [ in the host");
    out.host = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') return Refuse(why_not, "text after the host");
    if (!rest.empty()) port_text = rest.substr(1);
    if (rest == ":") return Refuse(why_not, "an empty port");
  } else {
    const size_t colon = rest.find(':');
    // Without brackets the first colon ends the host, so an unbracketed "::1" leaves an empty host
    // and is refused below.
    out.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = rest.substr(colon + 1);
      if (port_text.empty()) return Refuse(why_not, "an empty port");
    }
  }
  if (out.host.empty()) return Refuse(why_not, "the URL names no host");
  // These characters mean a path, query, fragment, user part or space after or inside the host.
  if (out.host.find_first_of("/?#@ ") != std::string::npos) {
    return Refuse(why_not, "the URL holds more than a host and a port");
  }
  if (!port_text.empty()) {
    unsigned port = 0;
    // from_chars must use every character: "18x3" and "+1" fail, as do 0 and 65536.
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 ||
        port > 0xFFFF) {
      return Refuse(why_not, "the port must be a number from 1 to 65535");
    }
    out.port = static_cast<uint16_t>(port);
  }
  return out;
}

}  // namespace kvgps
