// The developer network's keys, kept in its directory and made there at its first start, never
// built into a program: the root key that signs relay-list delegations and the release key that
// stands for the release signer of the public network. Each file holds a 32-byte seed as 64 hex
// digits, readable by its owner only. Plain values; one thread.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "core_crypto/signatures.h"

namespace devnet {

struct DevnetKeys {
  core_crypto::signatures::KeyPair root;
  core_crypto::signatures::KeyPair release;
};

// "root.key" and "release.key" in `dir`, each made when missing; the failure names the file.
base::Result<DevnetKeys, std::string> load_or_make_keys(const std::filesystem::path& dir);

// The key as the line of a minisign public key, which a developer build of the desktop program
// takes as its release key: the Base64 of "Ed", a key id (the key's first 8 bytes) and the key.
std::string minisign_public_key_line(const core_crypto::signatures::KeyPair& key);

// The 64 hex digits of the file, written first from 32 random bytes when it is missing (mode
// 0600); the failure names the file.
base::Result<std::string, std::string> load_or_make_secret_hex(const std::filesystem::path& file);

}  // namespace devnet
