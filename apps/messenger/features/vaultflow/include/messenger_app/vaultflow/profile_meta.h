// The metadata file "profile.meta.json" of a profile directory: the network, the key custody
// and the sealed descriptor that binds the directory to one identity. Plain records and free
// functions; any thread, but two writers of one directory are not coordinated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "json/codec.h"
#include "messenger_app/vaultflow/app_error.h"
#include "messenger_vault/network.h"

namespace messenger_app::vaultflow {

inline constexpr std::string_view kProfileMetaFile = "profile.meta.json";
inline constexpr std::string_view kDatabaseFile = "messenger.db";

// A key written as text into a JSON string: the text is wiped when dropped.
struct SecretTextForm {
  static void write(wire_json::Writer& w, const base::SecretBytes& text);
  static base::Result<void, wire_json::JsonError> read(wire_json::Reader& r,
                                                       base::SecretBytes& text);
};

// Binds a profile directory to one identity; checked at every unlock.
struct ProfileDescriptorV2 {
  static constexpr std::string_view kJsonName = "ProfileDescriptorV2";

  uint16_t schema_version = 2;
  uint16_t profile_mode_version = 1;
  uint16_t derivation_scheme_version = 1;
  uint8_t kind_tag = 0;
  uint8_t mode_tag = 0;
  uint8_t root_source_tag = 0;
  uint8_t custody_tag = 0;
  bool legacy_import = false;
  messenger_vault::container::Network network = messenger_vault::container::Network::Mainnet;
  std::string compartment_kind;          // the account kind text the identity was made for
  std::string identity_pub_hex;          // Ed25519 public key at rotation 0
  std::string identity_fingerprint_hex;  // BLAKE3 of those 32 bytes
  std::string address;                   // the account mailbox

  template <class V>
  void fields(V& v) {
    v("schema_version", schema_version);
    v("profile_mode_version", profile_mode_version);
    v("derivation_scheme_version", derivation_scheme_version);
    v("kind_tag", kind_tag);
    v("mode_tag", mode_tag);
    v("root_source_tag", root_source_tag);
    v("custody_tag", custody_tag);
    v("legacy_import", legacy_import, wire_json::defaulted);
    v("network", network);
    v("compartment_kind", compartment_kind);
    v("identity_pub_hex", identity_pub_hex);
    v("identity_fingerprint_hex", identity_fingerprint_hex);
    v("address", address);
  }
  bool operator==(const ProfileDescriptorV2&) const = default;
};

struct ProfileMeta {
  static constexpr std::string_view kJsonName = "ProfileMeta";

  messenger_vault::container::Network network = messenger_vault::container::Network::Mainnet;
  base::Bytes salt;  // Argon2id salt, 16 bytes when written
  uint32_t m_cost = 65536;
  uint32_t t_cost = 3;
  uint32_t p_cost = 4;
  uint64_t created_at_ms = 0;
  bool password_skipped = false;                    // true: a random key (keyring or on disk)
  std::optional<base::SecretBytes> device_key_hex;  // the disclosed on-disk key
  std::optional<std::string> key_id;                // keyring account name
  bool key_in_keyring = false;
  bool keyring_bypassed = false;
  std::optional<ProfileDescriptorV2> descriptor;
  // A check value of the profile key (profile_key_check): what tells a wrong key from a database
  // whose first page no longer reads. Absent in files written before it; no secret, since the
  // database itself checks a key just as well.
  std::optional<std::string> key_check;

  template <class V>
  void fields(V& v) {
    v("network", network);
    v("salt", salt);
    v("m_cost", m_cost);
    v("t_cost", t_cost);
    v("p_cost", p_cost);
    v("created_at_ms", created_at_ms);
    v("password_skipped", password_skipped);
    v("device_key_hex", device_key_hex, SecretTextForm{});
    v("key_id", key_id);
    v("key_in_keyring", key_in_keyring, wire_json::defaulted);
    v("keyring_bypassed", keyring_bypassed, wire_json::defaulted);
    v("descriptor", descriptor);
    v("key_check", key_check, wire_json::omit_when_absent);
  }
  bool operator==(const ProfileMeta&) const = default;
};

// Two characters per byte from "0123456789abcdef", high half first.
std::string to_hex(base::ByteView bytes);

// Io when the file cannot be read, MetaInvalid when it does not parse.
Result<ProfileMeta> read_profile_meta(const std::filesystem::path& profile_dir);
// Writes the indented JSON by way of a 0600 temporary file renamed over the old one; Io when
// that fails.
Result<void> persist_profile_meta(const std::filesystem::path& profile_dir,
                                  const ProfileMeta& meta);
// The descriptor, or nothing when the file cannot be read or parsed or holds none.
std::optional<ProfileDescriptorV2> read_descriptor(const std::filesystem::path& profile_dir);

}  // namespace messenger_app::vaultflow
