// Creating a profile from a recovery phrase and the first settings of every new profile or
// identity: the default network settings and the defaults of a new Vazovo identity. The
// command runs on the main thread and holds the AppState lock from its first step to its last,
// vault work and activation included, so no other command sees a half-switched session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_store/encrypted_db.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kSettingsKey = "app_settings_v1";
inline constexpr std::string_view kInvalidRecoveryPhrase = "неверная recovery-фраза";
inline constexpr std::string_view kProfileAlreadyExists = "профиль уже существует";
inline constexpr std::string_view kRegistryKeyUnavailable = "registry-key-unavailable";

// The first network settings of a new profile, as stored: compact JSON, keys sorted.
std::string profile_creation_default_settings();

// A new Vazovo identity's defaults: kind "max", cover traffic off, the default settings. Store
// errors are dropped; every write is tried.
void apply_ten_defaults(messenger_store::EncryptedDb& db);

// Makes a new profile from the phrase, closes the open one and makes the new one active and
// unlocked. `password` empty counts as none; `mode` is the account kind asked for. What was
// created before a failure stays.
base::Result<void, std::string> create_profile(AppState& state, std::string_view mnemonic,
                                               std::optional<std::string_view> password,
                                               std::string_view network,
                                               std::optional<std::string_view> mode);

}  // namespace app_lib
