// The arms of the device-sync and MLS jobs: this device's multi-device registration (22, scope
// 0, nothing reported) and mirror sync (23, which first runs the device-list publication of
// job 38), and the MLS group jobs: creating a group and inviting its members (24) and removing
// a member (26); control messages that do not reach every member are reported with their
// count. Sending a message (25) is a journalled send (send_record.h, send_arms.cpp). Worker
// thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "messenger_app/worker/device_service.h"
#include "messenger_app/worker/mls_service.h"
#include "messenger_app/worker/worker_main.h"

namespace messenger_app::runtime {

// The SyncFailed details of a group created or shrunk on this device whose change did not
// reach `missed` of its `total` members.
std::string mls_invites_missed(size_t missed, size_t total);
std::string mls_removal_missed(size_t missed, size_t total);

// Installs the arms of jobs 22 and 23 (with `devices`) and 24 and 26 (with `mls`); a missing
// service leaves its jobs without an arm.
void add_device_mls_arms(JobArms& arms, std::shared_ptr<DeviceService> devices,
                         std::shared_ptr<MlsService> mls);

}  // namespace messenger_app::runtime
