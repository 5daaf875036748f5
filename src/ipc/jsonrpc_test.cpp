/*
 * Pins the exact text that the JSON-RPC layer reads and writes, mostly by comparing whole lines
 * and not single fields. Request lines go through parse_request, which yields either a request or
 * a ready error response; responses and requests go out through serialize, and answers come back
 * in through parse_response. Two small helpers turn outcomes into strings, so that a refusal or an
 * answer can be checked with one comparison. The tests share no fixture and can run in any order.
 */
#include "ipc/jsonrpc.h"

#include <gtest/gtest.h>

namespace tarnwick::ipc {
namespace {

using nlohmann::json;

// Dereferences the outcome of serialize without a check, so it suits only responses that can be
// written as JSON; the case with the byte 0xff calls serialize itself.
std::string written(const JsonRpcResponse& response) { return *serialize(response); }

// The line a refused request is answered with.
std::string refusal(std::string_view line) {
  // get_if gives null when a request came out, so a line that is accepted against expectation
  // shows up as a readable mismatch and not as an exception.
  auto parsed = parse_request(line);
  auto* response = std::get_if<JsonRpcResponse>(&parsed);
  return response ? written(*response) : "parsed as a request";
}

// The row {"jsonrpc":"1.0","id":true} is wrong in three ways, in its version, its id and its
// missing method, and gets the id error: the id is judged before the other two, because their
// answers have to echo it.
TEST(ParseRequestTest, RefusalsCarryTheDocumentedCodeMessageAndId) {
  // The id is null whenever the text as a whole cannot be parsed, even in the row that breaks off
  // right after a legible "id":1.
  const std::string parse_error = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  // A batch array gets the same single refusal as the number 42, and the id of the request inside
  // it is not echoed.
  const std::string not_object =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Request must be an object"}})";
  // 1.0 is refused like 1.5, so it is the written form of the number that counts and not whether
  // its value is whole.
  const std::string bad_id =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid id type: must be string, number, or null"}})";
  // The row of 200 nested arrays is well-formed JSON; its parse error comes from a limit on depth
  // that 200 levels exceed.
  struct Case {
    std::string line;
    std::string answer;
  } cases[] = {
      {"", parse_error},
      {"   ", parse_error},
      {R"({"jsonrpc":"2.0","method":"list","id":1}{"jsonrpc":"2.0","method":"list","id":2})", parse_error},
      {R"({"jsonrpc":"2.0","method":"list","id":1)", parse_error},
      {std::string(200, '[') + std::string(200, ']'), parse_error},
      {"[]", not_object},
      {R"([{"jsonrpc":"2.0","method":"list","id":1}])", not_object},
      {"42", not_object},
      {R"({"jsonrpc":"2.0","method":"list","id":1.5})", bad_id},
      {R"({"jsonrpc":"2.0","method":"list","id":1.0})", bad_id},
      {R"({"jsonrpc":"2.0","method":"list","id":true})", bad_id},
      {R"({"jsonrpc":"2.0","method":"list","id":[1]})", bad_id},
      {R"({"jsonrpc":"2.0","method":"list","id":{"a":1}})", bad_id},
      {R"({"jsonrpc":"1.0","id":true})", bad_id},
      {R"({"jsonrpc":"1.0","method":"list","id":7})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid JSON-RPC version"}})"},
      {R"({"jsonrpc":2,"method":"list","id":7})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid JSON-RPC version"}})"},
      {R"({"method":"list","id":"x"})",
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32600,"message":"Invalid JSON-RPC version"}})"},
      {R"({"jsonrpc":"2.0","id":"a"})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"Missing method field"}})"},
      {R"({"jsonrpc":"2.0","id":"a","method":5})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"Missing method field"}})"},
  };
  // Cut to 60 characters so that the nested row, 400 characters long, does not flood the output of
  // a failure.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.line), c.answer) << c.line.substr(0, 60);
}

