/*
 * Carries out the worker's registration jobs by handing each to the registration functions,
 * together with the chain settings and memo decryptor fixed when the service is made. A job's
 * database, gateway, transport and stop token come with the call, so jobs share only that constant
 * configuration. Confirmation has the most work of its own: the kind of door decides which check
 * runs, and the differing results are brought to one ConfirmCheck. Sending a rotation record
 * likewise picks the script by the kind of record, while most other calls pass straight through.
 */
#include "messenger_app/worker/production_registration.h"

#include "base/overloaded.h"
#include "messenger_app/registration/layer_preparation.h"
#include "messenger_app/registration/registration_payment.h"
#include "messenger_app/registration/rotation_broadcast.h"
#include "messenger_app/registration/rotation_recovery.h"
#include "messenger_app/registration/shielded_registration.h"
#include "messenger_shielded/sapling_memo.h"

namespace messenger_app::runtime {

namespace {

namespace reg = registration;

// Folds a result into the two-way answer the service gives: the value becomes Confirmed, a refusal
// becomes Unconfirmed. The in_mempool flag is carried beside the text so that a transaction seen
// but not yet mined can be told from one not seen.
ConfirmCheck check_of(base::Result<uint64_t, reg::ConfirmRefusal> outcome) {
  if (outcome) return confirm_checks::Confirmed{*outcome};
  return confirm_checks::Unconfirmed{std::move(outcome.error().refusal_text),
                                     outcome.error().in_mempool};
}

class ChainRegistration final : public RegistrationService {
 public:
  explicit ChainRegistration(ChainRegistrationConfig config) : config_(std::move(config)) {}

  // Visits the door's kind, and each branch ends in check_of because std::visit needs one return
  // type from them all. There is no catch-all branch, so a new kind of door will not compile until
  // it is handled here.
  ConfirmCheck confirm_registration(messenger_store::EncryptedDb& db, const ConfirmDoor& door,
                                    const TransportConfig& transport, bool private_layer,
                                    std::string_view txid, std::stop_token stop) override {
    const auto& chain = config_.chain;
    return std::visit(
        base::Overloaded{
            [&](const ConfirmDoor::Failover& failover) {
              auto confirmed = reg::confirm_layer_failover_attempt(
                  db, private_layer, txid, failover.gateways, transport, stop, chain);
              // The attempt's value is a pair, which check_of does not take, so the refusal is
              // moved out and wrapped again as a failure of the plain number's result.
              if (!confirmed) return check_of(base::fail(std::move(confirmed).error()));
              // Only the first of the pair, the confirmed number, goes on; the second is dropped
              // here, so a caller cannot learn it from the check.
              return check_of(confirmed->first);
            },
            [&](const ConfirmDoor::Transparent& one) {
              return check_of(
                  reg::confirm_layer(db, private_layer, txid, one.gateway, transport, stop, chain));
            },
            [&](const ConfirmDoor::Shielded& one) {
              // This branch does not use `private_layer`, and it is the one place where the
              // configured memo decryptor is needed.
              return check_of(reg::confirm_layer_v3_attempt(db, one.gateway, txid, transport,
                                                            config_.decrypt_memo, stop, chain));
            },
        },
        door.kind);
  }

  std::optional<std::string> refuse_a_revoked_number(messenger_store::EncryptedDb& db,
                                                     std::string_view gateway,
                                                     const TransportConfig& transport,
                                                     std::stop_token stop) override {
    return reg::refuse_a_revoked_number(db, gateway, transport, stop);
  }

  // There are three outcomes to keep apart: a failure with its text, a success holding a price,
  // and a success holding no price. The optional has the type prepare_layer_with_price takes, so a
  // success can be passed on as it is, empty or not.
  base::Result<std::optional<uint64_t>, std::string> live_reg_price_atoms(
      std::string_view gateway, const TransportConfig& transport, bool not_default_compartment,
      bool ghost_compartment, std::stop_token stop) override {
    return reg::live_reg_price_atoms(gateway, transport, not_default_compartment,
                                     ghost_compartment, stop);
  }

