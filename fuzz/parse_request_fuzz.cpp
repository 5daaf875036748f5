// Feeds arbitrary lines to the server's request parser and the client's answer reader.
// Besides not crashing, every line the server would write must read back the same way.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ipc/jsonrpc.h"

using namespace tarnwick::ipc;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Writing what was parsed, then parsing and writing again, changes nothing.
void check_request_round_trip(const JsonRpcRequest& request) {
  auto text = serialize(request);
  require(text.has_value());
  auto again = parse_request(*text);
  require(std::holds_alternative<JsonRpcRequest>(again));
  auto text_again = serialize(std::get<JsonRpcRequest>(again));
  require(text_again.has_value() && *text_again == *text);
}

// The client must be able to read every refusal the server sends.
void check_refusal_is_readable(const JsonRpcResponse& response) {
  auto text = serialize(response);
  require(text.has_value());
  const auto& id = response.id();
  bool readable_id = !id || id->is_null() || id->as_string() || id->as_number();
  auto read = parse_response(*text);
  if (readable_id) require(read.has_value() && read->error() == response.error() && read->id() == (id && id->is_null() ? std::nullopt : id));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::string_view trimmed = trim_line_end(line);
  require(trimmed.size() <= line.size() && trimmed.data() == line.data());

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
