#include "core/net/http_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/net/curl_url.h"

namespace tarnwick::core::http {

// A pool of curl easy handles, so that concurrent requests each get their own handle and later
// requests reuse the handles' open connections.
class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
  }

  // A handle with default options, or null when curl cannot make one.
  CURL* acquire() {
    {
      std::lock_guard guard(lock_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }

  // Clears the request's options (which point into the request's buffers) but keeps the
  // handle's open connections.
  void release(CURL* handle) {
    curl_easy_reset(handle);
    std::lock_guard guard(lock_);
    try {
      idle_.push_back(handle);
    } catch (const std::bad_alloc&) {
      curl_easy_cleanup(handle);
    }
  }

 private:
  std::mutex lock_;
  std::vector<CURL*> idle_;
};

namespace {

// curl's global state is set up once and never torn down: requests may still run while the
// process exits. For the same reason OpenSSL is told not to clean up at exit, which would pull
// its state from under an https request still in flight.
CURLcode init_curl() {
  static const CURLcode code = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return curl_global_init(CURL_GLOBAL_DEFAULT);
  }();
  return code;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const char* header) {
    if (curl_slist* grown = curl_slist_append(list, header)) list = grown;
  }
};

// Returns the handle to its pool when the request ends.
struct HandleLease {
  Pool& pool;
  CURL* handle;
  ~HandleLease() {
    if (handle != nullptr) pool.release(handle);
  }
};

// The answer body so far and how much of it may be taken in.
struct BodySink {
  std::string bytes;
  std::optional<std::size_t> limit;
  bool overflowed = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto& sink = *static_cast<BodySink*>(target);
  const std::size_t length = size * count;
  if (sink.limit && length > *sink.limit - sink.bytes.size()) {
    sink.overflowed = true;
    return 0;  // ends the transfer
  }
  sink.bytes.append(data, length);
  return length;
}

std::string too_large(std::size_t limit) { return "answer larger than " + std::to_string(limit) + " bytes"; }

std::string describe(CURLcode code, const char* detail) {
  return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
}

}  // namespace

TextResult<Client> Client::make() {
  if (CURLcode code = init_curl(); code != CURLE_OK) return fail(std::string(curl_easy_strerror(code)));
  auto pool = std::make_shared<Pool>();
  // One handle up front proves that the client works and is the first one the pool reuses.
  CURL* first = pool->acquire();
  if (first == nullptr) return fail("curl_easy_init failed");
  pool->release(first);
  return Client(std::move(pool));
}

TextResult<Response> Client::send(const Request& request) const {
  CurlUrl url;
  if (url.get() == nullptr) return fail("out of memory");
  // Schemes other than http and https parse here and are refused by the transfer itself.
  if (TextResult<void> parsed = url.set(request.url); !parsed) return fail(std::move(parsed).error());

  HandleLease lease{*pool_, pool_->acquire()};
  CURL* curl = lease.handle;
  if (curl == nullptr) return fail("curl_easy_init failed");

  char error_text[CURL_ERROR_SIZE] = {};
  BodySink body;
  body.limit = request.max_body_bytes;
  HeaderList headers;
  headers.add("Accept:");
  headers.add("Expect:");
  std::string content_type;

  curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // A length that the server announces beyond the limit is refused before any body is read.
  if (request.max_body_bytes) {
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body_bytes));
  }
  if (request.body) {
    content_type = "Content-Type: " + request.content_type;
    headers.add(content_type.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // An answer to HEAD has no body to wait for, whatever its Content-Length says.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

  const CURLcode code = curl_easy_perform(curl);
  const bool too_long = body.overflowed || code == CURLE_FILESIZE_EXCEEDED;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) {
    if (too_long) return fail(too_large(*request.max_body_bytes));
    return fail(describe(code == CURLE_OK ? CURLE_RECV_ERROR : code, error_text));
  }
  Response response;
  response.status = status;
  // An answer whose body broke off, or passed the limit, still counts as answered, without a body.
  if (too_long) {
    response.body_error = too_large(*request.max_body_bytes);
  } else if (code == CURLE_OK) {
    response.body = std::move(body.bytes);
  }
  return response;
}

}  // namespace tarnwick::core::http