  base::Result<reg::PreparedHandoff, std::string> prepare_layer_with_price(
      messenger_store::EncryptedDb& db, bool private_layer, std::string_view network,
      std::optional<uint64_t> price_atoms) override {
    return reg::prepare_layer_with_price(db, private_layer, network, price_atoms);
  }

  TextResult publish_open_bundle(messenger_store::EncryptedDb& db, std::string_view relay,
                                 const TransportConfig& transport, std::stop_token stop) override {
    return reg::publish_open_bundle(db, relay, transport, stop);
  }

  TextResult publish_request_card(messenger_store::EncryptedDb& db, std::string_view relay,
                                  const TransportConfig& transport, std::stop_token stop) override {
    return reg::publish_request_card(db, relay, transport, stop);
  }

  TextResult pay_and_broadcast(messenger_store::EncryptedDb& db, std::string_view gateway,
                               const TransportConfig& transport, std::string_view network,
                               const reg::PreparedHandoff& handoff, std::stop_token stop) override {
    // Of the whole handoff only the record's script hex is sent on; the other fields have no
    // effect on this payment.
    return reg::pay_and_broadcast(gateway, network, handoff.record_op_return_hex, db, transport,
                                  stop);
  }

  // Takes the memo as hex in place of a prepared handoff and, unlike pay_and_broadcast, also
  // passes the configured chain settings.
  TextResult pay_and_broadcast_v3(messenger_store::EncryptedDb& db, std::string_view gateway,
                                  const TransportConfig& transport, std::string_view network,
                                  std::string_view memo_hex, std::stop_token stop) override {
    return reg::pay_and_broadcast_v3(db, gateway, transport, network, memo_hex, stop,
                                     config_.chain);
  }

  base::Result<reg::RotationSend, std::string> send_rotation_record(
      messenger_store::EncryptedDb& db, std::string_view gateway, const TransportConfig& transport,
      std::string_view network, const reg::RotationRecord& record, std::stop_token stop) override {
    // Null when the record is not a tombstone; the pointer then serves both to choose the script
    // and as the flag below.
    const auto* tombstone = std::get_if<reg::RotationTombstone>(&record);
    // Both branches name a string inside `record`, so the reference copies nothing and stays good
    // while `record` lives. The std::get relies on a handoff being the only other alternative: it
    // throws on a third.
    const std::string& script = tombstone ? tombstone->op_return_hex
                                          : std::get<reg::PreparedHandoff>(record).record_op_return_hex;
    // The script alone does not say which kind of record it came from, so the flag tells the
    // sender: true for a tombstone, false for a handoff.
    return reg::send_rotation_record(db, gateway, transport, network, script, tombstone != nullptr,
                                     stop, config_.chain);
  }

  base::Result<reg::PreparedHandoff, std::string> prepare_open_layer(
      messenger_store::EncryptedDb& db, std::string_view network) override {
    // The same preparation as prepare_layer_with_price, with `private_layer` false and no price
    // given.
    return reg::prepare_layer_with_price(db, false, network, std::nullopt);
  }
  base::Result<reg::PreparedHandoff, std::string> rebuild_open_handoff(
      messenger_store::EncryptedDb& db, std::string_view network) override {
    return reg::rebuild_open_handoff(db, network);
  }

 private:
  // Const, so calls can read it without any of them changing the settings of another.
  const ChainRegistrationConfig config_;
};

}  // namespace

// The lambda captures nothing, so the decryptor can be copied and kept without regard to
// lifetimes. The lengths are part of the array types: a ciphertext of any size but 580 bytes does
// not compile.
registration::MemoDecryptor sapling_memo_decryptor() {
  return [](const std::array<uint8_t, 32>& ivk, const std::array<uint8_t, 32>& cmu,
            const std::array<uint8_t, 32>& ephemeral_key,
            const std::array<uint8_t, 580>& enc_ciphertext) {
    return messenger_shielded::decrypt_sapling_memo(ivk, cmu, ephemeral_key, enc_ciphertext);
  };
}

std::shared_ptr<RegistrationService> chain_registration(ChainRegistrationConfig config) {
  return std::make_shared<ChainRegistration>(std::move(config));
}

}  // namespace messenger_app::runtime
