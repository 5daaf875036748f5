/*
 * Splits TypeScript source into a flat list of tokens and reads interfaces and type aliases from
 * it into trees of Type and Member. Module::parse drops white space and comments; a lookup then
 * scans the tokens for a declaration and starts a Parser at the index behind its name. The Parser
 * only moves forward, by recursive descent, and the first error ends the read as a message in the
 * result. It refers to the module's tokens without copying them, so the module must outlive it.
 * Type::text() writes a tree back in one uniform spelling, whatever the spacing and quotes of the
 * source.
 */
#include "testing/typescript.h"

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

namespace tarnwick::testing::ts {

namespace {

// The cast matters: isalpha() is undefined for a negative char, which a byte of a UTF-8 sequence
// can be.
bool word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool word_part(char c) { return word_start(c) || std::isdigit(static_cast<unsigned char>(c)); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out.append(i ? separator : "").append(parts[i]);
  return out;
}

}  // namespace

// Works from the inside out, each kind joining the texts of its parts. A source type of
// Map<string,number> comes back as "Map<string, number>".
std::string Type::text() const {
  std::vector<std::string> parts;
  switch (kind) {
    case Kind::Name:
      for (const Type& argument : arguments) parts.push_back(argument.text());
      return parts.empty() ? name : name + "<" + joined(parts, ", ") + ">";
    case Kind::Array: {
      const Type& element = arguments.front();
      // Without the parentheses an array of `string | null` would read as `string | null[]`, an
      // array of null only.
      return element.kind == Kind::Union ? "(" + element.text() + ")[]" : element.text() + "[]";
    }
    case Kind::Union:
      for (const Type& alternative : arguments) parts.push_back(alternative.text());
      return joined(parts, " | ");
    case Kind::Object:
      for (const Member& member : members) {
        parts.push_back(member.name + (member.optional ? "?: " : ": ") + member.type.text());
      }
      return parts.empty() ? "{}" : "{ " + joined(parts, "; ") + " }";
    case Kind::Literal:
      // The quotes of a string literal are already part of the name, put there by primary().
      return name;
  }
  return name;
}

// Reads declarations from a module's tokens, starting at a given token.
class Parser {
 public:
  using Token = Module::Token;

  Parser(const Module& module, std::size_t at) : module_(module), at_(at) {}

  // Expects to stand on the opening brace and ends behind the closing one. It serves both
  // interface bodies and object types nested within a member.
  core::TextResult<std::vector<Member>> members() {
    if (!take("{")) return fail("'{'");
    std::vector<Member> out;
    while (!take("}")) {
      if (done()) return fail("'}'");
      // `readonly id: string` has a modifier, which is dropped, while in `readonly?: boolean` the
      // word is the member's own name.
      if (is_word("readonly") && !next_is(":") && !next_is("?")) ++at_;
      const Token& name = tokens()[at_];
      // A quoted name counts like a bare one. An index signature starts with "[" and so ends the
      // read with an error.
      if (name.kind != Token::Kind::Word && name.kind != Token::Kind::Text) return fail("a member name");
      ++at_;
      // The initialisers run from left to right, and take() both tests for the mark and steps past
      // it: `id?: number` gives an optional member and leaves the ":" next.
      Member member{name.text, take("?"), {}};
      if (!take(":")) return fail("':' after member " + member.name);
      auto type = parse_type();
      if (!type) return core::fail(type.error());
      member.type = std::move(*type);
      out.push_back(std::move(member));
      // Line breaks are not tokens, so a member may also end with no separator at all.
      if (!take(";")) (void)take(",");
    }
    return out;
  }

  core::TextResult<Type> parse_type() {
    (void)take("|");
    // A leading "|", common in unions spread over lines, has been skipped by now and adds no
    // alternative.
    std::vector<Type> alternatives;
    do {
      auto alternative = array();
      if (!alternative) return alternative;
      alternatives.push_back(std::move(*alternative));
    } while (take("|"));
    // A lone alternative is returned as it is, so a Union made here has at least two.
    if (alternatives.size() == 1) return std::move(alternatives.front());
    return Type{Type::Kind::Union, {}, std::move(alternatives), {}};
  }

