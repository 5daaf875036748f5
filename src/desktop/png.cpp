/*
 * Decodes in two libpng steps that share one handle: the first reads the header for the size, the
 * second fills a buffer sized from it, and every return frees the handle.
 */
#include "desktop/png.h"

#include <png.h>

namespace tarnwick::desktop {

namespace {

// libpng's simplified reader keeps its state behind this handle until it is freed.
class Reader {
 public:
  Reader() { image_.version = PNG_IMAGE_VERSION; }
  ~Reader() { png_image_free(&image_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  png_image& image() { return image_; }
  std::string failure() const { return image_.message[0] != '\0' ? image_.message : "unknown libpng error"; }

 private:
  png_image image_{};
};

}  // namespace

core::TextResult<gui::TrayIcon> decode_png(std::span<const std::uint8_t> bytes) {
  Reader reader;
  png_image& image = reader.image();
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return core::fail(reader.failure());
  // Set after the header is read, because that step stores the file's own format here.
  image.format = PNG_FORMAT_RGBA;
  gui::TrayIcon icon;
  icon.width = image.width;
  icon.height = image.height;
  // Widened before multiplying: in 32 bits, 32768 × 32768 × 4 would wrap to 0.
  icon.rgba.resize(std::size_t{image.width} * image.height * 4);
  if (png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr) == 0) return core::fail(reader.failure());
  return icon;
}

}  // namespace tarnwick::desktop
