/*
 * Finds the key-rotation number a profile stands at by deriving the keys of numbers 0, 1, 2 and so
 * on and asking the chain about each. search_rotation_index is the bare walk, fed by one callback
 * that derives keys and one that classifies a slot. recover_rotation_index_with runs it against
 * the profile and stores the outcome; recover_rotation_index adds the gateway client and
 * rotation_slot_on_chain as the check. refuse_a_revoked_number applies the same check to the
 * stored number before a payment and starts the walk again if that number is revoked.
 */
#include "messenger_app/registration/rotation_recovery.h"

#include <type_traits>

#include "base/debug_text.h"
#include "base/overloaded.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/layer_preparation.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_registration/record.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {

namespace {

namespace gw = messenger_gateway_client;
using messenger_registration::record::OnchainRecord;
using Error = RotationRecoveryError;

Error no_chain_answer(uint32_t rotation, std::string reason) {
  return Error{Error::NoChainAnswer{rotation, std::move(reason)}};
}

// Fails with NotEstablished and no other kind; refuse_a_revoked_number depends on this when it
// takes that alternative out with std::get.
base::Result<RotationKeys, Error> keys_at(messenger_store::EncryptedDb& db, uint32_t rotation) {
  auto open = open_commitment_at(db, rotation);
  if (!open) return base::fail(Error{Error::NotEstablished{open.error()}});
  return RotationKeys{open->commitment, open->identity_public_key};
}

// A step of the walk on the profile's store: a lender that has no store to lend (the profile was
// locked or switched meanwhile) ends the walk as a number that could not be established.
template <class T, class E>
base::Result<T, Error> lent(base::Result<base::Result<T, E>, std::string> step) {
  // There are two layers of failure: the outer one says the store could not be lent, the inner one
  // is the step's own.
  if (!step) return base::fail(Error{Error::NotEstablished{std::move(step).error()}});
  auto done = std::move(step).value();
  if (!done) {
    // An inner failure that is already an Error passes through unchanged, so its kind survives;
    // any other type becomes the text of NotEstablished. The choice has to be made at compile
    // time, because the second branch does not fit an Error.
    if constexpr (std::is_same_v<E, Error>)
      return base::fail(std::move(done).error());
    else
      return base::fail(Error{Error::NotEstablished{std::move(done).error()}});
  }
  return std::move(done).value();
}

// The target is filled from our own keys, not from the tombstone, so the caller must first compare
// the tombstone's target with the commitment, as rotation_slot_on_chain does.
bool authorises(const OnchainRecord::SignedTombstone& tomb, const RotationKeys& keys) {
  messenger_registration::record::TombstoneAuth auth{
      .identity_pubkey = base::Bytes(tomb.identity_pubkey.begin(), tomb.identity_pubkey.end()),
      .sig = base::Bytes(tomb.sig.begin(), tomb.sig.end()),
      .target = keys.commitment,
      .version = 1};
  return messenger_registration::record::tombstone_authorizes_deactivation(
      auth, keys.identity_public_key, keys.commitment);
}

}  // namespace

std::string display(const RotationRecoveryError& error) {
  // There is no catch-all handler, so a new kind of error will not compile until it is given its
  // own text.
  return std::visit(
      base::Overloaded{
          [](const Error::NoChainAnswer& e) {
            return "номер смены ключа не установлен: цепь не ответила о смене " +
                   std::to_string(e.rotation) + " (" + e.reason +
                   ") — это не «не найдено» и не смена 0, повторите";
          },
          [](const Error::NotEstablished& e) { return "номер смены ключа не установлен: " + e.text; },
          [](const Error::AllKeysRevoked& e) {
            return "все ключи личности отозваны в цепи, действующей регистрации нет; свободный "
                   "номер смены — " +
                   std::to_string(e.free_number);
          },
          [](const Error::Exhausted&) { return std::string("номер смены ключа исчерпан (u32)"); },
      },
      error.value);
}

// Returns the highest Taken number below the first Free one. Taken, Revoked, Taken, Free gives 2;
// Free at once gives 0; Revoked, Revoked, Free gives AllKeysRevoked with free number 2. A Taken
// slot does not end the walk, since a later rotation may exist. A failure from either callback
// ends it with no number.
base::Result<uint32_t, Error> search_rotation_index(const CommitmentSource& source,
                                                    const SlotCheck& check) {
  std::optional<uint32_t> last_taken;
  for (uint32_t n = 0;; ++n) {
    const RotationKeys keys = TRY(source(n));
    const RotationSlot slot = TRY(check(n, keys));
    if (slot == RotationSlot::Free) {
      if (last_taken) return *last_taken;
      if (n == 0) return 0u;
      return base::fail(Error{Error::AllKeysRevoked{n}});
    }
    if (slot == RotationSlot::Taken) last_taken = n;
    // Tested before the increment, which would otherwise wrap to 0 and start the walk over.
    if (n == UINT32_MAX) return base::fail(Error{Error::Exhausted{}});
  }
}

