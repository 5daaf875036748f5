/*
 * Picks the executor the app holds for a lane; the runtime serves Lane::Runtime and any value
 * outside the enum.
 */
#include "desktop/scheduler.h"

namespace tarnwick::desktop {

asio::any_io_executor executor_for(const Desktop& app, Lane lane) {
  switch (lane) {
    case Lane::Requests:
      return app.requests;
    case Lane::Kills:
      return app.kills;
    case Lane::Waits:
      return app.waits;
    case Lane::Runtime:
      break;
  }
  return app.runtime;
}

}  // namespace tarnwick::desktop
