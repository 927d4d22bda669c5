// A registration service whose answers the test writes beforehand and whose calls it reads
// back. A payment or a record send can be made ambiguous: the transaction goes out (it is
// listed in `broadcasts`) but the answer is lost and the call fails. One test thread.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/worker/registration_service.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime::testing {

class ScriptedRegistration : public RegistrationService {
 public:
  // How a paying call ends.
  enum class Payment { Answered, AnswerLost, Refused };

  ConfirmCheck confirm_registration(messenger_store::EncryptedDb&, const ConfirmDoor& door,
                                    const TransportConfig&, bool private_layer,
                                    std::string_view txid, std::stop_token) override;

  std::optional<std::string> refuse_a_revoked_number(messenger_store::EncryptedDb&,
                                                     std::string_view gateway,
                                                     const TransportConfig&,
                                                     std::stop_token) override;

  base::Result<std::optional<uint64_t>, std::string> live_reg_price_atoms(
      std::string_view gateway, const TransportConfig&, bool not_default, bool ghost,
      std::stop_token) override;

  base::Result<registration::PreparedHandoff, std::string> prepare_layer_with_price(
      messenger_store::EncryptedDb&, bool private_layer, std::string_view network,
      std::optional<uint64_t> price_atoms) override;

  TextResult publish_open_bundle(messenger_store::EncryptedDb&, std::string_view relay,
                                 const TransportConfig&, std::stop_token) override;

  TextResult publish_request_card(messenger_store::EncryptedDb&, std::string_view relay,
                                  const TransportConfig&, std::stop_token) override;

  TextResult pay_and_broadcast(messenger_store::EncryptedDb&, std::string_view gateway,
                               const TransportConfig&, std::string_view,
                               const registration::PreparedHandoff& prepared,
                               std::stop_token) override;

  TextResult pay_and_broadcast_v3(messenger_store::EncryptedDb&, std::string_view gateway,
                                  const TransportConfig&, std::string_view,
                                  std::string_view memo_hex, std::stop_token) override;

  base::Result<registration::RotationSend, std::string> send_rotation_record(
      messenger_store::EncryptedDb&, std::string_view gateway, const TransportConfig&,
      std::string_view network, const registration::RotationRecord& record,
      std::stop_token) override;

  // The rotation's open layer: a new expected commitment naming the rotation number.
  base::Result<registration::PreparedHandoff, std::string> prepare_open_layer(
      messenger_store::EncryptedDb& db, std::string_view network) override;
  base::Result<registration::PreparedHandoff, std::string> rebuild_open_handoff(
      messenger_store::EncryptedDb&, std::string_view network) override;

  static constexpr uint64_t kDefaultPrice = 5000;

  std::vector<std::string> calls;
  std::vector<std::string>* journal = nullptr;  // when set, every call is also noted there
  void note(std::string call);
  std::vector<std::string> broadcasts;
  std::deque<ConfirmCheck> confirm_answers;  // then: not in a block yet, retryable
  std::optional<std::string> revoked;
  base::Result<std::optional<uint64_t>, std::string> price = std::optional<uint64_t>{};
  std::optional<std::string> prepare_refusal;
  registration::PreparedHandoff handoff{.record_op_return_hex = "6a01",
                                        .memo_hex = "memo01",
                                        .network = "testnet",
                                        .expected_commitment_hex = "c0ffee",
                                        .label = "Register Open Layer"};
  TextResult bundle = std::string("bundlehash0123456789");
  TextResult card = std::string("cardhash0123456789ab");
  Payment payment = Payment::Answered;
  Payment registration_send = Payment::Answered;
  Payment tombstone_send = Payment::Answered;
  std::function<void()> during_payment;  // runs inside the paying call, e.g. to hold it

 private:
  TextResult paid(std::string txid);
};

}  // namespace messenger_app::runtime::testing
