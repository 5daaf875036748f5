#pragma once

#include <cstdint>
#include <string>

#include "desktop/command.h"

// Port forwarding and traffic: fixed answers in this build; nothing is started, opened or kept.
namespace tarnwick::desktop::commands {

CommandResult get_traffic(App& app);
CommandResult get_traffic_history(App& app, std::uint32_t pid, std::uint64_t count);
CommandResult start_k8s_forward(App& app, std::string ns, std::string pod_name, std::uint16_t local_port,
                                std::uint16_t remote_port);
CommandResult start_ssh_tunnel(App& app, std::string host, std::uint16_t local_port, std::uint16_t remote_port);
CommandResult stop_forward(App& app, std::string id);
CommandResult get_port_forwards(App& app);
CommandResult get_k8s_contexts(App& app);

}  // namespace tarnwick::desktop::commands
