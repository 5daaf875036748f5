#pragma once

#include <array>
#include <string_view>

// The events that velmora's C++ side sends to every page; the front end's event map
// (src-web/src/events.ts) declares each with its payload, beside the pages' own "tarnwick:" ones.
namespace tarnwick::desktop {

// Every scan of the background loop, with the whole list.
inline constexpr std::string_view kPortUpdateEvent = "port-update";
// A process in the idle supervisor's grace period, with the seconds it has left.
inline constexpr std::string_view kIdleWarningEvent = "idle-warning";
// The tray's pause item was chosen.
inline constexpr std::string_view kTogglePauseEvent = "toggle-pause";

inline constexpr std::array kShellEvents{kPortUpdateEvent, kIdleWarningEvent, kTogglePauseEvent};

}  // namespace tarnwick::desktop
