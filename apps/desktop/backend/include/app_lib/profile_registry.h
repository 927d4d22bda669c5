// The profile registry: the profiles and identities under one state root, the active one and
// the main root fingerprints known on this machine, kept in "profiles.json" sealed under the
// vault's registry key. It has no life in memory: each operation reads the file afresh and
// writes the whole registry back. Free functions; callers hold the AppState lock (or run during
// start-up), which makes each read-change-write atomic within this program.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {

using messenger_app::face::Keystore;

inline constexpr std::string_view kRegistryFile = "profiles.json";
inline constexpr std::string_view kDefaultProfileLabel = "Профиль 1";

struct ProfileEntry {
  static constexpr std::string_view kJsonName = "ProfileEntry";

  std::string id;
  std::string label;
  std::string network;
  uint64_t created_at = 0;
  std::string account_kind;
  std::string group;
  bool registered = false;

  // The group of identities this entry belongs to: `group`, or `id` when the group is empty.
  const std::string& group_key() const { return group.empty() ? id : group; }

  template <class V>
  void fields(V& v) {
    v("id", id);
    v("label", label);
    v("network", network, wire_json::defaulted);
    v("created_at", created_at, wire_json::defaulted);
    v("account_kind", account_kind, wire_json::defaulted);
    v("group", group, wire_json::defaulted);
    v("registered", registered, wire_json::defaulted);
  }
  bool operator==(const ProfileEntry&) const = default;
};

using MainRootFingerprint = std::array<uint8_t, 32>;

struct ProfileRegistry {
  static constexpr std::string_view kJsonName = "ProfileRegistry";

  std::string active;
  std::vector<ProfileEntry> profiles;
  std::vector<MainRootFingerprint> main_root_fingerprints;

  const ProfileEntry* find(std::string_view id) const;
  ProfileEntry* find(std::string_view id);

  template <class V>
  void fields(V& v) {
    v("active", active, wire_json::defaulted);
    v("profiles", profiles, wire_json::defaulted);
    v("main_root_fingerprints", main_root_fingerprints, wire_json::defaulted);
  }
  bool operator==(const ProfileRegistry&) const = default;
};

// The registry file read raw: `missing` when there is none; no bytes otherwise when it cannot
// be read (a directory, no permission, an I/O error).
struct RegistryFile {
  bool missing = false;
  std::optional<base::Bytes> bytes;
};
RegistryFile read_registry_file(messenger_app::face::Profiles& profiles,
                                const std::filesystem::path& state_root);

// The plain form: indented JSON, two spaces per level, no final line feed.
std::string registry_plain_form(const ProfileRegistry& registry);

// The registry in the bytes of a registry file, sealed (opened under the state root's registry
// key) or plain; nothing when they do not decode: no key, a wrong key or tag, a parse error, a
// key given twice, an entry without `id` or `label`.
std::optional<ProfileRegistry> decode_registry_bytes(messenger_app::face::Profiles& profiles,
                                                     Keystore& keystore,
                                                     const std::filesystem::path& state_root,
                                                     base::ByteView bytes);

// The registry as stored, or empty when it is missing or does not decode; completed with the
// default profile's entry (first) when the state root holds a profile that no entry names,
// and with `active` = the first entry when it is empty. Writes nothing, reports nothing.
ProfileRegistry read_registry(messenger_app::face::Profiles& profiles, Keystore& keystore,
                              const std::filesystem::path& state_root);

// Seals and writes the whole registry by way of a 0600 temporary file, fsync and rename, so
// the file is never left torn. A file that is there but does not decode is first kept aside as
// "profiles.json.unreadable-<unix seconds>". Errors: "registry-key-unavailable" (the file is
// untouched), "registry-write-failed: <reason>".
base::Result<void, std::string> try_write_registry(messenger_app::face::Profiles& profiles,
                                                   Keystore& keystore,
                                                   const std::filesystem::path& state_root,
                                                   const ProfileRegistry& registry);
// try_write_registry with its result dropped (the writer reports on standard error itself).
void write_registry(messenger_app::face::Profiles& profiles, Keystore& keystore,
                    const std::filesystem::path& state_root, const ProfileRegistry& registry);

}  // namespace app_lib
