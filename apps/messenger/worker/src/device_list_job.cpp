/*
 * Publishes this device's prekeys and then links the device into the account's device list, each
 * under its own race. The result is empty when either race ended cancelled, false when the device
 * is unlinked or the linking failed, and true when it succeeded.
 */
#include "arm_support.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_app/registration/device_list_due.h"
#include "messenger_app/runtime/cancellation.h"

namespace messenger_app::runtime::arms {

std::optional<bool> publish_own_device_list(JobContext& ctx, DeviceService& devices,
                                            const RelayTarget& target) {
  // A device the account dropped publishes nothing for it.
  if (registration::device_unlinked(ctx.db)) return false;
  const std::optional<uint64_t> due = registration::device_list_due(ctx.db);
  if (!run_race(ctx.race, [&](std::stop_token stop) {
        return devices.publish_device_prekeys(ctx.db, target.relay, target.transport, stop);
      }))
    return std::nullopt;
  // Reached even if the prekey publication failed, as only its cancellation is checked above.
  auto joined = run_race(ctx.race, [&](std::stop_token stop) {
    return devices.link_self_into_device_list(ctx.db, target.relay, target.transport, stop);
  });
  if (!joined) return std::nullopt;
  if (*joined && due) (void)registration::clear_device_list_due(ctx.db, *due);
  return joined->has_value();
}

}  // namespace messenger_app::runtime::arms