  // Past the generic parameters of a declaration, if any, and past an `extends` clause.
  void skip_to_body() {
    // Inside angle brackets "{" and "=" belong to a parameter or argument. In `Box<T = {}> extends
    // Base {` the first two are passed at depth 1, and the last brace stops the walk at depth 0.
    int depth = 0;
    while (!done() && !(depth == 0 && (is("{") || is("=")))) {
      if (is("<")) ++depth;
      if (is(">")) --depth;
      ++at_;
    }
  }

  // A mismatch leaves the position alone, so callers can try an optional mark and ignore the
  // answer.
  bool take(std::string_view punct) {
    if (!is(punct)) return false;
    ++at_;
    return true;
  }

 private:
  const std::vector<Token>& tokens() const { return module_.tokens_; }
  bool done() const { return at_ >= tokens().size(); }
  bool is(std::string_view punct) const {
    return !done() && tokens()[at_].kind == Token::Kind::Punct && tokens()[at_].text == punct;
  }
  bool is_word(std::string_view word) const {
    return !done() && tokens()[at_].kind == Token::Kind::Word && tokens()[at_].text == word;
  }
  bool next_is(std::string_view punct) const {
    return at_ + 1 < tokens().size() && tokens()[at_ + 1].kind == Token::Kind::Punct && tokens()[at_ + 1].text == punct;
  }

  core::TextResult<Type> array() {
    auto element = primary();
    if (!element) return element;
    // Each pair wraps the type once more, so `string[][]` is an array of arrays. An indexed type
    // such as `T['id']` leaves the loop with its "[" unread.
    while (is("[") && next_is("]")) {
      at_ += 2;
      element = Type{Type::Kind::Array, {}, {std::move(*element)}, {}};
    }
    return element;
  }

  core::TextResult<Type> primary() {
    if (done()) return fail("a type");
    if (is("{")) {
      auto members_read = members();
      if (!members_read) return core::fail(members_read.error());
      return Type{Type::Kind::Object, {}, {}, std::move(*members_read)};
    }
    // Parentheses only group and leave no node of their own; text() puts them back where an array
    // needs them.
    if (take("(")) {
      auto inner = parse_type();
      if (!inner) return inner;
      if (!take(")")) return fail("')'");
      return inner;
    }
    const Token& token = tokens()[at_];
    if (token.kind == Token::Kind::Text) {
      ++at_;
      // Single quotes whatever the source used, so "on" and 'on' give the same text.
      return Type{Type::Kind::Literal, "'" + token.text + "'", {}, {}};
    }
    if (token.kind == Token::Kind::Number) {
      ++at_;
      return Type{Type::Kind::Literal, token.text, {}, {}};
    }
    // These two words are operators. Taken as names, they would leave their operand behind as
    // stray tokens.
    if (token.kind != Token::Kind::Word || token.text == "keyof" || token.text == "typeof") return fail("a type");
    ++at_;
    Type named{Type::Kind::Name, token.text, {}, {}};
    if (take("<")) {
      do {
        auto argument = parse_type();
        if (!argument) return argument;
        named.arguments.push_back(std::move(*argument));
      } while (take(","));
      if (!take(">")) return fail("'>'");
    }
    return named;
  }

  // The number in the message is an index into the token list, counted from 0, not a line of the
  // source.
  core::Unexpected<std::string> fail(const std::string& wanted) const {
    const std::string found = done() ? "the end" : "'" + tokens()[at_].text + "'";
    return core::fail(module_.file().string() + ": " + wanted + " expected, " + found + " found (token " +
                      std::to_string(at_) + ")");
  }

