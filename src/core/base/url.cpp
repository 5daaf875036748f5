#include "core/base/url.h"

#include <curl/curl.h>

#include <optional>

#include "core/base/percent_encoding.h"

namespace tarnwick::core::url {

namespace {

// Schemes curl does not know are still addresses.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

struct Handle {
  CURLU* url = curl_url();
  ~Handle() { curl_url_cleanup(url); }
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

Result<void, UrlError> set(CURLU* url, CURLUPart part, std::string_view text) {
  if (url == nullptr) return fail(UrlError{"out of memory"});
  if (text.find('\0') != std::string_view::npos) return fail(UrlError{curl_url_strerror(CURLUE_MALFORMED_INPUT)});
  const std::string owned(text);
  if (CURLUcode code = curl_url_set(url, part, owned.c_str(), kParseFlags); code != CURLUE_OK) {
    return fail(UrlError{curl_url_strerror(code)});
  }
  return {};
}

std::optional<std::string> get(CURLU* url, CURLUPart part) {
  CurlText value;
  if (curl_url_get(url, part, &value.text, 0) != CURLUE_OK || value.text == nullptr) return std::nullopt;
  return std::string(value.text);
}

// The text of the address as curl writes it, its host in lower case as the URL standard writes
// it (curl keeps the host's case).
Result<std::string, UrlError> written(CURLU* url) {
  if (std::optional<std::string> host = get(url, CURLUPART_HOST)) {
    std::string lower = *host;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower != *host && curl_url_set(url, CURLUPART_HOST, lower.c_str(), 0) != CURLUE_OK) {
      return fail(UrlError{curl_url_strerror(CURLUE_BAD_HOSTNAME)});
    }
  }
  std::optional<std::string> text = get(url, CURLUPART_URL);
  if (!text) return fail(UrlError{curl_url_strerror(CURLUE_MALFORMED_INPUT)});
  return std::move(*text);
}

// The normalised text of the address. curl decodes a percent-encoded host without reading the
// result as an address again ("48%33" stays "483", which every later reader takes as the IPv4
// number 0.0.1.227), so the written text is read once more and that reading is the answer.
Result<std::string, UrlError> whole(CURLU* url) {
  Result<std::string, UrlError> first = written(url);
  if (!first) return first;
  Handle again;
  if (again.url == nullptr || curl_url_set(again.url, CURLUPART_URL, first->c_str(), kParseFlags) != CURLUE_OK) {
    return first;
  }
  Result<std::string, UrlError> second = written(again.url);
  return second ? second : first;
}

}  // namespace

Result<std::string, UrlError> parse_absolute(std::string_view text) {
  Handle url;
  if (auto parsed = set(url.url, CURLUPART_URL, text); !parsed) return fail(std::move(parsed).error());
  return whole(url.url);
}

Result<std::string, UrlError> resolve(std::string_view base, std::string_view reference) {
  Handle url;
  if (auto parsed = set(url.url, CURLUPART_URL, base); !parsed) return fail(std::move(parsed).error());
  // Setting an address on a handle that holds one resolves it as a reference against it.
  if (auto resolved = set(url.url, CURLUPART_URL, reference); !resolved) return fail(std::move(resolved).error());
  return whole(url.url);
}

Result<std::string, UrlError> with_fragment(std::string_view base, std::string_view fragment) {
  Handle url;
  if (auto parsed = set(url.url, CURLUPART_URL, base); !parsed) return fail(std::move(parsed).error());
  if (curl_url_set(url.url, CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
    return fail(UrlError{curl_url_strerror(CURLUE_MALFORMED_INPUT)});
  }
  // curl drops an empty fragment, so its "#" is written here.
  if (fragment.empty()) {
    auto text = whole(url.url);
    if (!text) return text;
    return *text + "#";
  }
  const std::string encoded = percent_encode(fragment, PercentEncodeSet::Fragment);
  if (auto set_fragment = set(url.url, CURLUPART_FRAGMENT, encoded); !set_fragment) {
    return fail(std::move(set_fragment).error());
  }
  return whole(url.url);
}

std::string loggable(std::string_view text) {
  Handle url;
  if (!set(url.url, CURLUPART_URL, text)) return "<invalid>";
  const std::optional<std::string> scheme = get(url.url, CURLUPART_SCHEME);
  const std::optional<std::string> host = get(url.url, CURLUPART_HOST);
  if (!scheme || !host) return "<invalid>";
  const std::optional<std::string> port = get(url.url, CURLUPART_PORT);
  return *scheme + "://" + *host + (port ? ":" + *port : "");
}

}  // namespace tarnwick::core::url
