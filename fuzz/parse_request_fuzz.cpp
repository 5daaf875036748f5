// Feeds arbitrary lines to the server's request parser and the client's answer reader.
// Besides not crashing, every line the server would write must read back the same way.
#include <cstdint>
#include <string_view>

#include "ipc/jsonrpc.h"
#include "property.h"

using namespace tarnwick::ipc;
using tarnwick::fuzz::require;

namespace {

// Writing what was parsed, then parsing and writing again, changes nothing.
void check_request_round_trip(const JsonRpcRequest& request) {
  auto text = serialize(request);
  require(text.has_value(), "a parsed request can be written");
  auto again = parse_request(*text);
  require(std::holds_alternative<JsonRpcRequest>(again), "a written request parses again");
  auto text_again = serialize(std::get<JsonRpcRequest>(again));
  require(text_again.has_value() && *text_again == *text, "a request written twice reads the same");
}

// The client must be able to read every refusal the server sends.
void check_refusal_is_readable(const JsonRpcResponse& response) {
  auto text = serialize(response);
  require(text.has_value(), "a refusal can be written");
  const auto& id = response.id();
  bool readable_id = !id || id->is_null() || id->as_string() || id->as_number();
  auto read = parse_response(*text);
  if (readable_id) {
    require(read.has_value() && read->error() == response.error() &&
                read->id() == (id && id->is_null() ? std::nullopt : id),
            "the client reads the refusal the server writes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::string_view trimmed = trim_line_end(line);
  require(trimmed.size() <= line.size() && trimmed.data() == line.data(), "trimming keeps the start of the line");

  auto parsed = parse_request(trimmed);
  if (auto* request = std::get_if<JsonRpcRequest>(&parsed)) {
    check_request_round_trip(*request);
    (void)debug_string(*request);
  } else {
    check_refusal_is_readable(std::get<JsonRpcResponse>(parsed));
  }
  (void)parse_response(trimmed);
  return 0;
}
