/*
 * Pays for an on-chain record with the profile's own coins and keeps a journal, so that a payment
 * whose fate is unclear is not simply made again. pay_and_broadcast_with is the spine: it checks
 * that signing is allowed, collects coins, lets choose_spend narrow them by an earlier attempt,
 * then hands a build and a send callback to the version fallback. PaymentJournalling carries the
 * hooks around a broadcast: record runs before it, settle after it. open_registration_payment
 * reads the same journal back to find the attempt a retry must reckon with. The live price query
 * at the end stands apart from this path.
 */
#include "messenger_app/registration/registration_payment.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/clock.h"
#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/registration/account_room.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/wallet/held_coins.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_app/wallet/send_recheck.h"
#include "messenger_onchain_pay/truc/version_policy.h"
#include "messenger_registration/price.h"
#include "messenger_registration/registration.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {

namespace {

using messenger_onchain_pay::SignedTx;
using messenger_onchain_pay::Utxo;
using messenger_onchain_pay::client::ClientError;
using messenger_registration::kAtomsPerCoin;

// Ends in an open parenthesis; not_recorded_refusal puts the failure text after it and closes it.
constexpr std::string_view kNotRecorded =
    "транзакция не разослана: её не удалось записать в профиль до рассылки (";

// Letter case in the txid is ignored, but the vout must match too: another output of the same
// transaction is a different coin.
bool same_output(const Utxo& utxo, const PriorInput& prior) {
  return utxo.vout == prior.vout && base::ascii_lower(utxo.txid) == base::ascii_lower(prior.txid);
}

// Whether the gateway's history of the account names `txid`, waiting or mined; the client
// error's debug form when the gateway cannot tell.
base::Result<bool, std::string> gateway_knows(const CollectedUtxos& collected,
                                              std::string_view txid, std::stop_token stop) {
  // The gateway is asked for the history of every watched script, not for the one txid, so false
  // means only that this view of the account does not contain it.
  std::vector<std::string> scripts;
  for (const auto& address : TRY(watched_addresses(collected.seed.view(), collected.network)))
    scripts.push_back(hex(address.script));
  const wallet::GatewayView view =
      TRY(wallet::read_gateway_view(collected.client, scripts, std::move(stop)));
  return view.known_txids.contains(messenger_onchain_pay::client::norm_hex(txid));
}

std::string coins_text(uint64_t atoms) {
  // The amount goes through double and is rounded to three decimals, which is enough for a message
  // but not for arithmetic. 64 bytes hold the text of any uint64_t amount.
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", double(atoms) / double(kAtomsPerCoin));
  return text;
}

}  // namespace

// Both payment paths call this before they collect coins or the seed. Either condition is enough
// to refuse; a watch-only flag that is absent or holds anything but "1" does not count as set.
base::Result<void, std::string> assert_payment_signing_allowed(messenger_store::EncryptedDb& db) {
  const bool watch_only = blob_str(db, kWatchOnlyKey) == std::optional<std::string>("1");
  if (in_enforced_room(db) || watch_only) return base::fail(std::string(kSigningRefused));
  return base::ok();
}

// Keeps just the coins the prior attempt also spent. With A, B and C collected and a prior that
// spent B and D, only B is left; a transaction spending B conflicts with the prior one, so at most
// one of them can be mined. Without a prior, or with one that lists no inputs, the coins come back
// unchanged.
std::vector<Utxo> spend_set_after_unknown_prior(
    std::vector<Utxo> collected, const std::optional<std::vector<PriorInput>>& prior) {
  if (!prior || prior->empty()) return collected;
  // Another coin beside them would let both transactions be mined: the registration paid twice.
  std::erase_if(collected, [&](const Utxo& u) {
    return std::ranges::none_of(*prior, [&](const PriorInput& p) { return same_output(u, p); });
  });
  return collected;
}

