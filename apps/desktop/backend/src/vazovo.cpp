/*
 * Makes a Vazovo identity by one of two routes that meet in create_vazovo. In the first,
 * ghost_begin draws a seed, returns its phrase and leaves a draft in the backend, which
 * ghost_confirm takes once some of the words are typed back, or ghost_cancel drops. In the second,
 * provision_ghost_from_phrase derives the seed from a phrase the caller supplies and uses no
 * draft. Each entry point takes the state's lock first and keeps it until it returns, so a draft
 * or the open profile does not change under it.
 */
#include "app_lib/vazovo.h"

#include <sstream>

#include "app_lib/account_kind.h"
#include "app_lib/app_state.h"
#include "app_lib/phrase_checks.h"
#include "app_lib/profile_creation.h"
#include "app_lib/profile_registry.h"
#include "app_lib/provisioning.h"
#include "app_lib/rooms.h"
#include "base/utf8.h"
#include "messenger_app/face/identity_seed.h"

namespace app_lib {
namespace {

using messenger_app::face::IdentitySeed;
using messenger_app::face::StoredSeedState;
// Also the upper bound of a confirm position: they count from zero, so 0 to 23 are accepted and 24
// is refused.
constexpr size_t kPhraseWords = 24;
// Bounds the search for a seed that differs from the open profile's, so a source that keeps
// repeating itself ends in an error instead of a loop under the lock.
constexpr int kSeedDraws = 9;

// Ignores ASCII case, and outer blanks of the typed word only: " Apple " matches "apple". The
// expected word was split on whitespace, so it has none to trim.
bool same_word(std::string_view supplied, std::string_view expected) {
  return base::ascii_lower(base::trim(supplied)) == base::ascii_lower(expected);
}

// The Vazovo identity made in a fresh slot: defaults written, entered in the registry as its
// own group and activated in place of the open profile.
base::Result<std::string, std::string> create_vazovo(Backend& backend, const IdentitySeed& seed,
                                                     std::optional<std::string_view> password,
                                                     std::string_view network,
                                                     std::string_view exists_text,
                                                     bool restored) {
  auto created = TRY(create_identity(backend, given_password(password), network, seed,
                                     descriptor_inputs_for(backend.face().profiles(), "max", 2),
                                     exists_text, true));
  // This mark and the defaults go through created.opened while it is still held here; make_active
  // below moves it away.
  if (restored) TRY(mark_restored_identity(backend, created.opened.db));
  apply_ten_defaults(backend.face(), created.opened.db);
  // Entered before activation, so a failed registration returns without make_active having been
  // called. The id is passed twice because the identity is its own group.
  TRY(register_room(backend.face().profiles(), backend.keystore, backend.state_dir, created.id,
                    kVazovoLabel, base::trim(network), "max", created.id));
  TRY(make_active(backend, created.dir, std::move(created.opened)));
  return created.id;
}

}  // namespace

// The positions are those of the words the user must type back. An error return leaves an earlier
// draft as it was, since the draft is replaced only after the last check.
base::Result<std::string, std::string> ghost_begin(AppState& state,
                                                   const std::vector<int64_t>& confirm_positions) {
  auto backend = state.lock();
  messenger_app::face::Profiles& profiles = backend->face().profiles();
  std::optional<IdentitySeed> own_seed;
  if (backend->db) {
    auto stored = profiles.stored_identity_seed(*backend->db);
    // A stored seed of the wrong length could not be compared with the new one, so no phrase is
    // given out.
    if (stored.state == StoredSeedState::WrongLength)
      return base::fail(std::string(kDamagedProfileSeed));
    own_seed = std::move(stored.seed);
  }
  // With no positions, ghost_confirm would compare two empty lists and accept without a single
  // word typed.
  if (confirm_positions.empty()) return base::fail(std::string(kBadConfirmPositions));
  for (int64_t position : confirm_positions)
    if (position < 0 || position >= int64_t(kPhraseWords))
      return base::fail(std::string(kBadConfirmPositions));

  std::optional<IdentitySeed> seed;
  // Stops at the first candidate that differs from the open profile's seed. With no profile open,
  // the first draw is taken.
  for (int draw = 0; draw < kSeedDraws && !seed; ++draw) {
    IdentitySeed candidate = profiles.fresh_seed();
    if (own_seed && candidate == *own_seed) continue;
    seed.emplace(std::move(candidate));
  }
  own_seed.reset();
  if (!seed) return base::fail(std::string(kNoIndependentEntropy));

  base::SecretBytes phrase = profiles.seed_phrase(*seed);
  std::vector<std::string> words;
  std::istringstream split{std::string(base::as_text(phrase.view()))};
  for (std::string word; split >> word;) words.push_back(std::move(word));
  // Together with the range check above, this keeps the indexing below within words.
  if (words.size() != kPhraseWords) return base::fail(std::string(kBadPhrase));

  GhostDraft draft{.expected_words = {}, .seed = std::move(*seed)};
  // Kept in the order asked, repeats included: positions {5, 0} expect the sixth word, then the
  // first. The copies must be made before the next line wipes the words.
  for (int64_t position : confirm_positions) draft.expected_words.push_back(words[size_t(position)]);
  for (auto& word : words) base::wipe(word.data(), word.size());
  backend->ghost_draft.reset();
  backend->ghost_draft.emplace(std::move(draft));
  return std::string(base::as_text(phrase.view()));
}

// True if a draft was waiting; a second call in a row returns false.
bool ghost_cancel(AppState& state) {
  auto backend = state.lock();
  bool pending = backend->ghost_draft.has_value();
  backend->ghost_draft.reset();
  return pending;
}

base::Result<void, std::string> ghost_confirm(AppState& state,
                                              const std::vector<std::string>& supplied,
                                              std::optional<std::string_view> password,
                                              std::optional<std::string_view> network) {
  auto backend = state.lock();
  std::string network_text = network && !base::blank(*network) ? std::string(base::trim(*network))
                                                               : profile_network(*backend);
  // Checked before the draft is taken, so a failure here leaves it for another try.
  TRY(require_registry_key(*backend));
  if (!backend->ghost_draft) return base::fail(std::string(kNoVazovoDraft));
  // The draft serves one attempt: after a wrong word or a later failure the user starts again from
  // ghost_begin. The reset is needed because a moved-from optional still holds a value.
  GhostDraft draft = std::move(*backend->ghost_draft);
  backend->ghost_draft.reset();

  // Equal sizes are required first, which keeps the index valid in both lists; the loop ends at
  // the first mismatch.
  bool confirmed = supplied.size() == draft.expected_words.size();
  for (size_t i = 0; confirmed && i < supplied.size(); ++i)
    confirmed = same_word(supplied[i], draft.expected_words[i]);
  if (!confirmed) return base::fail(std::string(kConfirmWordsMismatch));

  auto id = TRY(create_vazovo(*backend, draft.seed, password, network_text, kRoomAlreadyExists,
                              false));
  // Read only now, because create_vazovo has just registered the new identity; writing back an
  // earlier copy would lose that entry. The outcome of the write is ignored, so it does not turn a
  // created identity into an error.
  ProfileRegistry registry =
      read_registry(backend->face().profiles(), backend->keystore, backend->state_dir);
  registry.active = id;
  (void)try_write_registry(backend->face().profiles(), backend->keystore, backend->state_dir,
                           registry);
  return base::ok();
}

base::Result<void, std::string> provision_ghost_from_phrase(
    AppState& state, std::string_view mnemonic, std::optional<std::string_view> password,
    std::string_view network, std::optional<bool> password_forgotten) {
  auto backend = state.lock();
  auto seed = backend->face().profiles().seed_of_phrase(base::trim(mnemonic));
  if (!seed) return base::fail(std::string(kInvalidRecoveryPhrase));
  // Runs before anything is created. A password_forgotten that was not given counts as No.
  TRY(check_phrase_against_profiles(
      *backend, *seed, false, {},
      password_forgotten.value_or(false) ? ForgottenPassword::Yes : ForgottenPassword::No));
  TRY(require_registry_key(*backend));
  TRY(create_vazovo(*backend, *seed, password, network, kProfileAlreadyExists, true));
  return base::ok();
}

}  // namespace app_lib
