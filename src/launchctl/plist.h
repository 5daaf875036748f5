#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "launchctl/failure.h"

// A strict reader for the XML property lists that describe per-user jobs. It knows the part of
// the format such lists use: dict, key, string, array, true and false, with XML's five named
// entities and numeric character references. Anything else is an error naming its line, so a
// list that this reader would misread is refused instead.
namespace tarnwick::launchctl {

struct PlistValue;
struct PlistEntry;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::vector<PlistEntry>;  // in document order; keys are unique

struct PlistValue {
  std::variant<std::string, bool, PlistArray, PlistDict> data;

  const std::string* string() const { return std::get_if<std::string>(&data); }
  const bool* boolean() const { return std::get_if<bool>(&data); }
  const PlistArray* array() const { return std::get_if<PlistArray>(&data); }
  const PlistDict* dict() const { return std::get_if<PlistDict>(&data); }
};

struct PlistEntry {
  std::string key;
  PlistValue value;
};

// Reads a whole document: an optional XML declaration and document type, then one <plist>
// element holding one value. Comments are allowed between elements. Texts must be UTF-8. A
// refused list's message is "line N: what was wrong", or the system's text for a file that
// cannot be read.
Outcome<PlistValue> parse_plist(std::string_view document);

// The same for the file at `path`, which must be a regular file of at most 1 MiB (no more is
// read; the open never waits, so a FIFO is refused at once); a file that cannot be read is an
// error with the system's text (exit status 2), one that is too large or not a regular file a
// refused list (22). `text`, when given, receives the
// bytes that were read.
Outcome<PlistValue> read_plist_file(const std::string& path, std::string* text = nullptr);

}  // namespace tarnwick::launchctl
