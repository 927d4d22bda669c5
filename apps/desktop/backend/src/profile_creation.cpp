/*
 * Creates an identity from a recovery phrase and makes it the active one. create_profile checks
 * the phrase and the registry key before a directory is made, then create_identity builds the
 * profile, make_active switches to it and register_room lists it. create_profile holds the state
 * lock throughout, while the helpers work on the Backend they are given and take no lock.
 */
#include "app_lib/profile_creation.h"

#include <cstdio>
#include <system_error>

#include "app_lib/account_kind.h"
#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "app_lib/phrase_checks.h"
#include "app_lib/profile_registry.h"
#include "app_lib/rooms.h"
#include "app_lib/state_root.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {

// Each write is best effort: a failure is dropped and the next one still runs.
void apply_ten_defaults(messenger_app::face::Session& face, messenger_app::face::Profile& db) {
  (void)face.profiles().write_account_kind(db, "max");
  (void)face.network().set_cover_traffic(db, false);
  (void)face.profiles().write_first_network_settings(db);
}

// An absent password and an empty one both become nullopt, so the creation has a single form of
// "no password" to handle.
messenger_app::face::Password given_password(const std::optional<std::string_view>& password) {
  if (!password || password->empty()) return std::nullopt;
  return *password;
}

base::Result<void, std::string> require_registry_key(Backend& backend) {
  if (backend.face().profiles().has_registry_key(backend.keystore, backend.state_dir))
    return base::ok();
  std::fprintf(stderr,
               "[registry] новая личность не создаётся: ключ устройства реестра личностей "
               "недоступен\n");
  return base::fail(std::string(kRegistryKeyUnavailable));
}

base::Result<CreatedIdentity, std::string> create_identity(
    Backend& backend, messenger_app::face::Password password, std::string_view network,
    const messenger_app::face::IdentitySeed& seed,
    const messenger_app::face::DescriptorInputs& inputs, std::string_view exists_text,
    bool directory_required) {
  auto [id, dir] =
      allocate_profile_slot(backend.face().profiles(), backend.keystore, backend.state_dir);
  if (backend.face().profiles().profile_exists(dir)) return base::fail(std::string(exists_text));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // When the directory is not required, the error is passed over here and init_profile_full meets
  // the missing directory itself. When it is required, the caller gets the system's own message.
  if (ec && directory_required) return base::fail(ec.message());
  auto made = backend.face().profiles().init_profile_full(backend.keystore, dir, password,
                                                          network_of(network), seed, inputs);
  if (!made) return base::fail(page_refusal(made.error()));
  return CreatedIdentity{std::move(id), std::move(dir), std::move(made).value()};
}

base::Result<void, std::string> make_active(Backend& backend, const std::filesystem::path& dir,
                                            messenger_app::face::OpenedProfile opened) {
  // The old identity is closed while profile_dir still names its directory; only then does the
  // backend move to the new one. The opened store and its keys are handed on to activate.
  close_active_identity(backend);
  backend.profile_dir = dir;
  return activate(backend, dir, std::move(opened.db), std::move(opened.profile_key),
                  std::move(opened.history_key));
}

base::Result<void, std::string> create_profile(AppState& state, std::string_view mnemonic,
                                               std::optional<std::string_view> password,
                                               std::string_view network,
                                               std::optional<std::string_view> mode) {
  auto backend = state.lock();
  auto seed = backend->face().profiles().seed_of_phrase(base::trim(mnemonic));
  if (!seed) return base::fail(std::string(kInvalidRecoveryPhrase));
  // This one canonical kind goes into the phrase check, the descriptor, the registry entry and the
  // store, so the four agree. A missing mode is passed on as an empty string.
  std::string kind = backend->face().profiles().canonical_account_kind(mode.value_or(""));
  TRY(check_main_phrase_against_vazovo_profiles(*backend, *seed, {kind}));
  TRY(require_registry_key(*backend));

  // Counted before the new entry is registered: a registry with two profiles gives "Профиль 3".
  std::string label =
      "Профиль " + std::to_string(read_registry(backend->face().profiles(), backend->keystore,
                                                backend->state_dir)
                                      .profiles.size() +
                                  1);
  auto created = TRY(create_identity(*backend, given_password(password), network, *seed,
                                     descriptor_inputs_for(backend->face().profiles(), kind, 1),
                                     kProfileAlreadyExists, false));
  TRY(make_active(*backend, created.dir, std::move(created.opened)));
  TRY(register_room(backend->face().profiles(), backend->keystore, backend->state_dir, created.id,
                    label, base::trim(network), kind, created.id));
  // The profile is already created and listed, so a setting that cannot be written does not turn
  // the creation into a failure.
  if (backend->db) {
    messenger_app::face::Profiles& profiles = backend->face().profiles();
    (void)profiles.write_first_network_settings(*backend->db);
    (void)profiles.write_account_kind(*backend->db, kind);
  }
  // As after an unlock: the own mailbox is stored and its bundle published at once, so that the
  // new profile can make a group or be found before any background walk has run.
  backend->unlock_steps.ensure_and_publish_mailbox(*backend);
  return base::ok();
}

}  // namespace app_lib
