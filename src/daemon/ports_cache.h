#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/ports/models.h"

namespace tarnwick::daemon {

// One scan result as the service keeps it. Immutable; readers share it without copying.
class PortsSnapshot {
 public:
  explicit PortsSnapshot(std::vector<core::PortView> ports) : ports_(std::move(ports)) {}

  const std::vector<core::PortView>& ports() const { return ports_; }

  // The "list" result, {"ports":[...]} with every object's members sorted, as compact JSON
  // text. Written on first demand and then shared, so that answering "list" from an unchanged
  // cache costs no serialisation. Safe to call from several threads.
  std::shared_ptr<const std::string> list_result() const;

 private:
  std::vector<core::PortView> ports_;
  mutable std::once_flag written_;
  mutable std::shared_ptr<const std::string> list_result_;
};

// The service's last scan result, written by the refresh and read by the request handler.
// The lock is held only to take or swap the snapshot pointer.
class PortsCache {
 public:
  PortsCache() : snapshot_(std::make_shared<const PortsSnapshot>(std::vector<core::PortView>{})) {}

  std::shared_ptr<const PortsSnapshot> get() const {
    std::shared_lock lock(mutex_);
    return snapshot_;
  }
  void replace(std::shared_ptr<const PortsSnapshot> snapshot) {
    std::unique_lock lock(mutex_);
    snapshot_ = std::move(snapshot);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const PortsSnapshot> snapshot_;
};

}  // namespace tarnwick::daemon
