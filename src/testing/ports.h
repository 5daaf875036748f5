#pragma once

#include <cstdint>
#include <string>

#include "core/ports/models.h"

namespace tarnwick::testing {

// A scan entry with only what the service compares: port, protocol, pid and process name.
inline core::PortView port_view(std::uint16_t port, std::uint32_t pid, std::string name,
                                core::Protocol protocol = core::Protocol::Tcp) {
  core::PortView view;
  view.port = port;
  view.process.pid = pid;
  view.process.name = std::move(name);
  view.protocol = protocol;
  return view;
}

}  // namespace tarnwick::testing
