// The phrase checks that keep Main and Vazovo identities apart, and the main root fingerprints
// that remember Main identities opened on this machine. A Main identity is never made again
// from the phrase of a profile of the same compartment or of a Vazovo identity; a Vazovo
// identity never from a Main phrase. The checks fail closed: whatever cannot be examined
// refuses. Run with the AppState lock held; they read and write nothing but the registry and,
// while no profile is open, which profile the session holds locked.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/face/identity_seed.h"
#include "messenger_app/face/profiles.h"
#include "messenger_app/face/session.h"

namespace app_lib {

struct Backend;

inline constexpr std::string_view kPhraseCheckUnavailable = "phrase-check-unavailable";
inline constexpr std::string_view kVazovoPhraseCheckUnavailable =
    "для проверки фразы Vazovo откройте Основную паролем; корень Основной недоступен";
inline constexpr std::string_view kPhraseIsExistingTavrin = "phrase-is-existing-tavrin";
// The Vazovo identity of these words is already on this computer.
inline constexpr std::string_view kPhraseIsExistingVazovo = "phrase-is-existing-vazovo";
inline constexpr std::string_view kPhraseIsShadowPhrase = "phrase-is-shadow-phrase";
inline constexpr std::string_view kNoMainRootFingerprint =
    "отпечаток корня Основной отсутствует; сначала откройте или восстановите Основную";
inline constexpr std::string_view kMainRootFingerprintNotSaved =
    "не удалось сохранить отпечаток корня Основной";

// Records the main root fingerprint of an opened Main identity in the registry (once), reads
// the registry back and checks it is there. A Vazovo identity or one without a seed records
// nothing. Fails with kMainRootFingerprintNotSaved; an unreadable or undecodable registry
// prints a "[D-504]" line and succeeds without recording.
base::Result<void, std::string> remember_main_root_fingerprint(
    messenger_app::face::Session& face, messenger_app::face::Keystore& keystore,
    const std::filesystem::path& state_root, const std::filesystem::path& dir,
    messenger_app::face::Profile& db);

// Whether the person restoring said they forgot the password of the copy of this identity that
// is locked here. The recovery phrase is what opens an identity whose password is forgotten, so
// the words may then make it anew beside that copy, which stays as it is, opened by its own
// password alone. A copy open now, or one without a password, still refuses.
enum class ForgottenPassword : bool { No, Yes };

// The Main-phrase check (`main_phrase` true: before Main identities of `compartments` are
// made) or the Vazovo-phrase check (false: before a Vazovo identity is restored), over every
// profile under the state root. Words whose identity this computer already holds, open or
// locked, are refused first (kPhraseIsExistingTavrin, kPhraseIsExistingVazovo): restoring them
// again would make a second profile of that identity, unless its locked copy's password is
// forgotten. While no profile is open, that refusal makes the identity found the session's
// locked profile and the registry's active entry, so that what opens next is it.
base::Result<void, std::string> check_phrase_against_profiles(
    Backend& backend, const messenger_app::face::IdentitySeed& seed, bool main_phrase,
    const std::vector<messenger_app::face::Compartment>& compartments,
    ForgottenPassword forgotten = ForgottenPassword::No);

// The Main-phrase check for the compartments of these account kinds.
base::Result<void, std::string> check_main_phrase_against_vazovo_profiles(
    Backend& backend, const messenger_app::face::IdentitySeed& seed,
    const std::vector<std::string>& account_kinds,
    ForgottenPassword forgotten = ForgottenPassword::No);

}  // namespace app_lib
