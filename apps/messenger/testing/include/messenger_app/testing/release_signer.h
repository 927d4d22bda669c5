// A minisign release key of the test process, made by Debian's minisign, and detached
// signatures made with it, for tests of signed release data (the bootstrap document). One
// process-wide signer; test threads only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::testing {

class ReleaseSigner {
 public:
  ReleaseSigner() {
    auto command = "minisign -G -W -p " + (dir_.path() / "key.pub").string() + " -s " +
                   (dir_.path() / "key.sec").string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "minisign -G failed";
    std::ifstream in(dir_.path() / "key.pub");
    std::getline(in, public_key_);  // the untrusted comment
    std::getline(in, public_key_);
  }
  // The Base64 line of the public key.
  const std::string& public_key() const { return public_key_; }
  // Writes `document` to `path` and its signature to `path`.minisig.
  void sign_to(const std::filesystem::path& path, std::string_view document) const {
    std::ofstream(path, std::ios::binary) << document;
    auto command = "minisign -S -s " + (dir_.path() / "key.sec").string() + " -m " + path.string() +
                   " -x " + path.string() + ".minisig -t test >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "minisign -S failed";
  }

 private:
  TempDir dir_;
  std::string public_key_;
};

inline const ReleaseSigner& release_signer() {
  // Destroyed at exit, which removes the key pair's directory.
  static const ReleaseSigner signer;
  return signer;
}

}  // namespace messenger_app::testing
