// A state root of real SQLCipher profiles for the backend tests: an in-memory keyring, the
// recording unlock steps and a Backend over them. Single-threaded.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/background_tasks.h"
#include "app_lib/page_refusal.h"
#include "app_lib/profile_registry.h"
#include "app_lib/state_root.h"
#include "app_lib/testing/stored_relay_settings.h"
#include "app_lib/testing/unlock_steps_fake.h"
#include "base/bytes.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_vault/seed.h"

namespace app_lib::testing {

// The seed of the bytes `fill`, `fill` + 1, ...: the vault's, for a test's own known answers,
// and the face's, as the desktop holds it.
inline messenger_vault::seed::IdentitySeed vault_seed_of(uint8_t fill) {
  base::Secret<32> bytes;
  for (size_t i = 0; i < 32; ++i) bytes.span()[i] = uint8_t(fill + i);
  return messenger_vault::seed::IdentitySeed(std::move(bytes));
}
inline messenger_app::face::IdentitySeed seed_of(uint8_t fill) {
  return messenger_app::face::IdentitySeed(vault_seed_of(fill).bytes().clone());
}

// The core's own profiles, which the tests' registries are sealed and opened by.
inline messenger_app::face::Profiles& core_profiles() {
  return messenger_app::face::core_session().profiles();
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class StateRootFixture : public ::testing::Test {
 protected:
  const std::filesystem::path& root() const { return dir_.path(); }

  // A profile made with the vault's own creation, from `seed`, for `kind`; Vazovo identities
  // (kind "max") from their own phrase.
  messenger_app::face::OpenedProfile make_profile(
      const std::filesystem::path& dir, std::string kind,
      const messenger_app::face::IdentitySeed& seed,
      messenger_app::face::Password password = std::nullopt) {
    messenger_app::face::DescriptorInputs inputs;
    inputs.account_kind = kind;
    if (messenger_vault::seed::from_account_kind(kind) ==
        messenger_vault::seed::Compartment::Ghost) {
      inputs.kind_tag = 2;
      inputs.root_source_tag = 2;
    }
    auto made = messenger_app::face::core_session().profiles().init_profile_full(
        keystore, dir, password, messenger_app::face::ProfileNetwork::Testnet, seed, inputs);
    if (!made) {
      ADD_FAILURE() << page_refusal(made.error());
      std::abort();
    }
    return std::move(made).value();
  }

  messenger_app::testing::TempDir dir_;
  messenger_app::testing::MemoryKeystore keystore;
  RecordingUnlockSteps services;
};

// Makes a directory refuse changes to its entries for the life of the guard: immutable when
// the tests run as root (who ignores permission bits), read-only otherwise.
class FrozenDir {
 public:
  explicit FrozenDir(std::filesystem::path dir) : dir_(std::move(dir)) { frozen_ = set(true); }
  ~FrozenDir() { set(false); }
  bool frozen() const { return frozen_; }

 private:
  bool set(bool on) {
    if (::geteuid() != 0) {
      std::filesystem::permissions(dir_, on ? std::filesystem::perms(0555) : std::filesystem::perms(0755));
      return true;
    }
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  std::filesystem::path dir_;
  bool frozen_ = false;
};

// The 24 words of a test seed.
inline std::string phrase_of(uint8_t fill) {
  return std::string(base::as_text(vault_seed_of(fill).to_mnemonic().view()));
}

// A headless application handle with the session's AppState registered, its active directory
// the state root (the profile "default").
class AppFixture : public StateRootFixture {
 protected:
  AppFixture() : AppFixture(services) {}
  // Over recording unlock steps of the test's own, which must outlive the fixture.
  explicit AppFixture(testing::RecordingUnlockSteps& in_use) : app(AppHandle::headless()) {
    state = std::make_shared<AppState>(root(), root(), std::vector<std::filesystem::path>{root()},
                                       keystore, in_use.session(), in_use);
    app.manage(state);
  }
  // A command's task may still hold a copy of the handle for a moment after it answered, so
  // the session may outlive the test: its workers, which report to `services`, stop here, and
  // so do the background tasks the test started, none of which may outlive `services`.
  ~AppFixture() override {
    lock_backend(*state->lock());
    stop_background_tasks();
    EXPECT_TRUE(wait_for_background_tasks(std::chrono::seconds(60)));
  }

  // Makes the identity `id` of group `group` (no password unless given) and enters it in the
  // registry as the file says it.
  void make_identity(ProfileRegistry& registry, const std::string& id, const std::string& group,
                     uint8_t seed, messenger_app::face::Password password = std::nullopt) {
    make_profile(profile_dir(root(), id), "private", seed_of(seed), password);
    registry.profiles.push_back(
        {.id = id, .label = id, .network = "testnet", .account_kind = "private", .group = group});
  }
  void save(const ProfileRegistry& registry) {
    ASSERT_TRUE(
        try_write_registry(testing::core_profiles(), keystore, root(), registry).has_value());
  }

  AppHandle app;
  std::shared_ptr<AppState> state;
};

}  // namespace app_lib::testing