// Without an earlier attempt, or with one that lists no inputs, only coins held by open payments
// are dropped. An earlier attempt the gateway knows comes back in paid, and the caller must then
// return it and sign nothing. One it does not know narrows collected.utxos in place to that
// attempt's own inputs. An error means nothing may be signed.
base::Result<SpendChoice, std::string> choose_spend(messenger_store::EncryptedDb& db,
                                                    CollectedUtxos& collected,
                                                    const std::optional<EarlierAttempt>& earlier,
                                                    const PaymentJournalling& journal,
                                                    std::stop_token stop) {
  SpendChoice choice;
  if (!earlier || earlier->inputs.empty()) {
    choice.held_back = TRY(wallet::drop_coins_of_open_payments(db, collected.utxos));
    return choice;
  }
  // Asked whatever its inputs look like: one waiting in a mempool may still show them unspent.
  auto known = gateway_knows(collected, earlier->txid, stop);
  if (!known) {
    return base::fail("прежний платёж регистрации (транзакция " + earlier->txid +
                      ") мог уйти в сеть, а шлюз не сказал, знает ли он его (" + known.error() +
                      ") — новый платёж не подписан; повторите, когда шлюз ответит");
  }
  if (*known) {
    // Only the txid is filled in, because the settle hooks of both the registration and the
    // rotation journal look the entry up by it alone.
    journal.settle(SignedTx{.txid = earlier->txid}, wallet::kSendSent);
    choice.paid = earlier->txid;
    return choice;
  }
  // The earlier txid goes along because the coins it holds are the very ones the next line keeps.
  // held_back is taken from this step only; coins removed by the narrowing below are not counted
  // in it.
  choice.held_back = TRY(wallet::drop_coins_of_open_payments(db, collected.utxos, earlier->txid));
  collected.utxos = spend_set_after_unknown_prior(std::move(collected.utxos), earlier->inputs);
  // If the earlier attempt spent coin A, A is gone from the account and only B is left, the set is
  // empty here and the payment is refused: a transaction spending B would not conflict with the
  // earlier one.
  if (collected.utxos.empty()) {
    return base::fail("прежний платёж регистрации (транзакция " + earlier->txid +
                      ") шлюзу не известен, а ни одного его входа не осталось: платёж другими "
                      "монетами мог бы оплатить регистрацию дважды — новый платёж не подписан");
  }
  return choice;
}

// The words do more than inform the user: pay_and_broadcast_with passes them to the version
// fallback as the refusal to read. That is why the text of a Rejected error goes through unchanged
// while the other kinds get a fixed phrase.
std::string broadcast_refusal_words(const ClientError& error) {
  switch (error.kind()) {
    case ClientError::Kind::ProxyRequired:
      return "требуется прокси, которого нет";
    case ClientError::Kind::Unavailable:
      return "шлюз недоступен";
    case ClientError::Kind::Status:
      return "шлюз ответил HTTP " + std::to_string(error.status_code());
    case ClientError::Kind::Malformed:
      return "ответ шлюза не разобран";
    case ClientError::Kind::Rejected:
      return error.text();
    case ClientError::Kind::PackageNotAVerdict:
      return "ответ на пакетную подачу не является вердиктом узла";
    case ClientError::Kind::InsecureTransport:
      return "небезопасный транспорт отвергнут";
    case ClientError::Kind::ChainMismatch:
      return "шлюз отвечает за другую цепь";
    case ClientError::Kind::SpkiPinMissing:
      return "у сетевого платёжного шлюза нет пина SPKI — без пина он не спрашивается";
  }
  // Reached only by a kind that has no case above. The switch has no default label, so a compiler
  // can warn when a new kind is added without its words.
  return "шлюз недоступен";
}

// A failed read, a missing blob and a blob that does not parse as a list of strings all give an
// empty journal, so the next note starts a new list.
std::vector<std::string> truc_journal(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::read_blob(db, kTrucJournalKey);
  if (!stored || !*stored) return {};
  auto notes = wire_json::from_json<std::vector<std::string>>(base::ByteView(**stored));
  if (!notes) return {};
  return std::move(notes).value();
}

