// The arms of the registration jobs: preparing a layer without paying it (27), proving a given
// transaction now (28), taking the stored confirmations up again after a restart (29),
// registering with the compartment's checks, price, publication, payment and confirmation door
// (30), and looking a registration up (31). All run with data scope 0, so once started they run
// to their end, and a broadcast payment is always handed to the pending confirmations. Worker
// thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "messenger_app/worker/chain_read_service.h"
#include "messenger_app/worker/device_service.h"
#include "messenger_app/worker/registration_service.h"
#include "messenger_app/worker/worker_main.h"

namespace messenger_app::runtime {

inline constexpr std::string_view kNoGatewaysConfigured = "no gateways configured";

// Job 29's notice of a rotation cut short before its new identity was ready (stage 3); a
// stage-2 rotation gets registration::kRotationStageTwoRefusal.
inline constexpr std::string_view kRotationStageThreeNotice =
    "ротация прервана до готовности новой личности: ничего не разослано, прежняя личность "
    "остаётся активной; продолжите повтором ротации";

// The note on a published bundle: its hash's first 12 bytes, or all of it when it is shorter
// or when those 12 bytes would end inside a character.
std::string bundle_hash_note(std::string_view hash);

struct RegistrationArmServices {
  std::shared_ptr<RegistrationService> registration;
  std::shared_ptr<ChainReadService> chain;
  std::shared_ptr<DeviceService> devices;
};

// Installs the arms of jobs 27 to 31 (the lookup needs only `chain`, the rest all three); a
// missing service leaves its jobs without an arm.
void add_registration_arms(JobArms& arms, const RegistrationArmServices& services);

}  // namespace messenger_app::runtime
