/*
 * Tests the list reader through parse_plist and read_plist_file alone. Most parser cases are a
 * single value wrapped by document(), run from tables that pair the input with the expected text
 * or message. A sweep then damages a good list at each position, and the last tests check how
 * different kinds of file are accepted or refused. Failures are checked for both message and exit
 * status, 22 for a refused list and 2 for a system error.
 */
#include "launchctl/plist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_home.h"

namespace tarnwick::launchctl {
namespace {

std::string document(const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         value + "\n</plist>\n";
}

TEST(PlistTest, ReadsTheFormThatJobListsUse) {
  // Mixes the short and long spellings of elements without content: <string/>, <true/> and <dict/>
  // beside <false></false>.
  auto plist = parse_plist(document(R"(  <dict>
    <key>Label</key>
    <string>com.tarnwick.daemon</string>
    <!-- a comment between elements -->
    <key>ProgramArguments</key>
    <array>
      <string>/opt/tarnwick/tarnwickd</string>
      <string/>
    </array>
    <key>RunAtLoad</key>
    <true/>
    <key>KeepAlive</key>
    <false></false>
    <key>EnvironmentVariables</key>
    <dict>
      <key>TARNWICK_LOG</key>
      <string>info</string>
    </dict>
    <key>Empty</key>
    <dict/>
  </dict>)"));
  ASSERT_TRUE(plist) << plist.error().message;
  const PlistDict& dict = *plist->dict();
  // An ASSERT, so that a short dictionary ends the test before the indexing below runs out of
  // range. The fixed indices also check that document order is kept.
  ASSERT_EQ(dict.size(), 6u);
  EXPECT_EQ(dict[0].key, "Label");
  EXPECT_EQ(*dict[0].value.string(), "com.tarnwick.daemon");
  const PlistArray& args = *dict[1].value.array();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(*args[0].string(), "/opt/tarnwick/tarnwickd");
  EXPECT_EQ(*args[1].string(), "");
  EXPECT_TRUE(*dict[2].value.boolean());
  EXPECT_FALSE(*dict[3].value.boolean());
  EXPECT_EQ(*(*dict[4].value.dict())[0].value.string(), "info");
  EXPECT_TRUE(dict[5].value.dict()->empty());
}

TEST(PlistTest, TextKeepsItsSpacesAndHasItsReferencesReplaced) {
  struct Case {
    const char* xml;
    std::string text;
  };
  // &#65; is decimal and &#x42; hexadecimal, for A and B. &#xe9; becomes two bytes of UTF-8 and
  // &#x1F600; four. The last row passes raw UTF-8 through unchanged.
  const Case cases[] = {
      {"<string>a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;</string>", "a & b <c> \"d\" 'e'"},
      {"<string>&#65;&#x42;&#xe9;&#x1F600;</string>", "AB\xc3\xa9\xf0\x9f\x98\x80"},
      {"<string>  two\n lines </string>", "  two\n lines "},
      {"<string>caf\xc3\xa9</string>", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    auto plist = parse_plist(document(c.xml));
    ASSERT_TRUE(plist) << c.xml << ": " << plist.error().message;
    EXPECT_EQ(*plist->string(), c.text) << c.xml;
  }
}

TEST(PlistTest, RefusesWhatItDoesNotKnowWithTheLine) {
  struct Case {
    std::string doc;
    std::string message;
  };
  // Two rows leave a string open but fail differently. Without the wrapper the text runs into the
  // end of the document, while inside document() it stops at </plist>, where </string> was
  // expected.
  const Case cases[] = {
      {document("<integer>5</integer>"), "line 4: unsupported element <integer>"},
      {document("<data>AA==</data>"), "unsupported element <data>"},
      {document("<string><![CDATA[x]]></string>"), "CDATA sections are not supported"},
      {document("<string>a &nbsp; b</string>"), "unknown entity &nbsp;"},
      {document("<string>&#0;</string>"), "character reference to a character XML does not allow"},
      {document("<string>&#xD800;</string>"), "character reference to a character XML does not allow"},
      {document("<string>&#x110000;</string>"), "character reference out of range"},
      {document("<string>&#x;</string>"), "malformed character reference"},
      {document("<string>a & b</string>"), "malformed entity reference"},
      {document("<string>\xff</string>"), "text that is not UTF-8"},
      {"<plist version=\"1.0\"><string>open", "unexpected end of the document"},
      {document("<string>open"), "expected </string>"},
      {document("<string>x</key>"), "expected </string>"},
      {document("<dict><key>a</key><string>1</string><key>a</key><string>2</string></dict>"), "duplicate key \"a\""},
      {document("<dict><string>a</string></dict>"), "expected <key> in <dict>, found <string>"},
      {document("<dict><key>a</key></dict>"), "unexpected closing tag"},
      {document("<string attr=\"1\">x</string>"), "unexpected attributes on <string>"},
      {document("<true>yes</true>"), "expected </true>"},
      {document("<string>a</string><string>b</string>"), "expected </plist>"},
      {document("<string>a</string>") + "trailing", "text after </plist>"},
      {"<dict></dict>", "expected <plist>, found <dict>"},
      {"<plist version=\"1.0\"/>", "<plist> holds no value"},
      {"", "unexpected end of the document"},
      {"<!-- open", "unterminated comment"},
      {document([] {
         std::string deep;
         // Forty opening tags pass the depth limit before the missing closing tags can matter, so
         // the message must be the one about nesting.
         for (int i = 0; i < 40; ++i) deep += "<array>";
         return deep;
       }()),
       "nesting deeper than 32 levels"},
  };
  for (const Case& c : cases) {
    auto plist = parse_plist(c.doc);
    ASSERT_FALSE(plist) << c.doc;
    // A substring search, so most rows can leave out the line number; the next check still demands
    // that one is given.
    EXPECT_NE(plist.error().message.find(c.message), std::string::npos) << c.doc << "\n -> " << plist.error().message;
    EXPECT_TRUE(plist.error().message.starts_with("line ")) << plist.error().message;
    EXPECT_EQ(plist.error().exit_code, 22);
  }
}

// Every cut and every single-byte change of a good list is answered with a value or an error,
// never a crash or a read past the end.
TEST(PlistTest, EveryTruncationAndByteChangeIsAnswered) {
  // Holds an entity, a numeric reference, nested containers and empty elements, so that the damage
  // below reaches many branches of the reader.
  const std::string good = document(
      "<dict><key>Label</key><string>a&amp;b&#x41;</string><key>A</key><array><true/><string/></array></dict>");
  ASSERT_TRUE(parse_plist(good));
  // "</plist>" has 8 characters, so this is the length up to and including its '>'. The loop stops
  // short of it, because a list without the final line feed is still whole and would parse.
  const std::size_t complete = good.rfind("</plist>") + 8;  // only the final line feed may go
  for (std::size_t length = 0; length < complete; ++length) {
    EXPECT_FALSE(parse_plist(std::string_view(good).substr(0, length))) << length;
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    // The characters the syntax turns on, then a null byte and 0xff, which UTF-8 never contains.
    // Some changes leave a valid list, so no particular outcome is expected.
    for (const char replacement : {'<', '>', '&', '/', ';', '"', '\0', '\xff'}) {
      std::string changed = good;
      changed[at] = replacement;
      (void)parse_plist(changed);
    }
  }
}

TEST(PlistTest, OnlyARegularFileIsReadAndNoFurtherThanTheLimit) {
  namespace fs = std::filesystem;
  testing::TempHome home;
  const fs::path fifo = home.root() / "job.fifo";
  // The FIFO has no writer, so an open that waited for one would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A link to a device must be judged by its target, not by the name or the link itself.
  fs::create_symlink("/dev/zero", home.root() / "zero.plist");
  // Endless or never-ending sources are refused at once, before a byte is read.
  for (const fs::path& path : {fs::path("/dev/zero"), home.root() / "zero.plist", fifo, home.root()}) {
    auto plist = read_plist_file(path.string());
    ASSERT_FALSE(plist) << path;
    EXPECT_EQ(plist.error().message, "not a regular file") << path;
    EXPECT_EQ(plist.error().exit_code, 22) << path;
  }

  const std::string good = document("<dict><key>Label</key><string>x</string></dict>");
  // The two sizes lie on either side of the limit: 1048576 bytes are accepted and 1048577 refused.
  for (const std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
    std::string text = good;
    // The padding goes before </plist>, where white space is ignored. Both files are therefore
    // well-formed and exactly size bytes long, and only the size decides.
    text.insert(text.rfind("</plist>"), size - good.size(), ' ');
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(home.root() / "big.plist") << text;
    auto plist = read_plist_file((home.root() / "big.plist").string());
    if (size == std::size_t{1} << 20) {
      EXPECT_TRUE(plist) << plist.error().message;
    } else {
      ASSERT_FALSE(plist);
      EXPECT_EQ(plist.error().message, "larger than 1 MiB");
      EXPECT_EQ(plist.error().exit_code, 22);
    }
  }
}

TEST(PlistTest, AFileThatCannotBeReadIsTheSystemError) {
  auto plist = read_plist_file("/nonexistent/tarnwick/job.plist");
  ASSERT_FALSE(plist);
  // Searches for part of the message, since its wording comes from the system.
  EXPECT_NE(plist.error().message.find("No such file or directory"), std::string::npos) << plist.error().message;
  EXPECT_EQ(plist.error().exit_code, 2);
}

}  // namespace
}  // namespace tarnwick::launchctl
