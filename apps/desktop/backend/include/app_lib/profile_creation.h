// Creating a profile from a recovery phrase and the defaults of a new Vazovo identity (every new
// profile or identity starts with the core's first network settings). The
// command runs on the main thread and holds the AppState lock from its first step to its last,
// vault work and activation included, so no other command sees a half-switched session.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/face/identity_seed.h"
#include "messenger_app/face/profiles.h"
#include "messenger_app/face/session.h"

namespace app_lib {

class AppState;
struct Backend;

inline constexpr std::string_view kInvalidRecoveryPhrase = "неверная recovery-фраза";
inline constexpr std::string_view kProfileAlreadyExists = "профиль уже существует";
inline constexpr std::string_view kRegistryKeyUnavailable = "registry-key-unavailable";

// A new Vazovo identity's defaults: kind "max", cover traffic off, the first network settings.
// Store errors are dropped; every write is tried.
void apply_ten_defaults(messenger_app::face::Session& face, messenger_app::face::Profile& db);

// A password argument as the identity commands take it: absent when null or empty.
messenger_app::face::Password given_password(const std::optional<std::string_view>& password);

// The state root's registry key must be at hand before an identity is made: otherwise a
// "[registry]" line on standard error and "registry-key-unavailable".
base::Result<void, std::string> require_registry_key(Backend& backend);

// A new identity's profile, created and open.
struct CreatedIdentity {
  std::string id;
  std::filesystem::path dir;
  messenger_app::face::OpenedProfile opened;
};

// Allocates a slot and creates the profile in it: `exists_text` when the slot already holds
// one; a directory that cannot be made answers the system's text when `directory_required`,
// otherwise the vault's failure shows it.
base::Result<CreatedIdentity, std::string> create_identity(
    Backend& backend, messenger_app::face::Password password, std::string_view network,
    const messenger_app::face::IdentitySeed& seed,
    const messenger_app::face::DescriptorInputs& inputs, std::string_view exists_text,
    bool directory_required);

// Closes the open profile (its worker, store and history key; standby sessions stay) and
// activates the identity in its place; from the close on, the old profile stays closed.
base::Result<void, std::string> make_active(Backend& backend, const std::filesystem::path& dir,
                                            messenger_app::face::OpenedProfile opened);

// Makes a new profile from the phrase, closes the open one and makes the new one active and
// unlocked. `password` empty counts as none; `mode` is the account kind asked for. What was
// created before a failure stays.
base::Result<void, std::string> create_profile(AppState& state, std::string_view mnemonic,
                                               std::optional<std::string_view> password,
                                               std::string_view network,
                                               std::optional<std::string_view> mode);

}  // namespace app_lib
