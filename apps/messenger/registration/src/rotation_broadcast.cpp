/*
 * Keeps one journal entry for each kind of rotation record, tombstone or not, naming the
 * transaction signed to pay for it and the inputs that transaction spends. A send consults that
 * entry first: if there is one, the chain is asked about its txid, and only the answer Unknown
 * lets a new payment be built, with the journalled inputs handed on to it. The payment code calls
 * back with the signed transaction, which is then written as the entry that the next send will
 * find.
 */
#include "messenger_app/registration/rotation_broadcast.h"

#include "base/utf8.h"
#include "json/reader.h"
#include "json/writer.h"
#include "messenger_app/first_contact/proven_header_store.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {

namespace {

using messenger_gateway_client::GatewayError;

// The two kinds have separate keys, so journalling a tombstone's transaction leaves the other
// kind's entry in place.
std::string_view journal_key(bool tombstone) {
  return tombstone ? kRotationTombTxKey : kRotationRegTxKey;
}

// {"txid":…,"inputs":[[txid,index],…]}
std::string journal_json(const messenger_onchain_pay::SignedTx& tx) {
  wire_json::Writer w;
  w.begin_object();
  w.key("txid");
  w.string(tx.txid);
  w.comma();
  w.key("inputs");
  w.begin_array();
  // Each input is a pair, so spending outputs 0 and 2 of one transaction gives two pairs with the
  // same txid and the indexes 0 and 2.
  for (size_t i = 0; i < tx.spent.size(); ++i) {
    if (i) w.comma();
    w.begin_array();
    w.string(tx.spent[i].txid);
    w.comma();
    w.unsigned_integer(tx.spent[i].vout);
    w.end_array();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Reads back what journal_json writes. Unknown members are skipped and a missing inputs member
// leaves the list empty, but a missing txid is an error, since there would be nothing to ask the
// chain about.
base::Result<RotationBroadcast, wire_json::JsonError> read_journal(std::string_view text) {
  wire_json::Reader r(text);
  RotationBroadcast entry;
  bool has_txid = false;
  TRY(r.begin_object());
  std::string_view key;
  while (TRY(r.next_member(key))) {
    if (key == "txid") {
      TRY(r.read_string(entry.txid));
      has_txid = true;
    } else if (key == "inputs") {
      TRY(r.begin_array());
      while (TRY(r.next_element())) {
        PriorInput input;
        // An input must have exactly two elements, a txid and an index that fits 32 bits. A third
        // element fails the whole read instead of being dropped.
        TRY(r.begin_array());
        if (!TRY(r.next_element())) return base::fail(r.unexpected("an input's txid"));
        TRY(r.read_string(input.txid));
        if (!TRY(r.next_element())) return base::fail(r.unexpected("an input's index"));
        input.vout = uint32_t(TRY(r.read_unsigned(UINT32_MAX, "u32")));
        if (TRY(r.next_element())) return base::fail(r.unexpected("the end of an input"));
        entry.inputs.push_back(std::move(input));
      }
    } else {
      TRY(r.skip_value());
    }
  }
  TRY(r.finish());
  if (!has_txid) return base::fail(r.unexpected("a txid"));
  return entry;
}

// Cuts a txid to its first 12 bytes for messages. A text of 12 bytes or fewer comes back whole,
// and so does one whose byte at index 12 is a UTF-8 continuation byte (10xxxxxx), because the cut
// would split a character.
std::string short_id(std::string_view txid) {
  if (txid.size() <= 12 || (uint8_t(txid[12]) & 0xC0) == 0x80) return std::string(txid);
  return std::string(txid.substr(0, 12));
}

// Confirmed and InMempool both stop a new payment; Unknown is the one value that permits it.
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
    // Reached only when the inclusion proof holds, so headers from a failed attempt are not handed
    // to the store here.
    first_contact::keep_proven_headers(db, *bound->headers);
    return Fate::Confirmed;
  }
  // These two errors are answers about the transaction, so they become a Fate. Other errors leave
  // the question open and go back as text, which keeps the caller from taking them for Unknown and
  // paying again.
  if (proven.error().kind() == GatewayError::Kind::NotInBlock) return Fate::InMempool;
  if (proven.error().kind() == GatewayError::Kind::NotConfirmed) return Fate::Unknown;
  return base::fail(messenger_gateway_client::debug(proven.error()));
}

}  // namespace

// A failed read and an absent entry both come back as nullopt. A caller that must tell them apart,
// as send_rotation_record must, has to read the blob itself first.
std::optional<RotationBroadcast> rotation_broadcast(messenger_store::EncryptedDb& db,
                                                    bool tombstone) {
  auto stored = messenger_store::read_blob(db, journal_key(tombstone));
  if (!stored || !*stored || (*stored)->empty()) return std::nullopt;
  auto entry = read_journal(base::as_text(**stored));
  if (!entry || entry->txid.empty()) return std::nullopt;
  return std::move(entry).value();
}

base::Result<void, std::string> note_rotation_broadcast(messenger_store::EncryptedDb& db,
                                                        bool tombstone,
                                                        const messenger_onchain_pay::SignedTx& tx) {
  if (auto written = messenger_store::put_blob(db, journal_key(tombstone),
                                               base::as_bytes(journal_json(tx)));
      !written) {
    return base::fail(messenger_store::debug(written.error()));
  }
  return base::ok();
}

base::Result<RotationSend, std::string> send_rotation_record(
    messenger_store::EncryptedDb& db, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::string_view network,
    std::string_view op_return_hex, bool tombstone, std::stop_token stop,
    const ConfirmationChain& chain) {
  // A journal that cannot be read may name a transaction already sent: paying now could pay
  // the record twice, so nothing is built until it reads again.
  if (auto readable = messenger_store::read_blob(db, journal_key(tombstone)); !readable) {
    return base::fail("журнал разосланной транзакции не прочитан (" +
                      messenger_store::debug(readable.error()) +
                      ") — новая не строится, иначе запись была бы оплачена дважды; повторите "
                      "позже");
  }
  // Stays nullopt when nothing is journalled, which differs from the empty list that an entry
  // without inputs gives.
  std::optional<std::vector<PriorInput>> prior;
  if (auto journal = rotation_broadcast(db, tombstone)) {
    auto fate = tx_fate(db, base, transport, journal->txid, stop, chain);
    if (!fate) {
      return base::fail("судьба уже разосланной транзакции " + short_id(journal->txid) +
                        "… не установлена (" + fate.error() +
                        ") — новая не строится, иначе запись была бы оплачена дважды; повторите "
                        "позже");
    }
    if (*fate != Fate::Unknown) return RotationSend{RotationSend::AlreadySent{journal->txid}};
    prior = std::move(journal->inputs);
  }
  // Returns the error text when the journal write fails and nullopt when the transaction is
  // recorded. It captures locals by reference, so it must not be kept beyond this call.
  auto hook = [&](const messenger_onchain_pay::SignedTx& tx) -> std::optional<std::string> {
    if (auto noted = note_rotation_broadcast(db, tombstone, tx); !noted) return noted.error();
    return std::nullopt;
  };
  auto txid = TRY(pay_and_broadcast_with(prior, base, network, op_return_hex, hook, db,
                                         transport, stop));
  return RotationSend{RotationSend::Broadcast{std::move(txid)}};
}

}  // namespace messenger_app::registration
