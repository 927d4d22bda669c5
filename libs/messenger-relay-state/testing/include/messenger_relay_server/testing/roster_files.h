// Test helper: the frozen root key and roster of the membership tests, and a fixture that writes
// roster files into a directory of its own for each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"

namespace messenger_relay_server::membership {

// Frozen from Python's `cryptography` (Ed25519PrivateKey.from_private_bytes(b"\x42" * 32)):
// the root key, and the roster of epoch 0x0102030405060708 with members 0x11.. and 0xa2..,
// its canonical bytes and the root's signature over label | 01 | 1f | canonical bytes.
constexpr std::string_view kRootHex =
    "2152f8d19b791d24453242e15f2eab6cb7cffa7b6a5ed30097960e069881db12";
constexpr uint64_t kEpoch = 0x0102030405060708;
constexpr std::string_view kCanonicalHex =
    "010203040506070800000002"
    "1111111111111111111111111111111111111111111111111111111111111111"
    "a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2";
constexpr std::string_view kSigHex =
    "4915c80123b8d5327cee2013dbb8413cd291f886cf8354adb712ceeece79dcaa"
    "eb6c0747c035cf49b405ade4352c2f8e925ec56fb3e1b04de5d3ca897306f404";

inline const std::string kMemberA(64, '1');
inline const std::string kMemberB = base::to_hex(base::testing::filled(0xa2));

class RosterFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("membership-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& text) {
    auto path = (dir_ / ("roster-" + std::to_string(count_++) + ".json")).string();
    std::ofstream(path) << text;
    return path;
  }
  std::string roster(const std::vector<std::string>& members, std::string_view sig = kSigHex,
                     uint64_t epoch = kEpoch) {
    std::string list;
    for (const auto& m : members) list += (list.empty() ? "\"" : ",\"") + m + "\"";
    return file("{\"epoch\":" + std::to_string(epoch) + ",\"members\":[" + list + "],\"sig\":\"" +
                std::string(sig) + "\",\"note\":\"ignored\"}");
  }
  std::string good_roster() { return roster({kMemberA, kMemberB}); }

  std::filesystem::path dir_;
  int count_ = 0;
};

}  // namespace messenger_relay_server::membership
