#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The embedded front end: its files by key, each decoded once, the first time it is asked for,
// and how the shell maps a requested path to one of them.
namespace tarnwick::gui::assets {

// The decoded bytes of the entry whose key matches exactly (case and leading "/" included), kept
// for the life of the program; nothing when there is none or its stream does not decode.
std::optional<std::string_view> get(std::string_view key);

// Every key of the table, in byte order.
std::vector<std::string> keys();

struct Asset {
  std::string key;
  std::string bytes;
  std::string content_type;
};

// Reads the bytes of one key, as `get` does for the embedded table.
using KeyReader = std::function<std::optional<std::string>(std::string_view key)>;

// The asset that a request path names: the key as given, then with ".html", then with
// "/index.html", then the main page; nothing only when even the main page is missing.
std::optional<Asset> resolve(std::string_view path);
// The same resolution over the files that `read` gives.
std::optional<Asset> resolve(std::string_view path, const KeyReader& read);

// The content type by extension, with the bytes deciding when the extension says nothing.
std::string content_type(std::string_view key, std::string_view bytes);

}  // namespace tarnwick::gui::assets