base::Result<RotationSlot, Error> rotation_slot_on_chain(const gw::GatewayClient& client,
                                                         const RotationKeys& keys,
                                                         uint32_t rotation, std::stop_token stop) {
  auto lookup = client.lookup_commitment(hex(keys.commitment), stop);
  if (!lookup) return base::fail(no_chain_answer(rotation, gw::debug(lookup.error())));
  if (lookup->hits.empty()) {
    // An empty list is not enough for Free: the answer must also carry the type kUnprovenAbsence.
    // Any other type counts as no answer, because a mistaken Free would end the walk early and
    // yield too low a number.
    if (lookup->completeness.answer_type == gw::kUnprovenAbsence) return RotationSlot::Free;
    return base::fail(no_chain_answer(rotation, "шлюз не ручается за пустой ответ: " +
                                                    base::debug_quoted(lookup->completeness.answer_type)));
  }
  bool taken = false;
  bool revoked = false;
  for (const gw::RegistrationHit& hit : lookup->hits) {
    auto confirmed = client.confirm_registration(hit.txid, stop);
    if (!confirmed) {
      const auto kind = confirmed.error().kind();
      // These kinds mean the hit has no confirmed record behind it, so it is passed over. Any
      // other error leaves the slot undecided and fails the check instead of counting as Free.
      if (kind == gw::GatewayError::Kind::NotConfirmed || kind == gw::GatewayError::Kind::NotInBlock ||
          kind == gw::GatewayError::Kind::NoRecord) {
        continue;
      }
      return base::fail(no_chain_answer(rotation, gw::debug(confirmed.error())));
    }
    const OnchainRecord& record = confirmed->record;
    if (const auto* open = std::get_if<OnchainRecord::Open>(&record.value)) {
      if (open->commitment == keys.commitment) taken = true;
    } else if (const auto* tomb = std::get_if<OnchainRecord::SignedTombstone>(&record.value)) {
      // A tombstone that names our commitment but is not authorised by our identity key changes
      // nothing.
      if (tomb->target == keys.commitment && authorises(*tomb, keys)) revoked = true;
    }
  }
  // Revoked outranks Taken whatever the order of the hits, so a slot with both its opening record
  // and a valid tombstone is Revoked. If no hit counted, the slot is Free.
  if (revoked) return RotationSlot::Revoked;
  return taken ? RotationSlot::Taken : RotationSlot::Free;
}

base::Result<uint32_t, Error> recover_rotation_index_with(RotationProfile& profile,
                                                          const SlotCheck& check) {
  auto derivable =
      lent(profile.with_db([](messenger_store::EncryptedDb& db) { return keys_at(db, 0); }));
  if (!derivable) return base::fail(derivable.error());
  // The store is borrowed for one derivation at a time, not for the whole walk, so it is not held
  // while the check waits for the gateway.
  auto found = search_rotation_index(
      [&](uint32_t n) {
        return lent(
            profile.with_db([n](messenger_store::EncryptedDb& db) { return keys_at(db, n); }));
      },
      check);
  bool keys_revoked = false;
  uint32_t number = 0;
  if (found) {
    number = *found;
  } else if (const auto* all = std::get_if<Error::AllKeysRevoked>(&found.error().value)) {
    // All keys being revoked is a usable outcome here: the free number is stored together with the
    // keys_revoked mark. Other errors leave the stored number alone.
    number = all->free_number;
    keys_revoked = true;
  } else {
    return base::fail(found.error());
  }
  return lent(profile.with_db([&](messenger_store::EncryptedDb& db) {
    return store_recovered_rotation(db, number, keys_revoked);
  }));
}

base::Result<uint32_t, Error> recover_rotation_index(
    RotationProfile& profile, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop) {
  auto walk_transport = checked_recovery_transport(profile, transport);
  if (!walk_transport) return base::fail(Error{Error::NotEstablished{walk_transport.error()}});
  auto client = first_contact::gateway_client(base, *walk_transport);
  // The failure is reported against rotation 0, where the walk would have begun.
  if (!client)
    return base::fail(no_chain_answer(0, "клиент шлюза не построен: " + gw::debug(client.error())));
  return recover_rotation_index_with(profile, [&](uint32_t n, const RotationKeys& keys) {
    return rotation_slot_on_chain(*client, keys, n, stop);
  });
}

// An empty result lets the operation go on; a text refuses it and is meant for the user.
std::optional<std::string> refuse_a_revoked_number(
    messenger_store::EncryptedDb& db, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop) {
  auto flag = messenger_store::read_blob(db, kRotationRecoveryPendingKey);
  // The check applies only when the flag is stored as the single byte 0; an absent, unreadable or
  // different value skips it.
  if (!flag || !*flag || **flag != base::Bytes{0}) return std::nullopt;
  if (rotation_marker(db)) return std::nullopt;
  const uint32_t stored = rotation_index(db);
  auto keys = keys_at(db, stored);
  if (!keys) return std::get<Error::NotEstablished>(keys.error().value).text;

  auto client = first_contact::gateway_client(base, rotation_recovery_transport(db, transport));
  if (!client) return std::nullopt;
  auto slot = rotation_slot_on_chain(*client, *keys, stored, stop);
  // Only a confirmed revocation refuses. A gateway that gives no answer does not block the
  // operation here.
  if (!slot || *slot != RotationSlot::Revoked) return std::nullopt;

  // The flag goes to 1 before the walk starts, so a walk that fails or is cut short still leaves
  // the profile marked as pending.
  if (auto marked = messenger_store::put_blob(db, kRotationRecoveryPendingKey, base::Bytes{1});
      !marked) {
    return messenger_store::debug(marked.error());
  }
  DbRotationProfile profile(db);
  const std::string head = "ключ смены " + std::to_string(stored) +
                           " отозван в цепи: номер был занижен при восстановлении. Оплата не "
                           "выполнена";
  auto walked = recover_rotation_index(profile, base, transport, stop);
  // Even a successful walk refuses this operation, since it began under the old number; the user
  // is asked to repeat it under the new one.
  if (walked) return head + ". Найден номер " + std::to_string(*walked) + " — повторите операцию";
  return head + ", отправка приостановлена. " + display(walked.error());
}

}  // namespace messenger_app::registration
