#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

// Addresses read and written by the rules of the WHATWG URL standard, as browsers read them:
// the parser (absolute, or a reference resolved against a base), the record it produces and
// its serialisation. A failure is a short English reason.
namespace tarnwick::core::url {

// One parsed address. The host is kept in its serialised form (a lower-case ASCII domain, an
// IPv4 address in dotted decimal, an IPv6 address in brackets, or an opaque host); an address
// without a host (mailto:, a path-only one) has none, a file address may have an empty one.
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  // An address such as mailto:a@b has one opaque path text instead of segments.
  bool opaque_path = false;
  std::string opaque;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
};

// `input` read on its own (without `base`) or as a reference against `base`.
TextResult<Url> parse(std::string_view input, const Url* base = nullptr);

// The address's text: its href.
std::string serialize(const Url& url);

// `text` read as an absolute address by itself, serialised.
TextResult<std::string> parse_absolute(std::string_view text);

// `reference` (absolute or relative) resolved against the absolute address `base`, serialised.
TextResult<std::string> resolve(std::string_view base, std::string_view reference);

// `base` with its fragment replaced by `fragment`, percent-encoded as the standard encodes a
// fragment; an empty one leaves a bare "#".
TextResult<std::string> with_fragment(std::string_view base, std::string_view fragment);

// What a log line may show of an address: scheme, host and port only, since the rest (path,
// query, user information) often carries a webhook's token. "<invalid>" when it does not parse
// or has no host.
std::string loggable(std::string_view text);

}  // namespace tarnwick::core::url
