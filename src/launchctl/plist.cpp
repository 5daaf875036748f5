/*
 * Parses XML property lists by recursive descent, in one forward pass. document() checks what
 * precedes the root, then value() chooses by element name, and array() and dict() call value()
 * again one level deeper. The methods share pos_, which moves only forward and also gives the line
 * that fail() reports, so each must leave it just past what it consumed. The first failure travels
 * up as an Outcome and ends the parse. read_plist_file puts a size-bounded read in front of the
 * same parser.
 */
#include "launchctl/plist.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/base/error.h"
#include "core/base/file_read.h"
#include "core/base/text.h"

namespace tarnwick::launchctl {
namespace {

// Deeper nesting than any job needs; the bound keeps a hostile list from exhausting the stack.
constexpr int kMaxDepth = 32;
// 1 << 20 is 1048576 bytes. The message in read_bounded spells this limit out as 1 MiB, so change
// the two together.
constexpr std::size_t kMaxFileSize = 1 << 20;

// XML's four white space characters. std::isspace would also take vertical tab and form feed, and
// depends on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Spreads the code point over one to four bytes, with six bits in each continuation byte. For
// 0xE9, 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29, giving 0xA9. Surrogates and values
// above 0x10FFFF are not checked here; reference() refuses them before it calls this.
std::string encode_utf8(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// A code point that XML 1.0 allows in a document.
bool is_xml_char(std::uint32_t cp) {
  // The gaps leave out the other control characters, the surrogates 0xD800 to 0xDFFF, and 0xFFFE
  // and 0xFFFF.
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Meant for one call of document(), since pos_ is never rewound. The text is only viewed and must
// outlive the reader, but the values returned own their strings.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Outcome<PlistValue> document() {
    // The magic of the binary form, which would otherwise read as text outside any element.
    if (starts_with("bplist")) {
      return fail("a binary property list, which is not read: give the list in its XML form");
    }
    skip_space();
    if (starts_with("<?xml")) {
      const auto end = text_.find("?>", pos_);
      if (end == std::string_view::npos) return fail("unterminated XML declaration");
      pos_ = end + 2;
    }
    if (auto skipped = skip_misc(); !skipped) return core::fail(std::move(skipped).error());
    if (starts_with("<!DOCTYPE")) {
      // The first '>' ends the declaration. An internal subset such as [<!ENTITY a "b">]>
      // therefore leaves "]>" behind, which open_tag() refuses as text, so a list cannot define
      // entities this way.
      const auto end = text_.find('>', pos_);
      if (end == std::string_view::npos) return fail("unterminated document type declaration");
      pos_ = end + 1;
    }
    if (auto skipped = skip_misc(); !skipped) return core::fail(std::move(skipped).error());
    auto root = open_tag();
    if (!root) return core::fail(std::move(root).error());
    if (root->name != "plist") return fail("expected <plist>, found <" + root->name + ">");
    if (root->empty) return fail("<plist> holds no value");
    // The this-> is needed because the variable being declared already hides the method of the
    // same name in its own initializer.
    auto value = this->value(0);
    if (!value) return value;
    if (auto closed = close_tag("plist"); !closed) return core::fail(std::move(closed).error());
    if (auto skipped = skip_misc(); !skipped) return core::fail(std::move(skipped).error());
    // Trailing white space and comments are consumed by now, so whatever is left, a second root
    // element included, is refused.
    if (pos_ != text_.size()) return fail("text after </plist>");
    return value;
  }

 private:
  struct Tag {
    std::string name;
    bool empty = false;  // <name/>
  };

  // The failure of the document at the current line.
  core::Unexpected<Failure> fail(const std::string& message) const {
    const auto end = text_.begin() + static_cast<std::ptrdiff_t>(std::min(pos_, text_.size()));
    const auto line = 1 + std::count(text_.begin(), end, '\n');
    return core::fail(Failure{"line " + std::to_string(line) + ": " + message, 22});
  }

  // substr accepts a pos_ equal to the size and gives an empty view, but throws beyond it, so no
  // method may move pos_ past the end.
  bool starts_with(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  // White space and comments.
  Outcome<void> skip_misc() {
    for (;;) {
      skip_space();
      if (!starts_with("<!--")) return {};
      // The search starts after the four characters of the opener, so the dashes of "<!-->" are
      // not also taken for its end.
      const auto end = text_.find("-->", pos_ + 4);
      if (end == std::string_view::npos) return fail("unterminated comment");
      pos_ = end + 3;
    }
  }

  // "<name attr="v" ...>" or "<name/>". Only <plist> may carry attributes (its version).
  Outcome<Tag> open_tag() {
    if (pos_ >= text_.size()) return fail("unexpected end of the document");
    if (text_[pos_] != '<') return fail("expected an element, found text");
    if (starts_with("<![CDATA[")) return fail("CDATA sections are not supported");
    if (starts_with("</")) return fail("unexpected closing tag");
    ++pos_;
    Tag tag;
    // The cast matters because isalnum is undefined for negative char values. A name stops at the
    // first other character: <a:b> reads as "a" with ":b" left over, which is then refused as
    // attributes. A comment would give an empty name, so callers skip comments first.
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) != 0))
      tag.name += text_[pos_++];
    if (tag.name.empty()) return fail("malformed tag");
    const auto end = text_.find('>', pos_);
    if (end == std::string_view::npos) return fail("unterminated tag <" + tag.name + ">");
    std::string_view rest = text_.substr(pos_, end - pos_);
    // In <true /> the rest is " /"; without its slash it is blank and the tag passes as empty.
    if (!rest.empty() && rest.back() == '/') {
      tag.empty = true;
      rest.remove_suffix(1);
    }
    const bool blank = std::all_of(rest.begin(), rest.end(), is_space);
    // A rest that is not blank cannot be empty, so front() is valid here. Requiring a space first
    // refuses names such as <plist-x>. What the attributes of <plist> say is not examined.
    if (!blank && (tag.name != "plist" || !is_space(rest.front())))
      return fail("unexpected attributes on <" + tag.name + ">");
    pos_ = end + 1;
    return tag;
  }