// Appends the notes and cuts from the front, so the newest kTrucJournalLimit entries stay: were
// the limit 5, three stored notes and four new ones would make seven, and the oldest two would go.
// The result of the write is dropped on purpose, since the payment has already been accepted by
// the time this is called.
void note_truc_journal(messenger_store::EncryptedDb& db, std::span<const std::string> notes) {
  if (notes.empty()) return;
  std::vector<std::string> journal = truc_journal(db);
  journal.insert(journal.end(), notes.begin(), notes.end());
  if (journal.size() > kTrucJournalLimit)
    journal.erase(journal.begin(), journal.end() - ptrdiff_t(kTrucJournalLimit));
  (void)messenger_store::put_blob(db, kTrucJournalKey, base::as_bytes(wire_json::to_json(journal)));
}

// Returns the txid of an earlier payment when choose_spend finds one the gateway knows, otherwise
// the gateway's answer to the new broadcast. The journal hooks come from the caller, so
// registrations and rotations share this path but keep separate journals.
base::Result<std::string, std::string> pay_and_broadcast_with(
    const std::optional<EarlierAttempt>& earlier, std::string_view base, std::string_view network,
    std::string_view op_return_hex, const PaymentJournalling& journal,
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop) {
  TRY(assert_payment_signing_allowed(db));
  const auto script = unhex(op_return_hex);
  // Malformed hex is turned away before any coins are collected from the gateway or a seed is
  // held.
  if (!script) return base::fail(std::string("bad op_return hex"));
  CollectedUtxos collected = TRY(collect_payment_utxos(db, base, transport, network, stop));
  const SpendChoice choice = TRY(choose_spend(db, collected, earlier, journal, stop));
  if (choice.paid) return *choice.paid;

  namespace truc = messenger_onchain_pay::truc;
  // Runs for a version the fallback chooses to try; kTrucVersion sets the last argument to true,
  // any other version to false. Both callbacks capture locals by reference and so must not outlive
  // this call.
  auto build = [&](uint32_t version) -> base::Result<SignedTx, std::string> {
    auto built = messenger_onchain_pay::build_registration_tx_with_version(
        collected.seed.view(), collected.network, collected.utxos, *script, 1, 0,
        version == truc::kTrucVersion);
    // The count of held-back coins is added to the error because a build can fail for want of
    // coins that an open payment is holding.
    if (!built)
      return base::fail(messenger_onchain_pay::display(built.error()) +
                        wallet::held_back_words(choice.held_back));
    return std::move(built).value();
  };
  // Every failure of a broadcast is a refusal in the gateway's words, which the version rule
  // reads; a transaction that could not be recorded first is refused without being sent.
  auto send = [&](const SignedTx& tx) -> truc::SendAttempt {
    if (auto unrecorded = journal.record(tx))
      return truc::send_attempt::Refused{not_recorded_refusal(*unrecorded)};
    auto answer = collected.client.broadcast(tx.raw_hex, stop);
    // Settles accepted and failed broadcasts alike, and must come before the next line moves the
    // answer's value out.
    journal.settle(tx, wallet::state_after_broadcast(answer));
    if (answer) return truc::send_attempt::Accepted{std::move(answer).value()};
    return truc::send_attempt::Refused{broadcast_refusal_words(answer.error())};
  };
  auto sent = truc::send_record_with_fallback_async(truc::kTrucVersion, build, send);
  if (!sent) return base::fail(truc::display(sent.error()));
  // Reached only after a version was accepted; the notes of a wholly failed attempt are not
  // stored.
  note_truc_journal(db, sent->notes);
  return std::move(sent->answer);
}

// An unreadable journal ends the call here, before coins are collected, because an open payment
// could otherwise go unnoticed.
base::Result<std::string, std::string> pay_and_broadcast(
    std::string_view base, std::string_view network, std::string_view op_return_hex,
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop) {
  return pay_and_broadcast_with(TRY(open_registration_payment(db)), base, network, op_return_hex,
                                registration_journalling(db, base, network), db, transport, stop);
}

