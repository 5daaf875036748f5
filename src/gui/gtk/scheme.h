#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/assets/assets.h"

// The pages' own scheme: tarnwick://app/<path>, answered from the embedded asset table.
namespace tarnwick::gui::gtk {

inline constexpr std::string_view kScheme = "tarnwick";
inline constexpr std::string_view kOrigin = "tarnwick://app";

// The pages for a path of the scheme; the embedded table's `assets::resolve` in the application.
using PageSource = std::function<std::optional<assets::Asset>(std::string_view path)>;

// Registers the scheme on `context`, secure and CORS-enabled so that module scripts load. The
// source must outlive the context.
void register_scheme(WebKitWebContext* context, const PageSource* pages);

// The address of a page of the front end ("index.html", "/popover").
std::string page_uri(std::string_view page);

// True for an address on the pages' own origin (or the development server in development builds).
bool own_uri(std::string_view uri);

}  // namespace tarnwick::gui::gtk
