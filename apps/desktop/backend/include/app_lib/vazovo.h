// Vazovo identities: identities of the ghost compartment (kind "max", label "Vazovo") derived
// from a phrase of their own, each a group of its own. The wizard draws a fresh phrase
// (ghost_begin), has the user confirm some of its words (ghost_confirm) or drops it
// (ghost_cancel); provision_ghost_from_phrase restores one from its phrase. Each command holds
// the AppState lock for its whole run; nothing they made is rolled back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kDamagedProfileSeed = "повреждён seed профиля";
inline constexpr std::string_view kBadConfirmPositions = "некорректные позиции подтверждения";
inline constexpr std::string_view kNoIndependentEntropy = "не удалось выделить независимую энтропию";
inline constexpr std::string_view kBadPhrase = "некорректная фраза";
inline constexpr std::string_view kNoVazovoDraft = "нет активного черновика Vazovo";
inline constexpr std::string_view kConfirmWordsMismatch =
    "слова подтверждения не совпали — начните заново";
inline constexpr std::string_view kRoomAlreadyExists = "комната уже существует";
inline constexpr std::string_view kVazovoLabel = "Vazovo";

// Draws the new identity's seed (never the open identity's own), keeps it in a fresh draft
// with the words at the 0-based positions, and answers the 24-word phrase.
base::Result<std::string, std::string> ghost_begin(AppState& state,
                                                   const std::vector<int64_t>& confirm_positions);
// Drops the pending draft; whether there was one.
bool ghost_cancel(AppState& state);
// Checks the supplied words (trimmed, ASCII case ignored) and creates the Vazovo identity as
// the active profile. The draft ends here unless the registry key was missing.
base::Result<void, std::string> ghost_confirm(AppState& state,
                                              const std::vector<std::string>& supplied,
                                              std::optional<std::string_view> password,
                                              std::optional<std::string_view> network);
// Restores a Vazovo identity from its own phrase, which must not be any profile's Main phrase;
// `password_forgotten` as ProvisionRequest's.
base::Result<void, std::string> provision_ghost_from_phrase(
    AppState& state, std::string_view mnemonic, std::optional<std::string_view> password,
    std::string_view network, std::optional<bool> password_forgotten = std::nullopt);

}  // namespace app_lib