TEST(ParseRequestTest, IdsParamsAndOtherMembers) {
  // A refused line is reported and then replaced by a default request, so the remaining checks
  // still run; std::get on the wrong alternative would throw and end the test.
  auto request = [](std::string_view line) {
    auto parsed = parse_request(line);
    EXPECT_TRUE(std::holds_alternative<JsonRpcRequest>(parsed)) << line;
    return std::holds_alternative<JsonRpcRequest>(parsed) ? std::get<JsonRpcRequest>(parsed) : JsonRpcRequest{};
  };
  // A missing id marks a notification, while an explicit null is an id of its own, so the two must
  // stay distinguishable after parsing.
  EXPECT_EQ(request(R"({"jsonrpc":"2.0","method":"list"})").id, std::nullopt);
  EXPECT_EQ(request(R"({"jsonrpc":"2.0","method":"list","id":null})").id, JsonRpcId::null());
  EXPECT_EQ(request(R"({"jsonrpc":"2.0","method":"list","id":-3})").id, JsonRpcId::number(-3));
  EXPECT_EQ(request(R"({"jsonrpc":"2.0","method":"list","id":"abc"})").id, JsonRpcId::string("abc"));
  // This is 2^64 - 1, the largest unsigned 64-bit value; it does not fit a signed id, hence the
  // separate unsigned form.
  EXPECT_EQ(request(R"({"jsonrpc":"2.0","method":"list","id":18446744073709551615})").id,
            JsonRpcId::unsigned_number(18446744073709551615u));
  // An empty method name is still a string and passes; only a missing or non-string method is
  // refused by the parser.
  EXPECT_EQ(request(R"({"jsonrpc":"2.0","method":"","id":1})").method, "");
  // As with ids, params given as null are kept apart from params left out.
  EXPECT_EQ(request(R"({"jsonrpc":"2.0","method":"list","id":1,"params":null})").params, json(nullptr));
  EXPECT_EQ(request(R"({"jsonrpc":"2.0","method":"list","id":1})").params, std::nullopt);
  // Unknown members are ignored; a repeated member keeps its last value.
  JsonRpcRequest repeated = request(R"({"jsonrpc":"2.0","method":"a","method":"kill","id":1,"extra":[1]})");
  EXPECT_EQ(repeated.method, "kill");
  // Leading blanks are allowed around the value.
  EXPECT_EQ(request(" \t{\"jsonrpc\":\"2.0\",\"method\":\"list\",\"id\":2}").id, JsonRpcId::number(2));

  // Ids are echoed in their own form.
  for (const char* id : {"-3", "\"abc\"", "null", "18446744073709551615"}) {
    // The id is spliced in as raw JSON and must come back character for character; the 20-digit
    // one would change if it passed through a double or a signed integer.
    JsonRpcRequest r = request(std::string(R"({"jsonrpc":"2.0","method":"list","id":)") + id + "}");
    EXPECT_EQ(written(JsonRpcResponse::success(r.id, json::object())),
              std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"result":{}})");
  }
}

TEST(WriteTest, CompactOrderedAndEscaped) {
  EXPECT_EQ(written(JsonRpcResponse::success(JsonRpcId::number(1), {{"success", true}})),
            R"({"jsonrpc":"2.0","id":1,"result":{"success":true}})");
  // A response has to carry an id member, so having none is written as null.
  EXPECT_EQ(written(JsonRpcResponse::success(std::nullopt, 1)),
            written(JsonRpcResponse::success(JsonRpcId::null(), 1)));
  // Members come out sorted whatever the order they were set in; floats keep their digits.
  json result;
  result["success"] = true;
  result["pid"] = 12;
  result["load"] = 3.0;
  // Widened to double, 0.1f is 0.10000000149011612 and not 0.1; the output must show that and not
  // a rounded value.
  result["share"] = static_cast<double>(0.1f);
  EXPECT_EQ(written(JsonRpcResponse::success(JsonRpcId::string("x"), result)),
            R"({"jsonrpc":"2.0","id":"x","result":{"load":3.0,"pid":12,"share":0.10000000149011612,"success":true}})");
  EXPECT_EQ(
      written(JsonRpcResponse::error(JsonRpcId::number(2), JsonRpcError{-32603, "a\"b\\c\nd\x01 é", json(5)})),
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32603,\"message\":\"a\\\"b\\\\c\\nd\\u0001 é\",\"data\":5}}");
  EXPECT_EQ(written(JsonRpcResponse::error(std::nullopt, JsonRpcError::method_not_found("Kill"))),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: Kill"}})");
  // A notification has no id member at all, not even a null one, since null would make it look
  // like a request.
  EXPECT_EQ(*serialize(JsonRpcRequest::notification("port_killed",
                                                    {{"success", true}, {"port", 80}, {"pid", 7}, {"force", false}})),
            R"({"jsonrpc":"2.0","method":"port_killed","params":{"force":false,"pid":7,"port":80,"success":true}})");
  // Text that is not UTF-8 cannot be written.
  auto broken = serialize(JsonRpcResponse::success(JsonRpcId::number(1), json("\xff")));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), IpcError::Kind::Json);
}

TEST(WriteTest, PreSerialisedResultIsWrittenAsItIs) {
  auto text = std::make_shared<const std::string>(R"({"ports":[{"port":80}]})");
  const JsonRpcResponse response = JsonRpcResponse::success_serialized(JsonRpcId::number(4), text);
  // The ready text is kept as text, so there is no JSON value to hand out although the written
  // line has a result.
  EXPECT_FALSE(response.result());
  EXPECT_EQ(written(response), R"({"jsonrpc":"2.0","id":4,"result":{"ports":[{"port":80}]}})");
  // What the client reads back is the same as an answer built from the value.
  EXPECT_EQ(parse_response(written(response))->result(), json::parse(*text));
}

