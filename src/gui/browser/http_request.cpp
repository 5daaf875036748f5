/*
 * Reads an HTTP/1 request in steps: scan_head() finds where the head ends or refuses its size,
 * parse_head() turns the measured bytes into a request, and body_framing() and chunk_size() tell
 * how much body follows. The functions keep no state between calls, so after a partial scan the
 * caller passes all the bytes again with the new ones added. Refusals are returned as values that
 * carry the HTTP status to answer with.
 */
#include "gui/browser/http_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/base/ascii.h"
#include "core/base/percent_encoding.h"

namespace tarnwick::gui::browser {

namespace {

using core::ascii::equals_ignoring_case;

// The characters of a method or field name (a token).
bool is_token(std::string_view text) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  // The test for empty text is needed because all_of accepts an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kMarks.find(c) != std::string_view::npos;
  });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One line without its end ("\r\n", or "\n" alone as HTTP lets a recipient accept).
std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Clients may send blank lines between requests; they belong to no request.
std::size_t leading_blank_lines(std::string_view bytes) {
  // Both scan_head() and parse_head() skip these bytes, so a measured head may include them.
  std::size_t at = 0;
  while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n')) ++at;
  return at;
}

HttpRefusal bad(std::string text) { return {400, std::move(text)}; }

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  // Gives the first match only; checks that must see repeated fields, such as those for Host and
  // the body length, walk the list themselves.
  for (const auto& [field, value] : headers) {
    if (equals_ignoring_case(field, name)) return value;
  }
  return std::nullopt;
}

// A name without a value differs from an absent one: for "?a", "a" gives an empty text and "b"
// gives nothing.
std::optional<std::string> HttpRequest::query_value(std::string_view name) const {
  const auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

bool HttpRequest::keeps_alive() const {
  if (version != "HTTP/1.1") return false;
  const auto connection = header("Connection");
  return !connection || !equals_ignoring_case(trimmed(*connection), "close");
}

HeadScan scan_head(std::string_view bytes) {
  const std::size_t start = leading_blank_lines(bytes);
  const std::size_t line_end = bytes.find('\n', start);
  if (line_end == std::string_view::npos) {
    // A line that has not ended is refused once it is too long, instead of being waited for.
    if (bytes.size() - start > kRequestLineLimit) return {HeadScan::Kind::Refused, 0, 414};
    return {};
  }
  // The whole line may have arrived in one read, so its length is checked here too.
  if (without_cr(bytes.substr(start, line_end - start)).size() > kRequestLineLimit) {
    return {HeadScan::Kind::Refused, 0, 414};
  }
  const std::size_t fields_start = line_end + 1;
  std::size_t at = fields_start;
  std::size_t fields = 0;
  for (;;) {
    const std::size_t end = bytes.find('\n', at);
    // Counts the unfinished line as well, so a field that never ends still meets the limit.
    const std::size_t seen = (end == std::string_view::npos ? bytes.size() : end) - fields_start;
    if (seen > kHeaderBlockLimit) return {HeadScan::Kind::Refused, 0, 431};
    if (end == std::string_view::npos) return {};
    // The length counts from the first byte received: "GET / HTTP/1.1\r\n\r\n" gives 16 + 2 = 18.
    if (without_cr(bytes.substr(at, end - at)).empty()) return {HeadScan::Kind::Complete, end + 1, 0};
    // The 100th field passes and the 101st is refused.
    if (++fields > kHeaderFieldLimit) return {HeadScan::Kind::Refused, 0, 431};
    at = end + 1;
  }
}

core::Result<HttpRequest, HttpRefusal> parse_head(std::string_view head) {
  head.remove_prefix(leading_blank_lines(head));
  HttpRequest request;
  const std::size_t line_end = head.find('\n');
  const std::string_view line = without_cr(head.substr(0, line_end));
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // Exactly two spaces are accepted: "GET /" has too few, and a target with a raw space gives too
  // many.
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return core::fail(bad("the request line is not \"METHOD TARGET VERSION\""));
  }
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, second - first - 1));
  request.version = std::string(line.substr(second + 1));
  if (!is_token(request.method)) return core::fail(bad("the method is not a token"));
  if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
    // "HTTP/2.0" is answered with 505, while a word that is no HTTP version at all gets 400.
    if (request.version.starts_with("HTTP/"))
      return core::fail(HttpRefusal{505, "only HTTP/1.0 and HTTP/1.1 are served"});
    return core::fail(bad("the request line names no HTTP version"));
  }
  if (request.target.empty() || request.target.front() != '/') {
    return core::fail(bad("the target is not a path on this server"));
  }
  const std::size_t question = request.target.find('?');
  // The split comes before the decoding, so an encoded "%3F" stays in the path instead of starting
  // a query.
  request.path = core::percent_decode(std::string_view(request.target).substr(0, question));
  if (question != std::string::npos) {
    std::string_view rest = std::string_view(request.target).substr(question + 1);
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      const std::size_t eq = pair.find('=');
      // Names and values are decoded after the split, so an encoded "&" or "=" does not divide
      // them. "a=1&b" gives "1" for "a" and an empty text for "b".
      std::string name = core::percent_decode(pair.substr(0, eq), true);
      std::string value =
          eq == std::string_view::npos ? std::string() : core::percent_decode(pair.substr(eq + 1), true);
      // emplace leaves an existing entry alone, so "a=1&a=2" keeps "1".
      request.query.emplace(std::move(name), std::move(value));
    }
  }

  // Relies on the line end that scan_head() found: without one, npos + 1 wraps to 0 and the
  // request line would be read as a field.
  std::string_view fields = head.substr(line_end + 1);
  while (!fields.empty()) {
    const std::size_t end = fields.find('\n');
    const std::string_view field = without_cr(fields.substr(0, end));
    fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 1);
    if (field.empty()) break;
    const std::size_t colon = field.find(':');
    // A name with blanks around it, or a folded line, could be read two ways.
    if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) {
      return core::fail(bad("a header field is malformed"));
    }
    const std::string_view value = trimmed(field.substr(colon + 1));
    // The explicit length 2 keeps the NUL in the search set; a plain C string would end before it.
    if (value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
      return core::fail(bad("a header value holds a control character"));
    }
    request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
  }
  const auto hosts = std::count_if(request.headers.begin(), request.headers.end(),
                                   [](const auto& field) { return equals_ignoring_case(field.first, "Host"); });
  // A head without Host passes here. With two, header() would give the first while another reader
  // might use the second.
  if (hosts > 1) return core::fail(bad("more than one Host header"));
  return request;
}

