#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the browser is told about the pages: no other page may frame them, and they load and
// run only the shell's own scripts and styles, and talk only to the shell.
namespace tarnwick::gui::browser {

// The CSP source of each inline <style> block of a page ("'sha256-…'"), in page order.
std::vector<std::string> inline_style_sources(std::string_view html);

// The Content-Security-Policy for pages whose inline style blocks have these sources.
std::string content_security_policy(const std::vector<std::string>& inline_styles);

}  // namespace tarnwick::gui::browser
