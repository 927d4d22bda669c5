// The password-protected backup file (.tavbak): a clear header naming the Argon2id parameters,
// the network and the writing application, then one XChaCha20-Poly1305 block that holds the
// eight sections of a backup as JSON, with the header as associated data. Stateless functions;
// any thread, but each seal and open runs Argon2id (64 MiB or more), so callers run them on
// blocking threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "json/codec.h"
#include "messenger_vault/network.h"

namespace messenger_vault::container {

inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kBackupIdSize = 16;
inline constexpr size_t kKeySize = 32;
// The upper bounds of the key parameters; the lower ones are the key derivation's floor.
inline constexpr uint32_t kMaxMemoryKib = 2097152;
inline constexpr uint32_t kMaxPasses = 64;
inline constexpr uint32_t kMaxLanes = 16;

// One section of a backup: bytes whose meaning and version its writer chooses.
struct OpaqueSection {
  static constexpr std::string_view kJsonName = "OpaqueSection";
  uint32_t version = 0;
  base::Bytes bytes;

  template <class V>
  void fields(V& v) {
    v("version", version);
    v("bytes", bytes);
  }
  bool operator==(const OpaqueSection&) const = default;
};

// The contents of a backup, the JSON body of the file.
struct BackupPayload {
  static constexpr std::string_view kJsonName = "BackupPayload";
  OpaqueSection manifest;
  OpaqueSection identity_blob;
  OpaqueSection sessions_blob;
  OpaqueSection contacts;
  OpaqueSection chats;
  OpaqueSection relay_settings;
  OpaqueSection registration_meta;
  OpaqueSection app_data;

  template <class V>
  void fields(V& v) {
    v("manifest", manifest);
    v("identity_blob", identity_blob);
    v("sessions_blob", sessions_blob);
    v("contacts", contacts);
    v("chats", chats);
    v("relay_settings", relay_settings);
    v("registration_meta", registration_meta);
    v("app_data", app_data);
  }
  bool operator==(const BackupPayload&) const = default;
};

// The clear header data. The salt is not here: every seal draws a fresh one.
struct BackupMeta {
  std::string app_id;   // at most 255 bytes
  std::string binding;  // at most 255 bytes; the writer's label, returned by open unchecked
  uint64_t created_at_ms = 0;
  std::array<uint8_t, kBackupIdSize> backup_id{};
  uint32_t m_cost = 65536;
  uint32_t t_cost = 3;
  uint32_t p_cost = 4;
  Network network = Network::Mainnet;

  bool operator==(const BackupMeta&) const = default;
};

enum class BackupError : uint8_t {
  BadMagic,
  UnsupportedVersion,
  Corrupt,
  WrongPassword,
  WrongNetwork,
  WrongAppId,
  Kdf,
};

// "not a .tavbak container (bad magic)", "wrong password", ...
std::string_view display(BackupError error);

template <class T>
using Result = base::Result<T, BackupError>;

// The whole file. Corrupt for an app id or binding over 255 bytes, or a body too large for the
// 32-bit length field; Kdf for parameters outside the bounds.
Result<base::Bytes> seal(const BackupPayload& payload, base::ByteView password,
                         const BackupMeta& meta);

struct Opened {
  BackupPayload payload;
  BackupMeta meta;
};

// Checks the file in a fixed order, the first failure deciding the error; a file of another
// network or application, or with parameters above the bounds, is refused before any key work.
Result<Opened> open(base::ByteView file, base::ByteView password, Network expected_network,
                    std::string_view expected_app_id);

// The header bytes (everything before the nonce). Lengths are not checked here; seal does.
base::Bytes encode_header(const BackupMeta& meta, std::span<const uint8_t, kSaltSize> salt);

// Argon2id (version 0x13) of the password: Kdf for parameters outside the bounds, below the
// key derivation's floor, or a failed derivation.
Result<base::Secret<kKeySize>> derive_vault_key(base::ByteView password,
                                                std::span<const uint8_t, kSaltSize> salt,
                                                uint32_t m_cost, uint32_t t_cost, uint32_t p_cost);

}  // namespace messenger_vault::container