core::Result<BodyFraming, HttpRefusal> body_framing(const HttpRequest& request) {
  BodyFraming framing;
  std::optional<std::string> length;
  for (const auto& [field, value] : request.headers) {
    if (equals_ignoring_case(field, "Transfer-Encoding")) {
      // A list such as "gzip, chunked" and a second Transfer-Encoding field are both refused.
      if (!equals_ignoring_case(value, "chunked") || framing.chunked) {
        return core::fail(HttpRefusal{501, "only the chunked transfer coding is understood"});
      }
      framing.chunked = true;
    } else if (equals_ignoring_case(field, "Content-Length")) {
      // Repeats must match as text: "5" twice passes, "5" and "05" conflict.
      if (length && *length != value) return core::fail(bad("conflicting Content-Length headers"));
      length = value;
    }
  }
  // Both at once is how requests are smuggled past a reader that believes the other one.
  if (framing.chunked && length) return core::fail(bad("both Content-Length and Transfer-Encoding"));
  if (length) {
    // Checked before the conversion, because from_chars stops at the first other character and
    // would read "12x" as 12.
    const bool digits =
        !length->empty() && std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return core::fail(bad("Content-Length is not a number"));
    std::size_t n = 0;
    const auto [end, failed] = std::from_chars(length->data(), length->data() + length->size(), n);
    // On overflow from_chars leaves n at 0, which would pass the limit, so the error is tested as
    // well.
    if (failed == std::errc::result_out_of_range || n > kBodyLimit) {
      return core::fail(HttpRefusal{413, "the body is larger than 16 MiB"});
    }
    framing.length = n;
  }
  return framing;
}

std::optional<std::size_t> chunk_size(std::string_view line) {
  // "1a;name=x\r" is cut to "1a", which gives 1 * 16 + 10 = 26.
  line = trimmed(without_cr(line.substr(0, line.find(';'))));
  if (line.empty()) return std::nullopt;
  std::size_t size = 0;
  for (char c : line) {
    const int digit = core::ascii::hex_value(c);
    if (digit < 0) return std::nullopt;
    size = size * 16 + static_cast<std::size_t>(digit);
    // Testing after each digit keeps the size at or below the limit before the next
    // multiplication, so it cannot overflow however long the line is.
    if (size > kBodyLimit) return std::nullopt;
  }
  // Zero is a valid result, distinct from nothing: in chunked coding it marks the last chunk.
  return size;
}

}  // namespace tarnwick::gui::browser
