/*
 * Builds the Content-Security-Policy for the pages and finds the inline style blocks it has to
 * allow. The text of each block is hashed with SHA-256 and written as a quoted base64 source; the
 * policy lists these sources in style-src after 'self'.
 */
#include "gui/browser/page_policy.h"

#include <glib.h>

#include <array>

namespace tarnwick::gui::browser {

namespace {

std::string sha256_source(std::string_view text) {
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  // length goes in as the size of the buffer and comes out as the number of bytes written.
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest.data(), length);
  std::string source = std::string("'sha256-") + encoded + "'";
  g_free(encoded);
  return source;
}

}  // namespace

std::vector<std::string> inline_style_sources(std::string_view html) {
  std::vector<std::string> sources;
  constexpr std::string_view kOpen = "<style>", kClose = "</style>";
  for (std::size_t at = html.find(kOpen); at != std::string_view::npos; at = html.find(kOpen, at)) {
    const std::size_t start = at + kOpen.size();
    const std::size_t end = html.find(kClose, start);
    // A block that is not closed ends the scan; the sources found before it are kept.
    if (end == std::string_view::npos) break;
    // The hash covers the exact text between the tags, whitespace included, because the browser
    // hashes the same text.
    sources.push_back(sha256_source(html.substr(start, end - start)));
    at = end + kClose.size();
  }
  return sources;
}

std::string content_security_policy(const std::vector<std::string>& inline_styles) {
  std::string styles = "'self'";
  for (const std::string& source : inline_styles) styles += " " + source;
  return "default-src 'none'; script-src 'self'; style-src " + styles +
         "; img-src 'self'; font-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

}  // namespace tarnwick::gui::browser
