/*
 * Creates one or more identities from a single recovery phrase and makes the first of them the
 * active profile. The requested kinds are reduced to a list without duplicates, and the phrase,
 * the list and the registry key are checked before anything is created. The identities are then
 * created and registered in turn under one new group key, by which the room list and the standby
 * sessions later find them together. provision_rooms takes the backend lock and passes the locked
 * backend on.
 */
#include "app_lib/provisioning.h"

#include <algorithm>
#include <array>

#include "app_lib/account_kind.h"
#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "app_lib/phrase_checks.h"
#include "app_lib/profile_creation.h"
#include "app_lib/profile_registry.h"
#include "app_lib/rooms.h"
#include "app_lib/standby.h"
#include "app_lib/unlock_steps.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "core_crypto/random.h"
#include "messenger_app/face/rotation.h"

namespace app_lib {
namespace {

std::string lower_trimmed(std::string_view text) { return base::ascii_lower(base::trim(text)); }

// An unknown name gives nothing and is dropped from the list, so a misspelt kind does not turn
// into some other kind.
std::optional<std::string> room_kind_of_element(std::string_view element) {
  std::string kind = lower_trimmed(element);
  if (kind == "open" || kind == "v1") return "open";
  if (kind == "private" || kind == "v2") return "private";
  if (kind == "ghost" || kind == "max" || kind == "v3" || kind == "private-max") return "ghost";
  return std::nullopt;
}

// Has an answer for any input: an absent, blank or unrecognised mode means "private". A request
// without a list therefore always yields exactly one kind.
std::string room_kind_of_mode(const std::optional<std::string>& mode) {
  if (!mode || base::blank(*mode)) return "private";
  std::string kind = lower_trimmed(*mode);
  if (kind == "open" || kind == "v1") return "open";
  if (kind == "ghost" || kind == "max" || kind == "v3") return "ghost";
  return "private";
}

// "vault-" and four bytes from the system random source in hexadecimal.
std::string new_group_key() {
  // Four bytes become eight hexadecimal digits, so a key is 14 characters long with its prefix.
  std::array<uint8_t, 4> draw{};
  core_crypto::random::generate_random_bytes(draw);
  return "vault-" + base::to_hex(draw);
}

}  // namespace

// The list wins over mode whenever it is present, even if empty. Kinds keep the order of their
// first appearance, which matters because the first one becomes active: "v2", " Private ", "V1"
// gives private, open.
std::vector<std::string> requested_room_kinds(const std::optional<std::vector<std::string>>& kinds,
                                              const std::optional<std::string>& mode) {
  std::vector<std::string> out;
  auto add = [&](std::string kind) {
    if (std::find(out.begin(), out.end(), kind) == out.end()) out.push_back(std::move(kind));
  };
  if (kinds) {
    for (const auto& element : *kinds)
      if (auto kind = room_kind_of_element(element)) add(*kind);
  } else {
    add(room_kind_of_mode(mode));
  }
  return out;
}

// Both marks go to the same open database. If the first fails, the second is not attempted and the
// caller gets the error as text.
base::Result<void, std::string> mark_restored_identity(Backend& backend,
                                                       messenger_app::face::Profile& db) {
  TRY(worded(backend.face().rotation().mark_rotation_recovery_pending(db)));
  return worded(backend.face().texts().mark_bundle_replacement_pending(db));
}

base::Result<void, std::string> provision_rooms(AppState& state, const ProvisionRequest& request) {
  auto backend = state.lock();
  return provision_rooms_with_recovery(*backend, request);
}

base::Result<void, std::string> provision_rooms_with_recovery(Backend& backend,
                                                              const ProvisionRequest& request) {
  auto seed = backend.face().profiles().seed_of_phrase(base::trim(request.mnemonic));
  if (!seed) return base::fail(std::string(kInvalidRecoveryPhrase));
  // Only a view into the request, so it is valid just as long as the request is.
  std::optional<std::string_view> password;
  if (request.password) password = *request.password;
  std::vector<std::string> kinds = requested_room_kinds(request.kinds, request.mode);
  // Empty when a list was given but held no recognised name; a mode alone cannot lead here.
  if (kinds.empty()) return base::fail(std::string(kChooseAtLeastOneIdentity));
  // One "ghost" refuses the whole request, even next to "open" or "private", and does so before
  // any identity exists.
  if (std::find(kinds.begin(), kinds.end(), "ghost") != kinds.end())
    return base::fail(std::string(kVazovoNeedsItsOwnPhrase));
  TRY(check_main_phrase_against_vazovo_profiles(
      backend, *seed, kinds,
      request.password_forgotten ? ForgottenPassword::Yes : ForgottenPassword::No));
  // Checked ahead of the loop because register_room fails when the registry cannot be sealed, and
  // by then an identity would already have been created.
  TRY(require_registry_key(backend));

  const std::string group = new_group_key();
  std::optional<CreatedIdentity> first;
  for (const auto& room : kinds) {
    std::string kind = backend.face().profiles().canonical_account_kind(room);
    // A failure in a later round returns at once and leaves the identities of earlier rounds
    // created and registered.
    auto created = TRY(create_identity(backend, given_password(password), request.network, *seed,
                                       descriptor_inputs_for(backend.face().profiles(), kind, 1),
                                       kProfileAlreadyExists, false));
    auto& db = created.opened.db;
    (void)backend.face().profiles().write_account_kind(db, kind);
    // The marks are set before registration, so a restored identity does not appear in the
    // registry without them.
    if (request.recover_rotation) TRY(mark_restored_identity(backend, db));
    (void)backend.face().profiles().write_first_network_settings(db);
    TRY(register_room(backend.face().profiles(), backend.keystore, backend.state_dir, created.id,
                      kind == "open" ? "Открытый" : "Личный", base::trim(request.network), kind,
                      group));
    if (!first) first.emplace(std::move(created));  // later identities close here
  }
  if (!first) return base::fail(std::string(kNoRoomsToCreate));

  // Only opened is moved out of first; its id and dir are still needed, and the id is used below.
  TRY(make_active(backend, first->dir, std::move(first->opened)));
  ProfileRegistry registry =
      read_registry(backend.face().profiles(), backend.keystore, backend.state_dir);
  // register_room makes its entry the active one, so the loop ends with the last identity marked.
  // For open, private the registry says private until this line puts open back.
  registry.active = first->id;
  write_registry(backend.face().profiles(), backend.keystore, backend.state_dir, registry);
  // Reopens the identities that were closed in the loop, with the same password. It needs the
  // active profile to be set already, since that one is left out.
  stash_siblings(backend, given_password(password));
  backend.unlock_steps.converge_swarm_across_identities(backend);
  // As after an unlock: the new identity's device key is made and its bundle published, so that
  // the first contact who writes finds it and its own first message can be sealed.
  backend.unlock_steps.ensure_and_publish_mailbox(backend);
  return base::ok();
}

}  // namespace app_lib
