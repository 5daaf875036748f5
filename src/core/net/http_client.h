#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"

// The one HTTP client of the program (libcurl easy handles, run on the calling thread): webhook
// deliveries, the webhook test and the update check all send through it.
namespace tarnwick::core::http {

// One request. `method` is sent as given: "GET" without a body, "HEAD" without a body waits
// for no answer body, any method with a body sends it with `content_type`.
struct Request {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;
  std::string content_type = "application/json";
  // For connecting, sending and reading the answer together.
  std::chrono::milliseconds timeout{10'000};
  // The most answer body bytes taken in; a longer body is not read on (the answer comes
  // without a body), so that a hostile or broken server cannot fill the memory. Absent: no
  // limit.
  std::optional<std::size_t> max_body_bytes;
};

// The limit of answers that a command reads whole for the user (the webhook test, the update
// check): far above any real answer of theirs.
inline constexpr std::size_t kCommandAnswerLimit = std::size_t{1} << 20;

struct Response {
  long status = 0;
  // The raw bytes; absent when reading the answer broke off after its status line or the body
  // passed `max_body_bytes`.
  std::optional<std::string> body;
  // Why `body` is absent when it passed the limit ("answer larger than N bytes"); else empty.
  std::string body_error;
};

class Pool;

// Follows up to 10 redirects over http and https; sends no header of its own beyond the
// body's type (neither curl's "Accept" nor "Expect: 100-continue"). Safe to share between
// threads: every request takes a handle of its own, and later requests reuse the handles'
// open connections.
class Client {
 public:
  // A client, or curl's text for why none can be made.
  static TextResult<Client> make();

  // Blocks the calling thread until an answer (any status) or the failure's text: address not
  // usable, no connection, TLS, the time-out running out before a status line.
  TextResult<Response> send(const Request& request) const;

 private:
  explicit Client(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Pool> pool_;
};

}  // namespace tarnwick::core::http
