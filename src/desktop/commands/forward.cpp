/*
 * Builds replies from constants or from the arguments alone, so the handlers ignore the Desktop
 * they get and keep nothing between calls. The two start commands share one helper that wraps an
 * id in a success object.
 */
#include "desktop/commands/forward.h"

namespace tarnwick::desktop::commands {

namespace {

CommandResult forward_response(const std::string& id) {
  core::OrderedJson out = core::OrderedJson::object();
  out["id"] = id;
  out["success"] = true;
  return answer(out);
}

}  // namespace

CommandResult get_traffic(Desktop&) { return JsonText{"[]"}; }

CommandResult get_traffic_history(Desktop&, std::uint32_t, std::uint64_t) { return JsonText{"[]"}; }

// Pod api-0 on local port 8080 gives "k8s-api-0-8080"; namespace and remote port play no part in
// the id.
CommandResult start_k8s_forward(Desktop&, const std::string&, const std::string& pod_name, std::uint16_t local_port,
                                std::uint16_t) {
  return forward_response("k8s-" + pod_name + "-" + std::to_string(local_port));
}

CommandResult start_ssh_tunnel(Desktop&, const std::string& host, std::uint16_t local_port, std::uint16_t) {
  return forward_response("ssh-" + host + "-" + std::to_string(local_port));
}

CommandResult stop_forward(Desktop&, const std::string&) { return answer_null(); }

CommandResult get_port_forwards(Desktop&) { return JsonText{R"({"forwards":[]})"}; }

CommandResult get_k8s_contexts(Desktop&) { return JsonText{R"({"contexts":["default"],"current":"default"})"}; }

}  // namespace tarnwick::desktop::commands
