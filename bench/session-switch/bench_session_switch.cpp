// How much quicker the instant identity switch is than the full profile switch, over the same
// two password-protected identities of one profile (real SQLCipher profiles, the recording
// stand-in for the worker and network services), in one run. Prints the p50 of each and
// whether the identity switch takes at most 1/20 of the profile switch. Both write the
// registry durably (one fsync); the profile switch also derives the keys of the target and of
// its sibling and opens both stores.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string_view>
#include <vector>

#include "app_lib/account_kind.h"
#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/identity_switch.h"
#include "app_lib/profile_registry.h"
#include "app_lib/profile_switch.h"
#include "app_lib/state_root.h"
#include "app_lib/testing/unlock_steps_fake.h"
#include "app_lib/unlock.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/testing/memory_keystore.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProfileSwitches = 10;
constexpr std::string_view kPassword = "correct horse";
constexpr int kIdentitySwitches = 200;

double p50_us(std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  return std::chrono::duration<double, std::micro>(samples[samples.size() / 2]).count();
}

bool make_identity(messenger_app::testing::MemoryKeystore& keystore,
                   const std::filesystem::path& dir, uint8_t fill) {
  base::Secret<32> bytes;
  for (size_t i = 0; i < 32; ++i) bytes.span()[i] = uint8_t(fill + i);
  auto& profiles = messenger_app::face::core_session().profiles();
  return profiles
      .init_profile_full(keystore, dir, kPassword, messenger_app::face::ProfileNetwork::Testnet,
                         messenger_app::face::IdentitySeed(std::move(bytes)),
                         app_lib::descriptor_inputs_for(profiles, "private", 1))
      .has_value();
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
  const std::filesystem::path root = mkdtemp(pattern.data());
  int status = 0;
  {
    messenger_app::testing::MemoryKeystore keystore;
    app_lib::testing::RecordingUnlockSteps services;
    app_lib::ProfileRegistry registry;
    for (auto [id, fill] : {std::pair{"default", uint8_t(1)}, std::pair{"second", uint8_t(2)}}) {
      if (!make_identity(keystore, app_lib::profile_dir(root, id), fill))
        return std::fprintf(stderr, "profile not created\n"), 1;
      registry.profiles.push_back({.id = id, .label = id, .account_kind = "private", .group = "g"});
    }
    if (!app_lib::try_write_registry(services.session().profiles(), keystore, root, registry))
      return std::fprintf(stderr, "registry not written\n"), 1;

    auto app = app_lib::AppHandle::headless();
    auto state = std::make_shared<app_lib::AppState>(
        root, root, std::vector<std::filesystem::path>{}, keystore, services.session(), services);
    app.manage(state);
    if (!app_lib::unlock(app, std::string(kPassword))) return std::fprintf(stderr, "unlock failed\n"), 1;

    const char* ids[] = {"second", "default"};
    std::vector<Clock::duration> identity, profile;
    for (int i = 0; i < kIdentitySwitches; ++i) {
      auto start = Clock::now();
      if (!app_lib::switch_identity(app, ids[i % 2])) status = 1;
      identity.push_back(Clock::now() - start);
      services.calls.clear();
    }
    for (int i = 0; i < kProfileSwitches; ++i) {
      std::promise<base::Result<void, std::string>> answer;
      auto start = Clock::now();
      app_lib::switch_profile(app, ids[i % 2], std::string(kPassword),
                              [&](auto result) { answer.set_value(std::move(result)); });
      if (!answer.get_future().get()) status = 1;
      profile.push_back(Clock::now() - start);
      services.calls.clear();
    }
    app_lib::lock(*state);

    double quick = p50_us(identity), full = p50_us(profile);
    std::printf("switch_identity p50 %.1f us, switch_profile p50 %.1f us, ratio 1/%.1f: %s\n",
                quick, full, full / quick, quick * 20 <= full ? "within 1/20" : "NOT within 1/20");
    if (status) std::fprintf(stderr, "a switch failed\n");
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
