/*
 * Answers registration calls from fields the test has set, after noting each call as one line of
 * text. Confirmations come from a queue that is used up, while the other answers repeat. The two
 * paying calls share one helper, and a rotation record send has separate outcomes for the
 * registration and the tombstone. The database is written only by prepare_open_layer, which stores
 * the expected commitment.
 */
#include "scripted_registration.h"

#include <array>
#include <utility>

#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::runtime::testing {

ConfirmCheck ScriptedRegistration::confirm_registration(messenger_store::EncryptedDb&,
                                                        const ConfirmDoor& door,
                                                        const TransportConfig&, bool private_layer,
                                                        std::string_view txid, std::stop_token) {
  note("confirm " + std::string(door.name()) + " " + door.first_base() + " " +
       (private_layer ? "private " : "open ") + std::string(txid));
  if (confirm_answers.empty()) return confirm_checks::Unconfirmed{"not in a block yet", true};
  // Each check uses up one answer. With a single answer queued, the first check gets it and the
  // second already falls back to the unconfirmed one.
  ConfirmCheck next = confirm_answers.front();
  confirm_answers.pop_front();
  return next;
}

std::optional<std::string> ScriptedRegistration::refuse_a_revoked_number(
    messenger_store::EncryptedDb&, std::string_view gateway, const TransportConfig&,
    std::stop_token) {
  note("revocation-check " + std::string(gateway));
  return revoked;
}

base::Result<std::optional<uint64_t>, std::string> ScriptedRegistration::live_reg_price_atoms(
    std::string_view gateway, const TransportConfig&, bool not_default, bool ghost,
    std::stop_token) {
  note("price " + std::string(gateway) + (not_default ? " A" : "") + (ghost ? " B" : ""));
  return price;
}

base::Result<registration::PreparedHandoff, std::string>
ScriptedRegistration::prepare_layer_with_price(messenger_store::EncryptedDb&, bool private_layer,
                                               std::string_view network,
                                               std::optional<uint64_t> price_atoms) {
  note(std::string("prepare ") + (private_layer ? "private " : "open ") + std::string(network) +
       " " + (price_atoms ? std::to_string(*price_atoms) : "default"));
  if (prepare_refusal) return base::fail(*prepare_refusal);
  // A copy, so the layer, label and price set below do not carry over into the next preparation or
  // into the rotation's handoff.
  registration::PreparedHandoff prepared = handoff;
  prepared.private_layer = private_layer;
  prepared.label = private_layer ? "Register Private Layer" : "Register Open Layer";
  // A missing price and a zero price differ: nullopt becomes 5000 and is noted as "default", while
  // 0 stays 0 and is noted as "0".
  prepared.price_atoms = price_atoms.value_or(kDefaultPrice);
  return prepared;
}

TextResult ScriptedRegistration::publish_open_bundle(messenger_store::EncryptedDb&,
                                                     std::string_view relay, const TransportConfig&,
                                                     std::stop_token) {
  note("publish-bundle " + std::string(relay));
  return bundle;
}

TextResult ScriptedRegistration::publish_request_card(messenger_store::EncryptedDb&,
                                                      std::string_view relay,
                                                      const TransportConfig&, std::stop_token) {
  note("publish-card " + std::string(relay));
  return card;
}

TextResult ScriptedRegistration::pay_and_broadcast(messenger_store::EncryptedDb&,
                                                   std::string_view gateway, const TransportConfig&,
                                                   std::string_view,
                                                   const registration::PreparedHandoff& prepared,
                                                   std::stop_token) {
  note("pay " + std::string(gateway) + " " + prepared.record_op_return_hex);
  return paid("tx-transparent");
}

TextResult ScriptedRegistration::pay_and_broadcast_v3(messenger_store::EncryptedDb&,
                                                      std::string_view gateway,
                                                      const TransportConfig&, std::string_view,
                                                      std::string_view memo_hex, std::stop_token) {
  note("pay-v3 " + std::string(gateway) + " " + std::string(memo_hex));
  return paid("tx-shielded");
}

base::Result<registration::RotationSend, std::string> ScriptedRegistration::send_rotation_record(
    messenger_store::EncryptedDb&, std::string_view gateway, const TransportConfig&,
    std::string_view network, const registration::RotationRecord& record, std::stop_token) {
  const bool tombstone = std::holds_alternative<registration::RotationTombstone>(record);
  note(std::string(tombstone ? "send-tombstone " : "send-registration ") + std::string(gateway) +
       " " + std::string(network));
  // Answered lists the broadcast and returns a txid, AnswerLost lists it and fails, Refused lists
  // nothing and fails. Both failures carry the same text, so the caller cannot tell them apart;
  // only broadcasts can.
  Payment outcome = tombstone ? tombstone_send : registration_send;
  // The kind of record is listed here, not its txid, whereas paid() lists the txid.
  if (outcome != Payment::Refused) broadcasts.push_back(tombstone ? "tombstone" : "registration");
  if (outcome != Payment::Answered) return base::fail(std::string("gateway went silent"));
  return registration::RotationSend{
      registration::RotationSend::Broadcast{tombstone ? "tx-tombstone" : "tx-rotation"}};
}

base::Result<registration::PreparedHandoff, std::string> ScriptedRegistration::prepare_open_layer(
    messenger_store::EncryptedDb& db, std::string_view network) {
  note("prepare-open-layer " + std::string(network));
  std::array<uint8_t, 32> commitment{};
  // The fill byte follows the rotation index read from the store: index 0 gives 32 bytes of a0,
  // index 1 gives a1. Successive rotations therefore expect different commitments.
  commitment.fill(uint8_t(0xa0 + registration::rotation_index(db)));
  if (!messenger_store::put_blob(db, messenger_store::kExpectedOpenCommitmentKey, commitment))
    return base::fail(std::string("store"));
  return handoff;
}

// Stores nothing, so the expected commitment written by prepare_open_layer stays in force when a
// rotation is resumed.
base::Result<registration::PreparedHandoff, std::string> ScriptedRegistration::rebuild_open_handoff(
    messenger_store::EncryptedDb&, std::string_view network) {
  note("rebuild-open-layer " + std::string(network));
  return handoff;
}

TextResult ScriptedRegistration::paid(std::string txid) {
  // Runs before the outcome is looked at, so the hook can still change payment, and while it holds
  // the call nothing is listed in broadcasts yet.
  if (during_payment) during_payment();
  if (payment != Payment::Refused) broadcasts.push_back(txid);
  if (payment == Payment::Refused) return base::fail(std::string("insufficient funds"));
  if (payment == Payment::AnswerLost) return base::fail(std::string("gateway went silent"));
  return txid;
}

void ScriptedRegistration::note(std::string call) {
  // The journal takes its copy first, because the next line moves the string away. The journal is
  // not owned and must outlive the calls noted in it.
  if (journal) journal->push_back(call);
  calls.push_back(std::move(call));
}

}  // namespace messenger_app::runtime::testing
