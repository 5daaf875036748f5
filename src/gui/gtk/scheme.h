#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

// The pages' own scheme: tarnwick://app/<path>, answered from the embedded asset table.
namespace tarnwick::gui::gtk {

inline constexpr std::string_view kScheme = "tarnwick";
inline constexpr std::string_view kOrigin = "tarnwick://app";

// Registers the scheme on `context`, secure and CORS-enabled so that module scripts load.
void register_scheme(WebKitWebContext* context);

// The address of a page of the front end ("index.html", "/popover").
std::string page_uri(std::string_view page);

// True for an address on the pages' own origin (or the development server in development builds).
bool own_uri(std::string_view uri);

}  // namespace tarnwick::gui::gtk
