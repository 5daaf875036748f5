/*
 * Runs the decoder on the tray icon's PNG, whole and then damaged, checking the pixel layout on
 * success and a non-empty reason on failure.
 */
#include "desktop/png.h"

#include <gtest/gtest.h>

#include <vector>

#include "desktop/icon.h"

namespace tarnwick::desktop {
namespace {

TEST(DecodePng, TheTrayIconIs512SquareRgba) {
  const auto icon = decode_png(tray_png());
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 512u);
  EXPECT_EQ(icon->height, 512u);
  ASSERT_EQ(icon->rgba.size(), 512u * 512u * 4u);
  // The corners are transparent, the middle opaque: the alpha channel came through.
  EXPECT_EQ(icon->rgba[3], 0);
  // Row 256, column 256 is pixel 131328, so its alpha is byte 525315.
  EXPECT_EQ(icon->rgba[(256 * 512 + 256) * 4 + 3], 255);
}

TEST(DecodePng, DamagedImagesFailWithLibpngsReason) {
  const std::span<const std::uint8_t> png = tray_png();
  const std::vector<std::uint8_t> truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  std::vector<std::uint8_t> no_signature(png.begin(), png.end());
  // Byte 1 is the 'P' of the PNG signature, so decoding already stops at the header.
  no_signature[1] = 'X';
  for (const auto& bytes : {std::vector<std::uint8_t>{}, truncated, no_signature}) {
    const auto decoded = decode_png(bytes);
    ASSERT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().empty());
  }
}

}  // namespace
}  // namespace tarnwick::desktop