  // Also the check that an element holds nothing more, since only white space and comments may
  // come before the closing tag.
  Outcome<void> close_tag(std::string_view name) {
    if (auto skipped = skip_misc(); !skipped) return skipped;
    const std::string expected = "</" + std::string(name);
    if (!starts_with(expected)) return fail("expected " + expected + ">");
    pos_ += expected.size();
    skip_space();
    // The '>' is tested apart from the name, so that </string > is accepted while </strings> is
    // refused although it begins with "</string".
    if (pos_ >= text_.size() || text_[pos_] != '>') return fail("expected " + expected + ">");
    ++pos_;
    return {};
  }

  // Character data up to the next '<', with references replaced.
  Outcome<std::string> character_data() {
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != '<') {
      const char c = text_[pos_];
      if (c == '>' && starts_with("]]>")) return fail("']]>' in text");
      if (c != '&') {
        out += c;
        ++pos_;
        continue;
      }
      const auto end = text_.find(';', pos_);
      // The distance counts the ampersand, so a name may have up to 11 characters; &#x1F600; has a
      // distance of 8. The bound keeps a bare ampersand from pairing with a semicolon much further
      // on.
      if (end == std::string_view::npos || end - pos_ > 12) return fail("malformed entity reference");
      const std::string_view name = text_.substr(pos_ + 1, end - pos_ - 1);
      auto decoded = reference(name);
      if (!decoded) return core::fail(std::move(decoded).error());
      out += *decoded;
      pos_ = end + 1;
    }
    if (pos_ >= text_.size()) return fail("unexpected end of the document");
    if (starts_with("<![CDATA[")) return fail("CDATA sections are not supported");
    // One check at the end covers the raw bytes, which were copied unexamined, together with the
    // decoded references.
    if (!core::text::is_valid_utf8(out)) return fail("text that is not UTF-8");
    return out;
  }

  Outcome<std::string> reference(std::string_view name) const {
    if (name == "amp") return std::string("&");
    if (name == "lt") return std::string("<");
    if (name == "gt") return std::string(">");
    if (name == "quot") return std::string("\"");
    if (name == "apos") return std::string("'");
    if (name.size() >= 2 && name[0] == '#') {
      // Only a lower-case x marks hexadecimal. &#X41; is read as decimal and fails on the X.
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return fail("malformed character reference");
      std::uint32_t cp = 0;
      for (const char d : digits) {
        int v = -1;
        if (d >= '0' && d <= '9')
          v = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
          v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
          v = d - 'A' + 10;
        if (v < 0) return fail("malformed character reference");
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        // Checking after each digit also prevents overflow: cp is at most 0x10FFFF before the next
        // step, so the largest result is 0x10FFFFF, well within 32 bits.
        if (cp > 0x10FFFF) return fail("character reference out of range");
      }
      if (!is_xml_char(cp)) return fail("character reference to a character XML does not allow");
      return encode_utf8(cp);
    }
    return fail("unknown entity &" + std::string(name) + ";");
  }

  // The text of an element whose opening tag was read: <string> or <key>.
  Outcome<std::string> text_element(const Tag& tag) {
    // <string/> has no closing tag to consume, so this returns before looking for one.
    if (tag.empty) return std::string();
    auto text = character_data();
    if (!text) return text;
    // character_data() stopped at a '<', which must now begin the closing tag. A nested element is
    // refused here; a comment may stand here, but text after that comment may not.
    if (auto closed = close_tag(tag.name); !closed) return core::fail(std::move(closed).error());
    return text;
  }

  Outcome<PlistValue> value(int depth) {
    // Tested before anything is read, so the recursion ends here. The root value has depth 0, so
    // depth 32 is the last one accepted.
    if (depth > kMaxDepth) return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    if (auto skipped = skip_misc(); !skipped) return core::fail(std::move(skipped).error());
    auto tag = open_tag();
    if (!tag) return core::fail(std::move(tag).error());
    if (tag->name == "string") {
      auto text = text_element(*tag);
      if (!text) return core::fail(std::move(text).error());
      return PlistValue{std::move(*text)};
    }
    if (tag->name == "true" || tag->name == "false") {
      // <true></true> means the same as <true/>, but its closing tag still has to be consumed.
      if (!tag->empty) {
        if (auto closed = close_tag(tag->name); !closed) return core::fail(std::move(closed).error());
      }
      return PlistValue{tag->name == "true"};
    }
    if (tag->name == "array") return array(*tag, depth);
    if (tag->name == "dict") return dict(*tag, depth);
    return fail("unsupported element <" + tag->name + ">");
  }

  // True when the element's closing tag comes next (it is then consumed).
  Outcome<bool> at_close(std::string_view name) {
    if (auto skipped = skip_misc(); !skipped) return core::fail(std::move(skipped).error());
    // On false pos_ stays at the next item for the caller to read. A closing tag of another name
    // is a failure, not false, so a mismatched tag cannot end a container.
    if (!starts_with("</")) return false;
    if (auto closed = close_tag(name); !closed) return core::fail(std::move(closed).error());
    return true;
  }

  Outcome<PlistValue> array(const Tag& tag, int depth) {
    PlistArray items;
    if (tag.empty) return PlistValue{std::move(items)};
    for (;;) {
      auto done = at_close("array");
      if (!done) return core::fail(std::move(done).error());
      if (*done) return PlistValue{std::move(items)};
      // The depth grows by one per container, not per item, so long arrays are not limited by it.
      auto item = value(depth + 1);
      if (!item) return item;
      items.push_back(std::move(*item));
    }
  }

  Outcome<PlistValue> dict(const Tag& tag, int depth) {
    PlistDict entries;
    if (tag.empty) return PlistValue{std::move(entries)};
    // The keys seen so far, so that a repeated one is found without a pass over the others.
    std::unordered_set<std::string> keys;
    for (;;) {
      auto done = at_close("dict");
      if (!done) return core::fail(std::move(done).error());
      if (*done) return PlistValue{std::move(entries)};
      auto key_tag = open_tag();
      if (!key_tag) return core::fail(std::move(key_tag).error());
      if (key_tag->name != "key") return fail("expected <key> in <dict>, found <" + key_tag->name + ">");
      auto key = text_element(*key_tag);
      if (!key) return core::fail(std::move(key).error());
      // The set stores its own copy, because *key is moved into the entry below.
      if (!keys.insert(*key).second) return fail("duplicate key " + core::text::debug_quote(*key));
      // A key without a value fails in this call, which meets </dict> where an opening tag must
      // be.
      auto item = value(depth + 1);
      if (!item) return item;
      entries.push_back(PlistEntry{std::move(*key), std::move(*item)});
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The file's bytes, at most `kMaxFileSize` of them, from a regular file only.
Outcome<void> read_bounded(const std::string& path, std::string& content) {
  auto read = core::read_file_into(path.c_str(), content, kMaxFileSize);
  if (read) return {};
  const core::Error& error = read.error();
  // These two codes concern what the file is, so they count as a refused list with status 22.
  // Other errors keep the system's text and status 2.
  if (error.code() == EINVAL) return core::fail(Failure{"not a regular file", 22});
  if (error.code() == EFBIG) return core::fail(Failure{"larger than 1 MiB", 22});
  return core::fail(Failure{error.message(), 2});
}

}  // namespace

// The temporary Reader lives until the full expression ends, and the result holds no view into the
// document.
Outcome<PlistValue> parse_plist(std::string_view document) { return Reader(document).document(); }

Outcome<PlistValue> read_plist_file(const std::string& path, std::string* text) {
  std::string content;
  if (auto read = read_bounded(path, content); !read) return core::fail(std::move(read).error());
  // Parsing comes before the move because the reader views content. The caller's text is filled
  // even when the parse fails, but is left as it was when the read fails.
  auto parsed = parse_plist(content);
  if (text != nullptr) *text = std::move(content);
  return parsed;
}

}  // namespace tarnwick::launchctl