// An empty optional means the journal was read and holds no open payment. A journal that cannot be
// read is an error instead, so a caller cannot mistake it for freedom to pay.
base::Result<std::optional<EarlierAttempt>, std::string> open_registration_payment(
    messenger_store::EncryptedDb& db) {
  std::optional<wallet::SendRecord> newest;
  // The open record with the latest signed_at wins, and >= lets the one listed later win a tie:
  // with stamps 100, 200 and 200 the third is taken.
  for (auto& record : TRY(wallet::journalled_sends(db, wallet::kRegistrationPaymentPrefix)))
    if (wallet::is_open(record) && (!newest || record.signed_at >= newest->signed_at))
      newest = std::move(record);
  if (!newest) return std::optional<EarlierAttempt>();
  EarlierAttempt earlier{.txid = newest->txid};
  for (const auto& coin : newest->spent) {
    // A coin key reads as txid, colon, vout: "ab12:3" gives txid "ab12" and vout 3. The number
    // must run to the end of the key, so "ab12:3x" is refused. One bad key fails the whole lookup,
    // since a shortened input list would mislead the narrowing in choose_spend.
    const size_t colon = coin.rfind(':');
    uint32_t vout = 0;
    const char* end = coin.data() + coin.size();
    if (colon == std::string::npos ||
        std::from_chars(coin.data() + colon + 1, end, vout).ptr != end)
      return base::fail("a registration payment's journal names a coin that does not read: " +
                        coin);
    earlier.inputs.push_back({coin.substr(0, colon), vout});
  }
  return std::optional<EarlierAttempt>(std::move(earlier));
}

// The gateway and network names are copied into the record hook because the views passed in may
// end before the hook runs. The database is held by reference and must outlive both hooks. The
// settle hook drops its result, as the broadcast it reports has already happened.
PaymentJournalling registration_journalling(messenger_store::EncryptedDb& db, std::string_view base,
                                            std::string_view network) {
  return {
      [&db, gateway = std::string(base),
       network = std::string(network)](const SignedTx& tx) -> std::optional<std::string> {
        wallet::SendRecord record{.txid = tx.txid,
                                  .raw_tx = tx.raw_hex,
                                  .fee_sat = tx.fee,
                                  .network = network,
                                  .gateway = gateway,
                                  .spent = wallet::coin_keys(tx),
                                  .signed_at = base::unix_seconds()};
        auto recorded = wallet::record_signed_send(db, record, wallet::kRegistrationPaymentPrefix);
        // The hook's meaning is the reverse of a Result: a returned string is the failure, and it
        // keeps the transaction from being sent.
        if (!recorded) return recorded.error();
        return std::nullopt;
      },
      [&db](const SignedTx& tx, std::string_view state) {
        (void)wallet::settle_send(db, tx.txid, state, {}, {}, wallet::kRegistrationPaymentPrefix);
      }};
}

std::string not_recorded_refusal(std::string_view failure) {
  return std::string(kNotRecorded) + std::string(failure) + ")";
}

// An empty optional means there is no live price to use: no client, no answer, inactive
// parameters, the plain layer or a fee of zero. The one error is a fee that
// effective_reg_price_atoms refuses, so a caller can tell an overpriced gateway from a silent one.
base::Result<std::optional<uint64_t>, std::string> live_reg_price_atoms(
    std::string_view base, const messenger_relay_client::TransportConfig& transport,
    bool private_layer, bool shielded, std::stop_token stop) {
  auto client = first_contact::gateway_client(base, transport);
  if (!client) return std::optional<uint64_t>();
  auto params = client->network_params(stop);
  if (!params || !params->active) return std::optional<uint64_t>();
  if (!shielded && !private_layer) return std::optional<uint64_t>();
  // Shielded takes precedence when both flags are set: it gives kind 2 with min_fee_ghost_sat,
  // while the private layer alone gives kind 1 with min_fee_find_sat.
  const size_t kind = shielded ? 2 : 1;
  const uint64_t fee = shielded ? params->min_fee_ghost_sat : params->min_fee_find_sat;
  if (fee == 0) return std::optional<uint64_t>();
  auto price = messenger_registration::price::effective_reg_price_atoms(kind, fee, 0);
  if (!price) {
    // The fee is shown to three decimals, but the cap is cut to whole coins by integer division.
    return base::fail("шлюз сообщил цену " + coins_text(fee) + " TAV выше клиентского потолка " +
                      std::to_string(price.error().cap_atoms / kAtomsPerCoin) +
                      " TAV — отказ (проверьте шлюз)");
  }
  return std::optional<uint64_t>(*price);
}

}  // namespace messenger_app::registration
