#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

// Addresses through curl's URL API: parsing, resolving references and setting fragments, each
// giving the normalised text (lower-case scheme and host, "/" for an empty path). Failures are
// the parser's text.
namespace tarnwick::core::url {

struct UrlError {
  std::string text;
};

// `text` read as an absolute address by itself.
Result<std::string, UrlError> parse_absolute(std::string_view text);

// `reference` (absolute or relative) resolved against the absolute address `base`.
Result<std::string, UrlError> resolve(std::string_view base, std::string_view reference);

// `base` with its fragment replaced by `fragment`, percent-encoded as a fragment is (controls,
// blank, '"', '<', '>', '`' and every non-ASCII byte); an empty one leaves a bare "#".
Result<std::string, UrlError> with_fragment(std::string_view base, std::string_view fragment);

// What a log line may show of an address: scheme, host and port only, since the rest (path,
// query, user information) often carries a webhook's token. "<invalid>" when it does not parse.
std::string loggable(std::string_view text);

}  // namespace tarnwick::core::url
