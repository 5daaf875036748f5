#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

// The declarations of a TypeScript source as far as tests that hold the front end's type maps
// against the C++ side need them: interfaces with their members, type aliases and type imports,
// read by their tokens, so that a declaration reads the same however it is laid out (one line
// or several, with or without separators and comments).
namespace tarnwick::testing::ts {

struct Member;

// A type expression: a name with its type arguments (`string`, `Command<A, B>`), an object type
// literal, an array (`T[]`), a union (`A | B`) or a literal (`'x'`, `1`).
struct Type {
  enum class Kind { Name, Object, Array, Union, Literal };
  Kind kind = Kind::Name;
  std::string name;             // a name's identifier, a literal's text
  std::vector<Type> arguments;  // a name's type arguments, an array's element, a union's alternatives
  std::vector<Member> members;  // an object's

  // The type written in one form: "number | null", "{ port: number; force?: boolean }", "T[]".
  std::string text() const;
};

struct Member {
  std::string name;  // a quoted name without its quotes
  bool optional = false;
  Type type;
};

// One source file's declarations, read on demand.
class Module {
 public:
  static core::TextResult<Module> read(const std::filesystem::path& file);
  static core::TextResult<Module> parse(std::string_view source, std::filesystem::path file = {});

  const std::filesystem::path& file() const { return file_; }
  // The members of `interface name { ... }`.
  core::TextResult<std::vector<Member>> interface_members(std::string_view name) const;
  // Whether the file declares an interface `name`.
  bool has_interface(std::string_view name) const;
  // The type that `type name = ...` names; an error when there is none.
  core::TextResult<Type> alias(std::string_view name) const;
  // The file that `import type { name } from '...'` reads `name` from (".ts" added); empty when
  // `name` is not imported.
  std::filesystem::path import_of(std::string_view name) const;

 private:
  struct Token {
    enum class Kind { Word, Text, Number, Punct } kind;
    std::string text;
  };
  std::filesystem::path file_;
  std::vector<Token> tokens_;

  friend class Parser;
};

}  // namespace tarnwick::testing::ts
