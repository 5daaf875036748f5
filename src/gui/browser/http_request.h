#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

// One HTTP/1.1 request to the browser shell, and the reading of its head within fixed bounds:
// anyone on the machine may connect, so nothing a client sends before it is admitted may grow
// without limit.
namespace tarnwick::gui::browser {

inline constexpr std::size_t kRequestLineLimit = 8 * 1024;
inline constexpr std::size_t kHeaderBlockLimit = 64 * 1024;
inline constexpr std::size_t kHeaderFieldLimit = 100;
inline constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;

struct HttpRequest {
  std::string method;
  std::string target;                                        // as sent
  std::string path;                                          // the target before "?", percent-decoded
  std::string version;                                       // "HTTP/1.1" or "HTTP/1.0"
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed
  std::map<std::string, std::string, std::less<>> query;     // decoded; the first of a repeated name
  std::string body;

  // The first field of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  std::optional<std::string> query_value(std::string_view name) const;
  // HTTP/1.1 keeps the connection unless the client says close; HTTP/1.0 never does here.
  bool keeps_alive() const;
};

// A request the server answers itself, with this status and text, and then closes.
struct HttpRefusal {
  int status = 400;
  std::string text;
};

// How far the bytes received so far form a request head.
struct HeadScan {
  enum class Kind { Partial, Complete, Refused };
  Kind kind = Kind::Partial;
  std::size_t length = 0;  // Complete: the head's bytes, its closing blank line included
  int status = 0;          // Refused: 414 for a long request line, 431 for too many header bytes or fields
};

// Looks at the start of what a connection sent; a refusal comes as soon as the bytes pass a
// bound, so a reader never needs to hold more than the bounds and one read.
HeadScan scan_head(std::string_view bytes);

// Parses a complete head (as `scan_head` measured it).
core::Result<HttpRequest, HttpRefusal> parse_head(std::string_view head);

// The body's length that the head announces: 0 without one; a refusal for a malformed or
// conflicting length, a transfer coding other than chunked, or more than `kBodyLimit`.
struct BodyFraming {
  bool chunked = false;
  std::size_t length = 0;
};
core::Result<BodyFraming, HttpRefusal> body_framing(const HttpRequest& request);

// The size on a chunk's first line (hex digits, extensions after ";" ignored); nothing when the
// line is malformed or the size passes `kBodyLimit`.
std::optional<std::size_t> chunk_size(std::string_view line);

}  // namespace tarnwick::gui::browser
