#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The compiled-in table of the front end's files, generated at build time.
namespace tarnwick::gui::assets::detail {

struct StoredAsset {
  std::string_view key;                   // the file's path in the build output, with a leading "/"
  std::span<const unsigned char> brotli;  // one complete Brotli stream of the file's bytes
};

// Sorted by key (byte order).
std::span<const StoredAsset> stored_assets();

}  // namespace tarnwick::gui::assets::detail