TEST(RequestTest, ListRequestsHaveThreeMembersAndFreshIds) {
  JsonRpcRequest first = JsonRpcRequest::list();
  JsonRpcRequest second = JsonRpcRequest::list();
  ASSERT_NE(first.id, second.id);
  const std::string* id = first.id->as_string();
  ASSERT_NE(id, nullptr);
  // The usual UUID text: 32 hexadecimal digits and 4 hyphens. Groups of 8 and 4 digits with their
  // hyphens fill the indices 0 to 13, so index 14 is the version digit, 4 for a random one.
  ASSERT_EQ(id->size(), 36u);
  EXPECT_EQ((*id)[14], '4');
  // Without params the member is left out, not written as null.
  EXPECT_EQ(*serialize(first), R"({"jsonrpc":"2.0","id":")" + *id + R"(","method":"list"})");
}

TEST(ParseResponseTest, ReadingRules) {
  auto ok = parse_response(R"({"jsonrpc":"2.0","id":null,"result":{"ports":[]},"extra":1})");
  ASSERT_TRUE(ok);
  // In a response a null id reads as no id, whereas parse_request keeps the two apart.
  EXPECT_EQ(ok->id(), std::nullopt);
  EXPECT_EQ(ok->result(), json({{"ports", json::array()}}));
  EXPECT_EQ(ok->error(), std::nullopt);

  auto failed = parse_response(R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"m","data":[1]}})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->id(), JsonRpcId::number(7));
  EXPECT_EQ(failed->result(), std::nullopt);
  EXPECT_EQ(failed->error(), (JsonRpcError{-32602, "m", json::array({1})}));
  // The reader is lenient here: another version string passes, the id may be missing, and a null
  // result may stand beside an error. The code is the lowest signed 32-bit value, still in range.
  EXPECT_TRUE(parse_response(R"({"jsonrpc":"1.0","error":{"code":-2147483648,"message":""},"result":null})"));

  // The out-of-range rows go one past a limit: 2147483648 for a signed 32-bit code,
  // 9223372036854775808 for a signed 64-bit id. Repeated members are refused here, where
  // parse_request keeps the last value.
  for (const char* line : {
           R"({"id":1,"result":1})",
           R"({"jsonrpc":2,"result":1})",
           R"({"jsonrpc":"2.0","id":7.5})",
           R"({"jsonrpc":"2.0","id":true})",
           R"({"jsonrpc":"2.0","id":9223372036854775808})",
           R"({"jsonrpc":"2.0","error":{"code":2147483648,"message":"m"}})",
           R"({"jsonrpc":"2.0","error":{"code":1.5,"message":"m"}})",
           R"({"jsonrpc":"2.0","error":{"message":"m"}})",
           R"({"jsonrpc":"2.0","error":{"code":1}})",
           R"({"jsonrpc":"2.0","error":"bad"})",
           R"({"jsonrpc":"2.0","id":1,"id":2})",
           R"({"jsonrpc":"2.0","error":{"code":1,"code":2,"message":"m"}})",
           R"([{"jsonrpc":"2.0"}])",
           "not json",
       }) {
    auto outcome = parse_response(line);
    ASSERT_FALSE(outcome) << line;
    EXPECT_EQ(outcome.error().kind(), IpcError::Kind::Json) << line;
  }
  // Repeats inside a result are the result's own business.
  EXPECT_TRUE(parse_response(R"({"jsonrpc":"2.0","result":{"id":1,"id":2}})"));
}

TEST(FramingTest, TrimLineEndKeepsLeadingBlanks) {
  EXPECT_EQ(trim_line_end(" {}\r\n"), " {}");
  // U+2003 takes three bytes in UTF-8, so trimming the end has to recognise whole Unicode blanks
  // and not just ASCII bytes.
  EXPECT_EQ(trim_line_end("{}\u2003\n"), "{}");
  EXPECT_EQ(trim_line_end(" \r\n"), "");
  EXPECT_EQ(trim_line_end(""), "");
}

TEST(IpcErrorTest, DisplayTexts) {
  // The system's own message is followed by the errno value; ENOENT is 2 on Linux.
  EXPECT_EQ(IpcError::io(std::error_code(ENOENT, std::system_category())).to_string(),
            "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(IpcError::json("x").to_string(), "JSON serialization error: x");
  EXPECT_EQ(IpcError::connection_refused().to_string(), "Connection refused");
  EXPECT_EQ(IpcError::connection_closed().to_string(), "Connection closed");
  EXPECT_EQ(IpcError::invalid_request("x").to_string(), "Invalid request: x");
  EXPECT_EQ(IpcError::method_not_found("x").to_string(), "Method not found: x");
  EXPECT_EQ(IpcError::internal("x").to_string(), "Internal error: x");
  EXPECT_EQ(IpcError::timeout().to_string(), "Timeout");
}

}  // namespace
}  // namespace tarnwick::ipc
