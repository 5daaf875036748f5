#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tarnwick::core {

// An owned URL handle of curl's URL API, which both the HTTP client and the webhook address
// builder read addresses with.
class CurlUrl {
 public:
  CurlUrl() : url_(curl_url()) {}
  ~CurlUrl() { curl_url_cleanup(url_); }
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  // Nothing when curl could not allocate the handle.
  CURLU* get() const { return url_; }

  // Reads `text` as a whole address of any scheme (callers refuse the schemes they do not
  // serve later). A NUL inside it, which curl would not see, is malformed input. The failure
  // is curl's own text.
  TextResult<void> set(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
    const std::string terminated(text);
    if (const CURLUcode code = curl_url_set(url_, CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK) {
      return fail(std::string(curl_url_strerror(code)));
    }
    return {};
  }

 private:
  CURLU* url_;
};

}  // namespace tarnwick::core
