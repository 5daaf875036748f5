/*
 * Serves the front end's files out of a compiled-in table of Brotli streams and maps request paths
 * to them. A lookup finds the entry by binary search, and the cache slot with the same index holds
 * its decoded bytes, so the table's order and size must not change while the program runs. Path
 * resolution tries candidate keys against a reader, which for the embedded table is that same
 * lookup, and labels the first hit with a content type.
 */
#include "gui/assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "gui/assets/table.h"

namespace tarnwick::gui::assets {

namespace {

std::optional<std::string> decode(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  std::array<std::uint8_t, 4096> buffer;
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  for (;;) {
    // Input goes in slices of 4096 bytes, like the output.
    std::size_t slice = std::min<std::size_t>(available_in, 4096);
    // The call lowers slice to the count it left unread, so before - slice is what it consumed:
    // with 4096 offered and 96 left, available_in drops by 4000. The call moves next_in on by
    // itself.
    const std::size_t before = slice;
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &slice, &next_in, &available_out, &next_out, nullptr);
    available_in -= before - slice;
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after a complete stream mean the entry is not one stream.
      return available_in == 0 ? std::optional<std::string>(std::move(out)) : std::nullopt;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Wanting more input when none is left means the stream was cut short. Otherwise the loop goes
    // round with a new slice and the whole buffer free again.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && available_in == 0) return std::nullopt;
  }
}

// Pages and their files are asked for again and again, and a decode costs milliseconds of a
// core: each entry is decoded by the first request for it and kept.
struct Decoded {
  std::once_flag once;
  // Stays empty when the stream does not decode; that outcome is kept too, so later requests do
  // not try again.
  std::optional<std::string> bytes;
};

const std::optional<std::string>& decoded(std::size_t index) {
  // One slot per table entry, never reallocated, so the references and views handed out stay
  // valid.
  static const std::unique_ptr<Decoded[]> cache = std::make_unique<Decoded[]>(detail::stored_assets().size());
  Decoded& entry = cache[index];
  // Threads that ask for the same entry at once wait here for a single decode; other entries have
  // their own flag and are not held up.
  std::call_once(entry.once, [&entry, index] { entry.bytes = decode(detail::stored_assets()[index].brotli); });
  return entry.bytes;
}

bool ends_with(std::string_view text, std::string_view tail) {
  // The size test must come first: for a text shorter than the tail the subtraction would wrap
  // round and substr would throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string_view> get(std::string_view key) {
  const auto table = detail::stored_assets();
  const auto it = std::lower_bound(table.begin(), table.end(), key,
                                   [](const detail::StoredAsset& entry, std::string_view k) { return entry.key < k; });
  // The search gives the first key not less than the one asked for, which may be a different key
  // or the end.
  if (it == table.end() || it->key != key) return std::nullopt;
  const std::optional<std::string>& bytes = decoded(static_cast<std::size_t>(it - table.begin()));
  if (!bytes) return std::nullopt;
  return std::string_view(*bytes);
}

std::vector<std::string> keys() {
  std::vector<std::string> out;
  for (const auto& entry : detail::stored_assets()) out.emplace_back(entry.key);
  return out;
}

std::optional<Asset> resolve(std::string_view path) {
  return resolve(path, [](std::string_view key) -> std::optional<std::string> {
    if (auto bytes = get(key)) return std::string(*bytes);
    return std::nullopt;
  });
}

std::optional<Asset> resolve(std::string_view path, const KeyReader& read) {
  std::string_view trimmed = path;
  // Only one trailing slash goes: "/popover/" becomes "/popover", while "//" ends as the key "/"
  // and falls through to the main page.
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string key;
  if (trimmed.empty()) {
    key = "/index.html";
  } else {
    if (trimmed.front() == '/') trimmed.remove_prefix(1);
    key = "/" + std::string(trimmed);
  }
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = read(candidate)) {
      // Typed by the candidate that matched, not by the requested path, and before the bytes are
      // moved away.
      std::string type = content_type(candidate, *bytes);
      return Asset{candidate, std::move(*bytes), std::move(type)};
    }
  }
  return std::nullopt;
}

std::string content_type(std::string_view key, std::string_view bytes) {
  if (ends_with(key, ".html") || ends_with(key, ".htm")) return "text/html";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".ico")) return "image/vnd.microsoft.icon";
  if (ends_with(key, ".woff2")) return "font/woff2";
  if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  const auto start = bytes.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && bytes[start] == '<') return "text/html";
  return "application/octet-stream";
}

}  // namespace tarnwick::gui::assets
