/*
 * Feeds short TypeScript sources to Module::parse as string literals, so no source file is read,
 * and checks what the lookups give. Parses and lookups that should succeed are asserted before
 * they are dereferenced, because a failed one holds an error instead of a value. Types are
 * compared through text(), which writes them in one form.
 */
#include "testing/typescript.h"

#include <gtest/gtest.h>

namespace tarnwick::testing::ts {
namespace {

// One declaration written on one line, wrapped over several as Prettier may write it, with
// commas, comments and quoted names, reads the same.
TEST(TypeScriptModule, ReadsADeclarationHoweverItIsLaidOut) {
  // The second layout puts a `|` before the first alternative and the third wraps the union in
  // parentheses; both must vanish and give `boolean | null`. The third also has type parameters
  // and an `extends` clause to get past.
  const std::string_view layouts[] = {
      "export interface Commands {\n  kill_port: Command<{ port: number; force?: boolean | null }, "
      "KillResponse[]>\n}\n",
      "export interface Commands {\n"
      "  kill_port: Command<\n"
      "    {\n"
      "      port: number\n"
      "      force?: | boolean\n"
      "        | null // may be left out\n"
      "    },\n"
      "    /* the answer */ KillResponse[]\n"
      "  >;\n"
      "}\n",
      "interface Commands<T = unknown> extends Base { 'kill_port': Command<{ port: number, force?: (boolean | null) }, "
      "Array<KillResponse>> }",
  };
  for (std::string_view source : layouts) {
    auto module = Module::parse(source);
    ASSERT_TRUE(module) << module.error();
    auto members = module->interface_members("Commands");
    ASSERT_TRUE(members) << members.error() << "\n" << source;
    ASSERT_EQ(members->size(), 1u) << source;
    const Member& row = members->front();
    EXPECT_EQ(row.name, "kill_port");
    EXPECT_FALSE(row.optional);
    ASSERT_EQ(row.type.arguments.size(), 2u) << source;
    EXPECT_EQ(row.type.arguments[0].text(), "{ port: number; force?: boolean | null }") << source;
    // The third layout spells the array as a generic name, so either spelling passes.
    const std::string answer = row.type.arguments[1].text();
    EXPECT_TRUE(answer == "KillResponse[]" || answer == "Array<KillResponse>") << answer;
  }
}

TEST(TypeScriptModule, FindsAliasesAndImports) {
  auto module = Module::parse(
      "import type { DaemonStatus } from './main/views/daemon/daemonTypes'\n"
      "import { ref, type Ref } from 'vue'\n"
      "export type AppConfig = Record<string, unknown>\n"
      "type Ids = ('a' | 'b')[]\n",
      "/src/commands.ts");
  ASSERT_TRUE(module) << module.error();
  // The import is resolved against the folder of the path given to parse, so `./main/...` lands
  // under `/src`.
  EXPECT_EQ(module->import_of("DaemonStatus"), "/src/main/views/daemon/daemonTypes.ts");
  EXPECT_EQ(module->import_of("PortView"), "");
  auto config = module->alias("AppConfig");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->text(), "Record<string, unknown>");
  auto ids = module->alias("Ids");
  ASSERT_TRUE(ids) << ids.error();
  // The parentheses must stay: without them the type would be 'a' or an array of 'b'.
  EXPECT_EQ(ids->text(), "('a' | 'b')[]");
  EXPECT_FALSE(module->alias("Missing"));
  EXPECT_FALSE(module->has_interface("AppConfig"));
}

}  // namespace
}  // namespace tarnwick::testing::ts
