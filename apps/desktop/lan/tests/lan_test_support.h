// Helpers of the LAN tests: the core's session they hand the LAN functions, a root key the test
// makes, a store whose reads fail, small files, the process's shipped directories, and a loopback
// anchor or mirror, plain or key-pinned.
#pragma once

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app_lib/lan/ca_choice.h"
#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"
#include "http/testing/certificates.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/first_contact/testing/loopback_anchor.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/encrypted_db.h"

namespace app_lib::lan {

// The core's own session, which the LAN functions are handed.
inline messenger_app::face::Session& core() { return messenger_app::face::core_session(); }

namespace testing {

// The Ed25519 public key of the seed of 32 `fill` bytes, as lower-case hex.
inline std::string test_root_hex(uint8_t fill = 0x42) {
  return base::to_hex(core_crypto::testing::filled_key(fill).public_key_bytes());
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

using messenger_app::testing::FailingReads;

// The process's shipped directories: "first" and "second" under one directory that lives as
// long as the process (removed at its exit), recorded on first use.
struct Shipped {
  messenger_app::testing::TempDir root;
  std::filesystem::path first = root.path() / "first";
  std::filesystem::path second = root.path() / "second";
  std::filesystem::path missing = root.path() / "missing";

  Shipped() {
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    set_bundled_dirs({missing, first, second});
  }
  // Clears both directories of any "ca.crt".
  void clear() const {
    for (const auto& dir : {first, second}) std::filesystem::remove_all(dir / "ca.crt");
  }
};

inline const Shipped& shipped() {
  static const Shipped dirs;
  return dirs;
}

// A relay serving anchors' or mirrors' routes, plain or key-pinned.
using messenger_app::first_contact::testing::Anchor;

}  // namespace testing
}  // namespace app_lib::lan
