#include "daemon/ports_cache.h"

#include <nlohmann/json.hpp>

#include "core/base/json.h"

namespace tarnwick::daemon {

std::shared_ptr<const std::string> PortsSnapshot::list_result() const {
  std::call_once(written_, [this] {
    nlohmann::json result = nlohmann::json::object();
    result["ports"] = core::to_generic(core::to_json(ports_));
    // The scanner decodes process texts lossily; replacing rather than throwing is a guard
    // that keeps one stray byte from making the whole list unanswerable.
    list_result_ = std::make_shared<const std::string>(core::compact_json(result));
  });
  return list_result_;
}

}  // namespace tarnwick::daemon
