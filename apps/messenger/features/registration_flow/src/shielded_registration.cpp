/*
 * Pays for a shielded registration through a separate helper program that builds the transaction,
 * while this code feeds it, checks its reply and broadcasts the result. pay_and_broadcast_v3 fixes
 * the order: choose coins, ask the gateway for signing parameters, build, store the viewing key,
 * ask again, journal, send. The helper gets one JSON request, and its JSON reply is read into
 * ReplyFields and then checked into a ShieldBuilt. Coin choice and journal are shared with the
 * ordinary registration payment, so a retry of either kind sees the other's open attempt.
 */
#include "messenger_app/registration/shielded_registration.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/debug_text.h"
#include "base/encoding.h"
#include "base/secret.h"
#include "base/utf8.h"
#include "blake3/blake3.h"
#include "json/reader.h"
#include "json/writer.h"
#include "messenger_app/first_contact/payment_height.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/registration/registration_payment.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/wallet/held_coins.h"
#include "messenger_app/wallet/send_recheck.h"
#include "messenger_onchain_pay/client/pay_answers.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"
#include "process/piped_run.h"

namespace messenger_app::registration {

namespace {

namespace fs = std::filesystem;
using messenger_onchain_pay::client::PayServerInfo;

constexpr std::string_view kHelperName = "tavrin-shield-pay";
// Building and proving a shielded transaction takes seconds to minutes; a helper still running
// after this would hold the identity's worker, and all its messaging, for good.
constexpr std::chrono::minutes kHelperTimeLimit{15};
constexpr std::string_view kFallbackHelperPath =
    "crates/messenger-shielded-pay/target/debug/tavrin-shield-pay";

// Tells an unset variable, which gives an empty optional, from one set to nothing. The name is
// copied to a std::string because getenv needs a terminated string, and the value is copied so it
// does not depend on later changes to the environment.
std::optional<std::string> env_text(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// The variable, else the helper next to the running program, else the fixed relative path.
base::Result<fs::path, std::string> helper_path() {
  fs::path path;
  // A path named by the variable is final: if nothing is there, the call fails below and does not
  // try the other places.
  if (auto chosen = env_text(kShieldPayBinEnv)) {
    path = *chosen;
  } else {
    std::error_code ec;
    const fs::path own = fs::read_symlink("/proc/self/exe", ec);
    const fs::path beside = own.parent_path() / kHelperName;
    // The fallback also serves when the link to the running program cannot be read. It is
    // relative, so it depends on the current working directory.
    path = (!ec && fs::exists(beside, ec)) ? beside : fs::path(kFallbackHelperPath);
  }
  std::error_code ec;
  if (!fs::exists(path, ec)) return base::fail("shield helper not found at " + path.string());
  return path;
}

// With a pin set (valid UTF-8), the file's BLAKE3 must be it.
base::Result<void, std::string> check_helper_pin(const fs::path& path) {
  auto pin = env_text(kShieldPaySha256Env);
  if (!pin || !base::valid_utf8(*pin)) return base::ok();
  std::ifstream file(path, std::ios::binary);
  if (!file) return base::fail(std::string(std::strerror(errno)));
  const base::Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return base::fail(std::string(std::strerror(errno)));
  // The pin is trimmed and put in lower case first, so one written in capitals or ending in a
  // newline still matches the same digest.
  if (base::to_hex(blake3::hash(bytes)) != base::ascii_lower(base::trim(*pin)))
    return base::fail(
        std::string("shield helper hash mismatch (refusing to run an unpinned binary)"));
  return base::ok();
}

// A missing number is written as null, so the key is present in the request either way.
void optional_number(wire_json::Writer& w, const std::optional<uint32_t>& value) {
  if (value) {
    w.unsigned_integer(*value);
  } else {
    w.null();
  }
}

// The request, keys in ascending byte order, written compactly.
std::string request_json(const ShieldRequest& r, std::string_view network) {
  // Commas are written by hand, so a new member needs its own comma as well as its place in the
  // key order, and the last member must have none.
  wire_json::Writer w;
  w.begin_object();
  w.key("chain_height"), w.unsigned_integer(r.chain_height), w.comma();
  w.key("change_index"), w.unsigned_integer(r.change_index), w.comma();
  w.key("expiry_height"), w.unsigned_integer(r.expiry_height), w.comma();
  w.key("fee_rate"), w.unsigned_integer(r.fee_rate), w.comma();
  w.key("memo_hex"), w.string(base::to_hex(r.memo)), w.comma();
  w.key("network"), w.string(network), w.comma();
  w.key("sapling_sighash_activation_height"),
      optional_number(w, r.sapling_sighash_activation_height);
  w.comma();
  w.key("sapling_sighash_network_id"), optional_number(w, r.sapling_sighash_network_id), w.comma();
  w.key("sapling_sighash_network_id_activation_height");
  optional_number(w, r.sapling_sighash_network_id_activation_height);
  w.comma();
  // The finished text contains the seed in hex, so whoever receives it has to wipe it;
  // build_shield_via_helper_with_network_params does so.
  base::SecretBytes seed_hex(base::as_bytes(base::to_hex(r.seed)));
  w.key("seed_hex"), w.string(base::as_text(seed_hex.view())), w.comma();
  w.key("shield_amount"), w.unsigned_integer(r.shield_amount), w.comma();
  w.key("utxos"), w.begin_array();
  for (size_t i = 0; i < r.utxos.size(); ++i) {
    const auto& u = r.utxos[i];
    if (i > 0) w.comma();
    w.begin_object();
    w.key("amount"), w.unsigned_integer(u.value), w.comma();
    w.key("chain"), w.unsigned_integer(u.chain), w.comma();
    w.key("index"), w.unsigned_integer(u.index), w.comma();
    w.key("script_hex"), w.string(base::to_hex(u.script)), w.comma();
    w.key("txid"), w.string(u.txid), w.comma();
    w.key("vout"), w.unsigned_integer(u.vout);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// What the reply holds of each field read, of the right JSON type only.
struct ReplyFields {
  // An empty optional stands for a key that was missing or whose value had another type.
  // parse_shield_helper_response decides which of them it cannot do without.
  std::optional<std::vector<ShieldCipher>> output_ciphers;
  std::optional<uint32_t> activation_height;
  std::optional<uint32_t> network_id;
  std::optional<std::string> form;
  std::optional<std::string> raw_hex;
  std::optional<std::string> txid;
  std::optional<std::string> ivk32;
};

using ReadResult = base::Result<void, wire_json::JsonError>;

ReadResult read_text_if_string(wire_json::Reader& r, std::optional<std::string>& out) {
  // A value of another type is still consumed, because the reader must be past it before the next
  // member can be read; the field stays as it was.
  if (r.peek() != wire_json::Token::String) return r.skip_value();
  std::string text;
  TRY(r.read_string(text));
  out = std::move(text);
  return base::ok();
}

ReadResult read_u32_if_integer(wire_json::Reader& r, std::optional<uint32_t>& out) {
  if (r.peek() != wire_json::Token::Number) return r.skip_value();
  auto number = TRY(r.read_number());
  // The largest uint32_t, 4294967295, has ten digits, so a longer number cannot fit, and ten
  // digits cannot overflow the uint64_t sum. 4294967296 passes this test and is stopped by the
  // comparison below. Fractions, negatives and numbers too large leave the field empty without
  // failing the parse.
  if (!number.integral || number.negative || number.digits.size() > 10) return base::ok();
  uint64_t value = 0;
  for (char c : number.digits) value = value * 10 + uint64_t(c - '0');
  if (value <= UINT32_MAX) out = uint32_t(value);
  return base::ok();
}

ReadResult read_cipher(wire_json::Reader& r, std::vector<ShieldCipher>& out) {
  if (r.peek() != wire_json::Token::Object) return r.skip_value();
  std::optional<std::string> cmu, epk, enc;
  TRY(r.begin_object());
  std::string_view key;
  while (TRY(r.next_member(key))) {
    if (key == "cmu") {
      TRY(read_text_if_string(r, cmu));
    } else if (key == "epk") {
      TRY(read_text_if_string(r, epk));
    } else if (key == "enc") {
      TRY(read_text_if_string(r, enc));
    } else {
      TRY(r.skip_value());
    }
  }
  // An entry lacking any of the three texts is left out without an error, so the list can be
  // shorter than the array in the reply.
  if (cmu && epk && enc) out.push_back({*cmu, *epk, *enc});
  return base::ok();
}

ReadResult read_reply(wire_json::Reader& r, ReplyFields& f) {
  // Valid JSON that is not an object leaves the fields empty, so a reply of [] is reported as
  // having no output_ciphers and not as bad output.
  if (r.peek() != wire_json::Token::Object) {
    TRY(r.skip_value());
    return r.finish();
  }
  TRY(r.begin_object());
  std::string_view key;
  while (TRY(r.next_member(key))) {
    const std::string name(key);
    if (name == "output_ciphers") {
      if (r.peek() != wire_json::Token::Array) {
        TRY(r.skip_value());
        continue;
      }
      std::vector<ShieldCipher> ciphers;
      TRY(r.begin_array());
      while (TRY(r.next_element())) TRY(read_cipher(r, ciphers));
      // An empty array still sets the field, which keeps it apart from a missing one.
      f.output_ciphers = std::move(ciphers);
    } else if (name == "sapling_sighash_network_id_activation_height") {
      TRY(read_u32_if_integer(r, f.activation_height));
    } else if (name == "sapling_sighash_network_id") {
      TRY(read_u32_if_integer(r, f.network_id));
    } else if (name == "sapling_sighash_form") {
      TRY(read_text_if_string(r, f.form));
    } else if (name == "raw_hex") {
      TRY(read_text_if_string(r, f.raw_hex));
    } else if (name == "txid") {
      TRY(read_text_if_string(r, f.txid));
    } else if (name == "ivk32") {
      TRY(read_text_if_string(r, f.ivk32));
    } else {
      TRY(r.skip_value());
    }
  }
  return r.finish();
}

}  // namespace

// Trims and ignores case, so " MainNet " becomes "mainnet". A label outside the list gives an
// empty optional, which the builder treats as a refusal.
std::optional<std::string> canonical_network_label(std::string_view label) {
  const std::string word = base::ascii_lower(base::trim(label));
  for (std::string_view known : {"mainnet", "testnet", "regtest", "devnet"})
    if (word == known) return word;
  return std::nullopt;
}

// When several fields are missing, the order of the checks decides which one is named. ivk32 is
// the exception: its absence is let through here, and pay_and_broadcast_v3 checks the key's length
// before sending.
base::Result<ShieldBuilt, std::string> parse_shield_helper_response(base::ByteView out) {
  wire_json::Reader reader(base::as_text(out));
  ReplyFields f;
  if (!read_reply(reader, f)) return base::fail(std::string("bad helper output"));
  if (!f.output_ciphers) return base::fail(std::string("no output_ciphers"));
  if (!f.activation_height) {
    return base::fail(
        std::string("D-537: helper did not return its activation profile; update the helper"));
  }
  if (!f.network_id)
    return base::fail(
        std::string("D-537: helper did not return its network id; update the helper"));
  // An empty optional equals neither literal, so a missing form is refused here together with an
  // unknown one.
  if (f.form != "V0" && f.form != "V1") {
    return base::fail(
        std::string("D-537: helper did not return a recognized signing form; update the helper"));
  }
  if (!f.raw_hex) return base::fail(std::string("no raw_hex"));
  if (!f.txid) return base::fail(std::string("no txid"));
  return ShieldBuilt{.raw_hex = std::move(*f.raw_hex),
                     .txid = std::move(*f.txid),
                     .output_ciphers = std::move(*f.output_ciphers),
                     .ivk32 = f.ivk32.value_or(""),
                     .sapling_sighash_network_id_activation_height = *f.activation_height,
                     .sapling_sighash_network_id = *f.network_id,
                     .sapling_sighash_form = uint8_t(f.form == "V1" ? 1 : 0)};
}

// The helper is located, its pin checked and the network label settled before the request is
// written, so a refusal at those steps happens before the seed is put into text.
base::Result<ShieldBuilt, std::string> build_shield_via_helper_with_network_params(
    const ShieldRequest& request) {
  const fs::path helper = TRY(helper_path());
  TRY(check_helper_pin(helper));
  const auto network = canonical_network_label(request.network);
  if (!network) {
    return base::fail("unknown network label " + base::debug_quoted(request.network) +
                      ": refusing to build a shielded tx on a guessed network");
  }
  std::string body = request_json(request, *network);
  auto run = process::run_piped(helper.string(), body, kHelperTimeLimit);
  // The request holds the seed, so it is wiped as soon as the helper is done and before the
  // outcome is looked at; every return below is then covered.
  base::wipe(body.data(), body.size());
  if (!run) {
    switch (run.error().stage) {
      case process::PipedRunError::Stage::Spawn:
        return base::fail("spawn helper: " + run.error().text);
      case process::PipedRunError::Stage::Write:
        return base::fail("write helper stdin: " + run.error().text);
      case process::PipedRunError::Stage::Wait:
        // The 15 in this message is written out by hand and has to be changed together with
        // kHelperTimeLimit.
        return base::fail("helper wait: " + run.error().text +
                          (run.error().text == "timed out" ? " after 15 min" : ""));
    }
  }
  // Whatever the helper printed is not parsed if it was killed by a signal or left with a non-zero
  // code.
  if (run->status.signal != 0 || run->status.code != 0)
    return base::fail(std::string("shield helper failed"));
  return parse_shield_helper_response(base::as_bytes(run->out));
}

base::Result<std::string, std::string> pay_and_broadcast_v3(
    messenger_store::EncryptedDb& db, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::string_view network,
    std::string_view memo_hex, std::stop_token stop, const ConfirmationChain& chain) {
  TRY(assert_payment_signing_allowed(db));
  const auto memo = unhex(memo_hex);
  if (!memo) return base::fail(std::string("bad memo hex"));
  // The request below views the memo as a span of exactly 512 bytes, and a shorter memo would be
  // read past its end.
  if (memo->size() != 512) return base::fail(std::string("memo must be 512 bytes"));
  CollectedUtxos collected = TRY(collect_payment_utxos(db, base, transport, network, stop));
  const std::optional<EarlierAttempt> earlier = TRY(open_registration_payment(db));
  const PaymentJournalling journal = registration_journalling(db, base, network);
  // The helper picks among the coins it is offered: an earlier attempt is paid over only with
  // what is left of its own.
  const SpendChoice choice = TRY(choose_spend(db, collected, earlier, journal, stop));
  // The gateway already knows the earlier payment, so its txid is the answer and the helper is not
  // run.
  if (choice.paid) return *choice.paid;
  const size_t held_back = choice.held_back;

  // This first answer supplies the signing parameters for the build and is kept, to be compared
  // with a second one before the broadcast.
  auto first = collected.client.server_info(stop);
  if (!first) {
    return base::fail(
        "cannot ask the gateway which signing digest the chain expects (" +
        messenger_onchain_pay::client::debug(first.error()) +
        "); refusing to guess — a shielded registration signed with the wrong digest is either "
        "rejected by the node or strippable before it");
  }
  // The helper is given a height that has passed verified_payment_height, not the bare figure from
  // the server's answer.
  const uint32_t height = TRY(
      first_contact::verified_payment_height(base, network, db, transport, *first, stop, chain));

  // The request borrows the seed from collected, which has to stay alive until the helper returns.
  // Its fields must be named in the order in which ShieldRequest declares them.
  auto shielded = build_shield_via_helper_with_network_params(ShieldRequest{
      .seed = collected.seed.view(),
      .network = network,
      .memo = std::span<const uint8_t, 512>(memo->data(), 512),
      .shield_amount = 1000,
      .fee_rate = 2,
      .change_index = 0,
      .expiry_height = 0,
      .chain_height = height,
      .sapling_sighash_activation_height = first->sapling_sighash_activation_height,
      .utxos = collected.utxos,
      .sapling_sighash_network_id_activation_height =
          first->sapling_sighash_network_id_activation_height,
      .sapling_sighash_network_id = first->sapling_sighash_network_id,
  });
  // Coins held by open payments were not offered to the helper, so their count is added in case
  // that is why the build failed.
  if (!shielded)
    return base::fail(shielded.error() + messenger_app::wallet::held_back_words(held_back));
  const ShieldBuilt built = std::move(shielded).value();
  // Kept before the broadcast: a broadcast whose answer is lost may still be mined, and only
  // this key finds its output, so a payment whose key is not stored is not sent at all.
  const auto ivk = unhex(built.ivk32);
  if (!ivk || ivk->size() != 32) {
    return base::fail(std::string(
        "the shield helper gave no 32-byte incoming viewing key (ivk32); nothing was sent"));
  }
  if (auto stored = messenger_store::put_blob(db, kV3IvkKey, *ivk); !stored) {
    return base::fail("cannot store the incoming viewing key (" +
                      messenger_store::display(stored.error()) + "); nothing was sent");
  }

  // The build may have taken minutes, in which the chain's signing rules can change, so the
  // gateway is asked again.
  auto second = collected.client.server_info(stop);
  if (!second) {
    return base::fail("D-537: cannot refresh signing parameters: " +
                      messenger_onchain_pay::client::debug(second.error()));
  }
  // The height itself is not needed here, but the second answer must pass the same verification as
  // the first before it is relied on.
  TRY(first_contact::verified_payment_height(base, network, db, transport, *second, stop, chain));
  // The form is compared with both answers and with the activation height and network id the
  // helper reports; the last argument is true for V1 and false for V0. A mismatch ends the call
  // before anything is journalled or sent.
  TRY(PayServerInfo::require_d537_broadcast_form(
      *first, *second, built.sapling_sighash_network_id_activation_height,
      built.sapling_sighash_network_id, built.sapling_sighash_form == 1));

  // The builder does not say which of the coins offered to it the transaction spends: the
  // journal holds them all while it may be on its way.
  messenger_onchain_pay::SignedTx tx{.raw_hex = built.raw_hex, .txid = built.txid};
  // If three coins were offered and the transaction spends one, all three are journalled as spent
  // by it, and a retry may then choose among those three.
  for (const auto& utxo : collected.utxos) tx.spent.push_back({utxo.txid, utxo.vout});
  // Last exit before the network: a payment that cannot be journalled is not sent, since a retry
  // would not know of it.
  if (auto unrecorded = journal.record(tx)) return base::fail(not_recorded_refusal(*unrecorded));
  auto sent = collected.client.broadcast(built.raw_hex, stop);
  // Runs for a failed broadcast as well as an accepted one, so it comes before the error return.
  journal.settle(tx, messenger_app::wallet::state_after_broadcast(sent));
  if (!sent) return base::fail(messenger_onchain_pay::client::debug(sent.error()));
  return std::move(sent).value();
}

}  // namespace messenger_app::registration
