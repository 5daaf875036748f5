// Feeds arbitrary configured webhook URLs and process names to the building of a delivery's
// address (only the text is built; nothing is sent). Besides not crashing and answering an
// error value for an unusable URL: the address keeps the configured scheme, host and port
// whatever the process is called, and ends in the event's parameters, encoded.
#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/text.h"
#include "core/webhook/delivery_url.h"
#include "core/webhook/payload.h"
#include "property.h"

using namespace tarnwick::core;
using tarnwick::fuzz::require;

namespace {

struct Parts {
  std::string scheme, host, port, path, query;
};

std::optional<Parts> parts_of(const std::string& address) {
  CURLU* url = curl_url();
  std::optional<Parts> parts;
  if (url != nullptr && curl_url_set(url, CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    auto get = [url](CURLUPart part) {
      char* text = nullptr;
      std::string value;
      if (curl_url_get(url, part, &text, 0) == CURLUE_OK && text != nullptr) value = text;
      curl_free(text);
      return value;
    };
    parts = Parts{get(CURLUPART_SCHEME), get(CURLUPART_HOST), get(CURLUPART_PORT), get(CURLUPART_PATH),
                  get(CURLUPART_QUERY)};
  }
  curl_url_cleanup(url);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool is_get = (data[0] & 1) != 0;
  const bool path_form = (data[0] & 2) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto [configured, name] = tarnwick::fuzz::split_at(input, '\n');

  // A process name as the scanner shows it: lossy UTF-8.
  WebhookEvent event{WebhookEventType::PortKilled,
                     3000,
                     "2024-05-01T12:00:00Z",
                     "devbox",
                     4242,
                     text::from_utf8_lossy(name),
                     nlohmann::json{{"success", true}, {"force", false}}};
  const nlohmann::json payload = format_generic(event);
  const Result<std::string> address = delivery_url(configured, is_get, path_form ? "path" : "query", event, payload);
  if (!address) return 0;

  const std::optional<Parts> built = parts_of(*address);
  require(built.has_value(), "the delivery address parses", *address);
  const std::optional<Parts> given = parts_of(std::string(configured));
  require(given.has_value(), "a URL that gives an address parses by itself", *address);
  require(built->scheme == given->scheme && built->host == given->host && built->port == given->port,
          "the address keeps the configured scheme, host and port", *address);
  if (!is_get) return 0;
  if (path_form) {
    const auto segments = event_to_path_segments(event);
    const std::string tail = "/" + percent_encode(segments[0], PercentEncodeSet::PathSegment) + "/" +
                             percent_encode(segments[1], PercentEncodeSet::PathSegment);
    require(built->path.ends_with(tail), "the address ends in the event's path segments", *address);
  } else {
    const std::string pairs = encode_query_pairs(delivery_query_pairs(payload), PercentEncodeSet::Form);
    require(built->query.ends_with(pairs), "the address ends in the payload's query pairs", *address);
  }
  return 0;
}
