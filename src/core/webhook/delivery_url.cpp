#include "core/webhook/delivery_url.h"

#include <curl/curl.h>

#include <optional>
#include <vector>

#include "core/base/percent_encoding.h"
#include "core/net/curl_url.h"
#include "core/webhook/payload.h"

namespace tarnwick::core {

namespace {

struct CurlString {
  char* text = nullptr;
  ~CurlString() { curl_free(text); }
};

std::string url_error(CURLUcode code) { return curl_url_strerror(code); }

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  CurlString value;
  if (curl_url_get(url, part, &value.text, 0) != CURLUE_OK || value.text == nullptr) return std::nullopt;
  return std::string(value.text);
}

// A parsed URL cut into the text before its path, the path, the query and the fragment, all
// in the encoded form they were given in. Parameters are added to these texts and the URL is
// parsed again from them: setting a part through curl's URL API would rewrite the percent-
// encodings already in it (to lower-case hexadecimal digits).
struct UrlText {
  std::string head;  // scheme, authority
  std::string path;
  std::string query;
  std::string fragment;

  static std::optional<UrlText> split(CURLU* url) {
    std::optional<std::string> whole = url_part(url, CURLUPART_URL);
    std::optional<std::string> path = url_part(url, CURLUPART_PATH);
    if (!whole || !path) return std::nullopt;
    UrlText parts{"", *path, url_part(url, CURLUPART_QUERY).value_or(""),
                  url_part(url, CURLUPART_FRAGMENT).value_or("")};
    const std::string tail = parts.tail();
    if (!whole->ends_with(tail)) return std::nullopt;
    parts.head = whole->substr(0, whole->size() - tail.size());
    return parts;
  }

  std::string tail() const {
    return path + (query.empty() ? "" : "?" + query) + (fragment.empty() ? "" : "#" + fragment);
  }
};

// Appends the event as two path segments after the URL's own non-empty segments, which keep
// their encoding; only the new segments are encoded.
Result<void> append_path_segments(UrlText& url, const WebhookEvent& event) {
  if (url.path.empty() || url.path.front() != '/') return fail(Error::webhook("Webhook URL 不支持追加 path 参数"));
  std::string rebuilt;
  std::string_view rest(url.path);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (!segment.empty()) {
      rebuilt += '/';
      rebuilt += segment;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (const std::string& segment : event_to_path_segments(event)) {
    rebuilt += '/';
    rebuilt += percent_encode(segment, PercentEncodeSet::PathSegment);
  }
  url.path = std::move(rebuilt);
  return {};
}

// Appends the payload's pairs, form-encoded, after the URL's own query.
void append_query_pairs(UrlText& url, const nlohmann::json& payload) {
  const std::vector<QueryPair> pairs = delivery_query_pairs(payload);
  if (pairs.empty()) return;
  if (!url.query.empty()) url.query += '&';
  url.query += encode_query_pairs(pairs, PercentEncodeSet::Form);
}

// Adds the GET parameters by the parameter form.
Result<void> add_parameters(CurlUrl& url, std::string_view param_type, const WebhookEvent& event,
                            const nlohmann::json& payload) {
  const bool path_form = param_type == "path";
  std::optional<UrlText> parts = UrlText::split(url.get());
  if (!parts) {
    return fail(path_form ? Error::webhook("Webhook URL 不支持追加 path 参数")
                          : Error::config_error("无效的 Webhook URL: " + url_error(CURLUE_MALFORMED_INPUT)));
  }
  if (path_form) {
    if (Result<void> added = append_path_segments(*parts, event); !added) return added;
  } else {
    append_query_pairs(*parts, payload);
  }
  if (TextResult<void> parsed = url.set(parts->head + parts->tail()); !parsed) {
    return fail(Error::config_error("无效的 Webhook URL: " + parsed.error()));
  }
  return {};
}

}  // namespace

Result<std::string> delivery_url(std::string_view configured, bool is_get, std::string_view param_type,
                                 const WebhookEvent& event, const nlohmann::json& payload) {
  CurlUrl url;
  if (url.get() == nullptr) return fail(Error::webhook("请求失败: out of memory"));
  if (TextResult<void> parsed = url.set(configured); !parsed) {
    return fail(Error::config_error("无效的 Webhook URL: " + parsed.error()));
  }
  if (is_get) {
    if (Result<void> added = add_parameters(url, param_type, event, payload); !added) {
      return fail(std::move(added).error());
    }
  }
  std::optional<std::string> whole = url_part(url.get(), CURLUPART_URL);
  if (!whole) return fail(Error::config_error("无效的 Webhook URL: " + url_error(CURLUE_MALFORMED_INPUT)));
  return std::move(*whole);
}

}  // namespace tarnwick::core
