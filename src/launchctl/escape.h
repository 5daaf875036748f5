#pragma once

#include <string>
#include <string_view>

// The backslash escapes that both files this tool writes for others use: a systemd unit's
// quoted words and a desktop entry's string values undo the same C-style forms.
namespace tarnwick::launchctl {

// `text` with '\' doubled, line feed, tab and carriage return written as \n, \t and \r, a
// backslash before every character of `also_escaped`, and, when `hex_controls`, every other
// control character written as \xNN.
std::string backslash_escaped(std::string_view text, std::string_view also_escaped, bool hex_controls);

// `text` with every character of `doubled_ones` written twice (systemd's "%%" and "$$").
std::string doubled(std::string_view text, std::string_view doubled_ones);

}  // namespace tarnwick::launchctl
