/*
 * Pins down the exact answers the decoders of the category and webhook requests give to good and
 * bad JSON. The tables pair a JSON text with the answer it must produce: `check` walks them and
 * `complaint` decodes each text into the request type and boils the outcome down to one string.
 * Since a table only shows that a decode succeeded, the last test looks at the decoded values
 * themselves.
 */
#include "desktop/command.h"

#include <gtest/gtest.h>

#include "desktop/commands/categories.h"
#include "desktop/commands/webhooks.h"

namespace tarnwick::desktop {
namespace {

using Json = nlohmann::json;

// The complaint of T's decoder about `text` (a JSON value; empty for an absent argument), or
// "accepted".
template <typename T>
std::string complaint(const std::string& text) {
  // An empty text is no JSON and parsing it would throw, so it is kept away from the parser. It
  // reaches the decoder as a null pointer, which differs from a pointer to a JSON null.
  const Json value = text.empty() ? Json() : Json::parse(text);
  auto decoded = ArgDecoder<T>::decode(text.empty() ? nullptr : &value);
  return decoded ? "accepted" : decoded.error();
}

// Both pointers refer to string literals, so the tables own no memory.
struct Case {
  const char* json;
  const char* complaint;
};

// T appears in no parameter and has to be named by the caller. A mismatch prints its JSON and the
// remaining cases still run.
template <typename T>
void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(complaint<T>(c.json), c.complaint) << c.json;
}

// The category requests read an object or an array of every member; a null goes to the
// member's reader, and a member's complaint ends in the key.
TEST(RequestFields, CategoryRequestsKeepTheirTexts) {
  // An object may leave out the optional members, an array may not: `["a",null,"i"]` passes with
  // no colour, while `["a"]` is refused for its length of 1. A missing name and a null name get
  // different texts.
  check<CreateCategoryRequest>({
      {R"({"name":"a"})", "accepted"},
      {R"(["a",null,"i"])", "accepted"},
      {R"({"name":"a","color":null,"other":1})", "accepted"},
      {"", "missing required key"},
      {R"("x")", "invalid type: string \"x\", expected a map or a sequence"},
      {R"(["a"])", "invalid length 1, expected struct CreateCategoryRequest with 3 elements"},
      {R"({})", "missing field `name`"},
      {R"({"name":null})", "invalid type: null, expected a string for key `name`"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string for key `name`"},
      {R"({"name":"a","icon":true})", "invalid type: boolean `true`, expected a string for key `icon`"},
      {R"([1,2,3])", "invalid type: integer `1`, expected a string for key `name`"},
  });
  // The order has to be an i32: 2147483647 is the last value taken, 2147483648 and -2147483649 lie
  // one step outside. 5.0 is refused too, although it is a whole number.
  check<UpdateCategoryRequest>({
      {R"({"id":"x","hidden":null,"sort_order":-5})", "accepted"},
      {R"(["x",null,null,null,true,2147483647])", "accepted"},
      {R"({"name":"a"})", "missing field `id`"},
      {R"({"id":"x","hidden":"yes"})", "invalid type: string \"yes\", expected a boolean for key `hidden`"},
      {R"({"id":"x","sort_order":5.0})", "invalid type: number, expected i32 for key `sort_order`"},
      {R"({"id":"x","sort_order":"5"})", "invalid type: string, expected i32 for key `sort_order`"},
      {R"({"id":"x","sort_order":2147483648})",
       "invalid value: integer `2147483648`, expected i32 for key `sort_order`"},
      {R"({"id":"x","sort_order":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32 for key `sort_order`"},
      {R"(["x",null])", "invalid length 2, expected struct UpdateCategoryRequest with 6 elements"},
  });
}

// The webhook requests read an object only; a null member counts as absent, and a member's
// complaint starts with the key.
TEST(RequestFields, WebhookRequestsKeepTheirTexts) {
  // When both members are bad, only the complaint about `name` comes back.
  check<AddWebhookRequest>({
      {R"({"url":"u","name":null,"events":["port.opened"],"other":1})", "accepted"},
      {"", "missing required key"},
      {R"(["u"])", "invalid type: array, expected struct AddWebhookRequest"},
      {R"("u")", "invalid type: string, expected struct AddWebhookRequest"},
      {R"({"name":"n"})", "missing field `url`"},
      {R"({"url":null})", "missing field `url`"},
      {R"({"url":5})", "`url`: invalid type: integer `5`, expected a string"},
      {R"({"name":5,"url":5})", "`name`: invalid type: integer `5`, expected a string"},
      {R"({"url":"u","events":"port.opened"})", "`events`: invalid type: expected a sequence of strings"},
      {R"({"url":"u","events":["a",1]})", "`events`: invalid type: integer `1`, expected a string"},
  });
  // Only `id` is required here, so a null `url` is accepted where the add request calls it
  // missing. The text "true" is not converted to a boolean.
  check<UpdateWebhookRequest>({
      {R"({"id":"a","url":null,"enabled":false})", "accepted"},
      {R"({"name":"n"})", "missing field `id`"},
      {R"({"id":"a","enabled":"true"})", "`enabled`: invalid type: string \"true\", expected a boolean"},
      {R"({"id":"a","param_type":false})", "`param_type`: invalid type: boolean `false`, expected a string"},
  });
}

// The values all differ, so two members swapped by the decoder would show.
TEST(RequestFields, DecodedMembersArriveInTheirPlaces) {
  const Json update = Json::parse(R"(["x","n",null,"i",false,-3])");
  auto category = ArgDecoder<UpdateCategoryRequest>::decode(&update);
  ASSERT_TRUE(category) << category.error();
  // `color` is left out of the expected value: the null in third place must give an empty member
  // and must not shift "i" out of `icon`.
  EXPECT_EQ(*category, (UpdateCategoryRequest{.id = "x", .name = "n", .icon = "i", .hidden = false, .sort_order = -3}));

  // `name` is absent and `param_type` is null; both have to end up empty.
  const Json add = Json::parse(R"({"url":"u","events":["a","b"],"method":"GET","param_type":null})");
  auto webhook = ArgDecoder<AddWebhookRequest>::decode(&add);
  ASSERT_TRUE(webhook) << webhook.error();
  EXPECT_EQ(webhook->name, std::nullopt);
  EXPECT_EQ(webhook->url, "u");
  EXPECT_EQ(webhook->events, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(webhook->method, "GET");
  EXPECT_EQ(webhook->param_type, std::nullopt);
}

}  // namespace
}  // namespace tarnwick::desktop
