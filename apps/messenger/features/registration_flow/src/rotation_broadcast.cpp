/*
 * Pays for a rotation record or a tombstone while guarding against paying twice for the same
 * record. send_rotation_record reads the journalled transaction, asks tx_fate what the chain says
 * of it, and then either reports it as already sent or goes on to pay_and_broadcast_with with it
 * as the earlier attempt. The hooks it passes down write to the rotation journal, where the
 * tombstone flag selects the entry.
 */
#include "messenger_app/registration/rotation_broadcast.h"

#include "base/utf8.h"
#include "messenger_app/first_contact/proven_header_store.h"
#include "messenger_app/wallet/send_journal.h"

namespace messenger_app::registration {

namespace {

using messenger_gateway_client::GatewayError;

std::string short_id(std::string_view txid) {
  // Byte 12 is the first one cut off. If it has the form 10xxxxxx it continues a UTF-8 character,
  // and the whole text is returned rather than half a character; a 64-digit hex txid gives its
  // first 12 digits.
  if (txid.size() <= 12 || (uint8_t(txid[12]) & 0xC0) == 0x80) return std::string(txid);
  return std::string(txid.substr(0, 12));
}

enum class Fate { Confirmed, InMempool, Unknown };

// What the chain says of a journalled transaction; the gateway error's debug form when it
// cannot tell.
base::Result<Fate, std::string> tx_fate(messenger_store::EncryptedDb& db, std::string_view base,
                                        const messenger_relay_client::TransportConfig& transport,
                                        std::string_view txid, std::stop_token stop,
                                        const ConfirmationChain& chain) {
  auto bound = confirmation_chain_client(db, base, transport, chain);
  if (!bound) return base::fail(messenger_gateway_client::debug(bound.error()));
  auto proven = bound->client.verify_inclusion_proving(txid, *bound->headers, stop);
  if (proven) {
    // Only a successful proof stores headers; the other exits skip this.
    first_contact::keep_proven_headers(db, *bound->headers);
    return Fate::Confirmed;
  }
  // Unknown is the one fate that lets a new transaction be built, so it is kept for NotConfirmed
  // alone. Other errors are returned as failures, because a gateway that cannot answer has not
  // said the transaction is missing.
  if (proven.error().kind() == GatewayError::Kind::NotInBlock) return Fate::InMempool;
  if (proven.error().kind() == GatewayError::Kind::NotConfirmed) return Fate::Unknown;
  return base::fail(messenger_gateway_client::debug(proven.error()));
}

}  // namespace

base::Result<RotationSend, std::string> send_rotation_record(
    messenger_store::EncryptedDb& db, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::string_view network,
    std::string_view op_return_hex, bool tombstone, std::stop_token stop,
    const ConfirmationChain& chain) {
  // A journal that cannot be read may name a transaction already sent: paying now could pay
  // the record twice, so nothing is built until it reads again.
  auto journal = read_rotation_broadcast(db, tombstone);
  if (!journal) {
    return base::fail("журнал разосланной транзакции не прочитан (" + journal.error() +
                      ") — новая не строится, иначе запись была бы оплачена дважды; повторите "
                      "позже");
  }
  std::optional<EarlierAttempt> earlier_attempt;
  if (*journal) {
    const std::string& earlier = (*journal)->txid;
    auto fate = tx_fate(db, base, transport, earlier, stop, chain);
    if (!fate) {
      return base::fail("судьба уже разосланной транзакции " + short_id(earlier) +
                        "… не установлена (" + fate.error() +
                        ") — новая не строится, иначе запись была бы оплачена дважды; повторите "
                        "позже");
    }
    if (*fate != Fate::Unknown) {
      // The chain holds it, whatever its broadcast was answered: its coins are spent.
      (void)settle_rotation_broadcast(db, tombstone, earlier, wallet::kSendSent);
      return RotationSend{RotationSend::AlreadySent{earlier}};
    }
    // With the inputs handed on, choose_spend confines the new payment to the same coins, so it
    // conflicts with the earlier one.
    earlier_attempt = EarlierAttempt{.txid = earlier, .inputs = (*journal)->inputs};
  }
  // The hooks capture by reference, which holds because they are used only during the call below.
  const PaymentJournalling journalling{
      [&](const messenger_onchain_pay::SignedTx& tx) -> std::optional<std::string> {
        if (auto noted = note_rotation_broadcast(db, tombstone, tx, base, network); !noted)
          return noted.error();
        return std::nullopt;
      },
      [&](const messenger_onchain_pay::SignedTx& tx, std::string_view state) {
        (void)settle_rotation_broadcast(db, tombstone, tx.txid, state);
      }};
  // The txid may be the earlier one, if the gateway turns out to know it when choose_spend asks;
  // that too is reported as Broadcast.
  auto txid = TRY(pay_and_broadcast_with(earlier_attempt, base, network, op_return_hex, journalling,
                                         db, transport, stop));
  return RotationSend{RotationSend::Broadcast{std::move(txid)}};
}

}  // namespace messenger_app::registration