  const Module& module_;
  std::size_t at_;
};

core::TextResult<Module> Module::read(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return core::fail("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str(), file);
}

// Tokens copy their text, so `source` need only last for the call. The path is kept for messages
// and for resolving imports.
core::TextResult<Module> Module::parse(std::string_view source, std::filesystem::path file) {
  Module module;
  module.file_ = std::move(file);
  std::size_t i = 0;
  while (i < source.size()) {
    const char c = source[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (source.substr(i, 2) == "//") {
      i = source.find('\n', i);
      if (i == std::string_view::npos) i = source.size();
    } else if (source.substr(i, 2) == "/*") {
      const std::size_t end = source.find("*/", i + 2);
      if (end == std::string_view::npos) return core::fail(module.file_.string() + ": unterminated comment");
      i = end + 2;
    } else if (c == '\'' || c == '"' || c == '`') {
      std::string text;
      std::size_t j = i + 1;
      for (; j < source.size() && source[j] != c; ++j) {
        // The backslash is dropped and the next character kept as it stands: `\'` gives a quote
        // that does not end the string, and `\n` gives the letter n.
        if (source[j] == '\\' && j + 1 < source.size()) ++j;
        text += source[j];
      }
      if (j >= source.size()) return core::fail(module.file_.string() + ": unterminated string");
      module.tokens_.push_back({Token::Kind::Text, std::move(text)});
      i = j + 1;
    } else if (word_start(c)) {
      std::size_t j = i;
      while (j < source.size() && word_part(source[j])) ++j;
      module.tokens_.push_back({Token::Kind::Word, std::string(source.substr(i, j - i))});
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // Letters and dots are included, so 0x1F and 1.5 are one token each. A minus sign is
      // punctuation of its own.
      std::size_t j = i;
      while (j < source.size() && (std::isalnum(static_cast<unsigned char>(source[j])) || source[j] == '.')) ++j;
      module.tokens_.push_back({Token::Kind::Number, std::string(source.substr(i, j - i))});
      i = j;
    } else {
      // One character per token, so the `>>` that closes nested type arguments arrives as two ">"
      // and each level takes its own.
      module.tokens_.push_back({Token::Kind::Punct, std::string(1, c)});
      ++i;
    }
  }
  return module;
}

namespace {

// The token after `keyword name`, where `keyword` is a word token: the declaration's start.
template <typename Tokens>
std::optional<std::size_t> declaration(const Tokens& tokens, std::string_view keyword, std::string_view name) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    // Equal kinds keep the keyword from pairing with a quoted string that spells the name, and the
    // dot test skips a property such as `node.type`. The first match wins.
    if (tokens[i].text == keyword && tokens[i + 1].text == name && tokens[i].kind == tokens[i + 1].kind &&
        (i == 0 || tokens[i - 1].text != ".")) {
      // For `type Id = string` at the start this is 2, the "=". It may equal the token count,
      // which the Parser reports as the end.
      return i + 2;
    }
  }
  return std::nullopt;
}

}  // namespace

bool Module::has_interface(std::string_view name) const { return declaration(tokens_, "interface", name).has_value(); }

core::TextResult<std::vector<Member>> Module::interface_members(std::string_view name) const {
  auto at = declaration(tokens_, "interface", name);
  if (!at) return core::fail(file_.string() + ": no interface " + std::string(name));
  Parser parser(*this, *at);
  // The `extends` clause is passed over, so inherited members are not in the result.
  parser.skip_to_body();
  return parser.members();
}

core::TextResult<Type> Module::alias(std::string_view name) const {
  auto at = declaration(tokens_, "type", name);
  if (!at) return core::fail(file_.string() + ": no type " + std::string(name));
  Parser parser(*this, *at);
  parser.skip_to_body();
  // The walk also stops at a "{" or at the end of the tokens, so the "=" has to be checked.
  if (!parser.take("=")) return core::fail(file_.string() + ": type " + std::string(name) + " has no '='");
  return parser.parse_type();
}

// Gives an empty path when no import names `name`.
std::filesystem::path Module::import_of(std::string_view name) const {
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (tokens_[i].kind != Token::Kind::Word || tokens_[i].text != "import") continue;
    bool named = false;
    std::size_t j = i + 1;
    // Looks at each token up to `from`, so default imports and both sides of `a as b` match.
    for (; j < tokens_.size() && tokens_[j].text != "from"; ++j) named = named || tokens_[j].text == name;
    if (named && j + 1 < tokens_.size() && tokens_[j + 1].kind == Token::Kind::Text) {
      // Resolved against this module's folder by text alone: `./api/types` in web/main.ts becomes
      // web/api/types.ts, whether or not it exists.
      return (file_.parent_path() / (tokens_[j + 1].text + ".ts")).lexically_normal();
    }
  }
  return {};
}

}  // namespace tarnwick::testing::ts
