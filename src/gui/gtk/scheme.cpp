/*
 * Serves the pages' own scheme from a PageSource and builds and recognises page addresses. The
 * source pointer given at registration comes back to the request callback, which checks the
 * address, asks the source for the path and ends in one shared reply step with status 200 or 404.
 * Building and recognising addresses use the same origin, which a development build points at a
 * local server, while the request callback keeps to the scheme's own origin.
 */
#include "gui/gtk/scheme.h"

#include "core/base/log.h"
#include "gui/assets/assets.h"
#include "gui/gtk/object.h"

namespace tarnwick::gui::gtk {

namespace {

constexpr const char* kTarget = "tarnwick_gui::gtk::scheme";

#ifdef TARNWICK_DEV_SERVER
constexpr std::string_view kPagesOrigin = "http://127.0.0.1:5173";
#else
constexpr std::string_view kPagesOrigin = kOrigin;
#endif

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string bytes,
            const std::string& content_type) {
  // The body moves to the heap because WebKit may read the stream after this function has
  // returned.
  auto* copy = new std::string(std::move(bytes));
  // GBytes over the string's own buffer; the string goes when the bytes do.
  GBytes* raw = g_bytes_new_with_free_func(
      copy->data(), copy->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, copy);
  Ref<GInputStream> stream = Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(raw));
  const auto length = static_cast<gint64>(g_bytes_get_size(raw));
  // The stream holds its own reference, so the body stays alive after this one is dropped.
  g_bytes_unref(raw);
  Ref<WebKitURISchemeResponse> response =
      Ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace the response's own, so they carry the content type as well.
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void answer(WebKitURISchemeRequest* request, gpointer source) {
  const PageSource& pages = *static_cast<const PageSource*>(source);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Only the one host serves pages; anything else under the scheme names nothing.
  if (uri.rfind(std::string(kOrigin) + "/", 0) != 0 && uri != kOrigin) {
    core::log::error(kTarget, "No such page address", {{"uri", uri}});
    return finish(request, 404, "Not Found", "not found: " + uri, "text/plain; charset=utf-8");
  }
  auto asset = pages(path != nullptr ? path : "/");
  if (!asset) {
    core::log::error(kTarget, "The embedded front end has no page for the address", {{"uri", uri}});
    return finish(request, 404, "Not Found", "not found: " + std::string(path != nullptr ? path : ""),
                  "text/plain; charset=utf-8");
  }
  finish(request, 200, "OK", std::move(asset->bytes), asset->content_type);
}

}  // namespace

void register_scheme(WebKitWebContext* context, const PageSource* pages) {
  const std::string scheme(kScheme);
  // The const comes off only to fit GLib's pointer type, and the callback restores it. With no
  // destroy function given, the source stays the caller's.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, const_cast<PageSource*>(pages), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// Leading slashes are dropped, so "popover" and "/popover" give the same address and an empty page
// gives the origin with one slash.
std::string page_uri(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kPagesOrigin) + "/" + std::string(page);
}

bool own_uri(std::string_view uri) {
  // The slash ends the host or port, so a longer one that merely starts alike does not match. An
  // address shorter than the prefix yields a shorter substring and compares unequal.
  const std::string prefix = std::string(kPagesOrigin) + "/";
  return uri == kPagesOrigin || uri.substr(0, prefix.size()) == prefix;
}

}  // namespace tarnwick::gui::gtk
