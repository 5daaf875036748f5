#pragma once

#include <cstdint>
#include <string>

#include "desktop/command.h"

// Port forwarding and traffic: fixed answers in this build; nothing is started, opened or kept.
namespace tarnwick::desktop::commands {

CommandResult get_traffic(Desktop& app);
CommandResult get_traffic_history(Desktop& app, std::uint32_t pid, std::uint64_t count);
CommandResult start_k8s_forward(Desktop& app, const std::string& ns, const std::string& pod_name,
                                std::uint16_t local_port, std::uint16_t remote_port);
CommandResult start_ssh_tunnel(Desktop& app, const std::string& host, std::uint16_t local_port,
                               std::uint16_t remote_port);
CommandResult stop_forward(Desktop& app, const std::string& id);
CommandResult get_port_forwards(Desktop& app);
CommandResult get_k8s_contexts(Desktop& app);

}  // namespace tarnwick::desktop::commands
