/*
 * Confirms a shielded registration by proving that its transaction is in a block, decrypting the
 * outputs with the stored viewing key and checking that the record found is the one this profile
 * prepared. confirm_layer_v3_typed checks local conditions first, then obtains the inclusion
 * proof, runs scan_outputs and compares the record. The proven headers and the confirmed row are
 * stored only once all of that has passed.
 */
#include "messenger_app/registration/shielded_confirmation.h"

#include <algorithm>

#include "messenger_app/first_contact/proven_header_store.h"
#include "messenger_app/registration/layer_preparation.h"
#include "messenger_app/registration/shielded_registration.h"
#include "messenger_registration/record.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {

namespace {

namespace reg = messenger_registration;
using reg::record::OnchainRecord;

constexpr std::string_view kNoShieldedRecord =
    "no shielded output decrypted to our registration record";

// An empty optional means that the list ended, or the scan limit was reached, without a record. An
// output that could not be fetched is an error instead, because the record might be in it or in a
// later one.
base::Result<std::optional<OnchainRecord>, std::string> scan_outputs(
    const messenger_gateway_client::GatewayClient& client, std::string_view txid,
    const std::array<uint8_t, 32>& ivk, const MemoDecryptor& decrypt, std::stop_token stop) {
  for (uint32_t index = 0; index < kShieldedOutputsScanned; ++index) {
    auto output = client.full_output(txid, index, stop);
    if (!output) {
      // Indexes start at 0, so the index is also the number of outputs already read: a failure at
      // index 3 means 0, 1 and 2 held no record.
      const std::string n = std::to_string(index);
      return base::fail("shielded output " + n +
                        ": the gateway gave neither the output nor the end of the list (" +
                        messenger_gateway_client::display(output.error()) + "); outputs before it: " +
                        n +
                        ", none decrypted to our registration record. This is not 'not found': "
                        "only a 404 with reason output_index_out_of_range ends the list — retry");
    }
    if (!*output) return std::optional<OnchainRecord>();
    const auto& found = **output;
    auto memo = decrypt(ivk, found.cmu, found.ephemeral_key, found.enc_ciphertext);
    // An output that does not decrypt with our key is no failure, and neither is a memo that
    // decodes to no record; the scan moves on to the next output.
    if (!memo) continue;
    if (auto record = reg::record::decode_from_memo(*memo)) return record;
  }
  return std::optional<OnchainRecord>();
}

}  // namespace

base::Result<uint64_t, ConfirmLayerError> confirm_layer_v3_typed(
    messenger_store::EncryptedDb& db, std::string_view base, std::string_view txid,
    const messenger_relay_client::TransportConfig& transport, const MemoDecryptor& decrypt,
    std::stop_token stop, const ConfirmationChain& chain) {
  // The conditions that can be checked in the profile come first, so a missing key or decryptor is
  // reported without asking the gateway for a proof.
  auto expected = expected_commitment(db, true);
  if (!expected) return base::fail(ConfirmLayerError(expected.error()));
  auto ivk_blob = messenger_store::read_blob(db, kV3IvkKey);
  if (!ivk_blob) return base::fail(ConfirmLayerError(messenger_store::debug(ivk_blob.error())));
  if (!*ivk_blob) {
    return base::fail(ConfirmLayerError(std::string(
        "no V3 viewing key — broadcast the shielded registration from this profile first")));
  }
  // The copy below writes into a 32-byte array without a check of its own, so any other length
  // must be stopped here.
  if ((*ivk_blob)->size() != 32)
    return base::fail(ConfirmLayerError(std::string("stored V3 ivk is not 32 bytes")));
  if (!decrypt) {
    return base::fail(ConfirmLayerError(
        std::string("this build cannot decrypt shielded memos; the shielded registration stays "
                    "unconfirmed here")));
  }
  std::array<uint8_t, 32> ivk{};
  std::ranges::copy(**ivk_blob, ivk.begin());

  auto bound = TRY(confirmation_chain_client(db, base, transport, chain));
  // The height returned to the caller is the one that comes with the inclusion proof, not a
  // separate answer.
  auto [inclusion, height] = TRY(bound.client.verify_inclusion_proving(txid, *bound.headers, stop));
  auto scanned = scan_outputs(bound.client, txid, ivk, decrypt, stop);
  if (!scanned) return base::fail(ConfirmLayerError(scanned.error()));
  if (!*scanned) return base::fail(ConfirmLayerError(std::string(kNoShieldedRecord)));
  const OnchainRecord& record = **scanned;

  const auto commitment = searchable_commitment(record);
  // The scan stops at the first memo that decodes as a record, which need not be the prepared one;
  // only the commitment ties it to this profile.
  if (!std::ranges::equal(commitment, *expected)) {
    return base::fail(
        ConfirmLayerError(std::string("shielded record does not match the registration we prepared")));
  }
  if (!std::holds_alternative<OnchainRecord::Private>(record.value)) {
    return base::fail(
        ConfirmLayerError(std::string("shielded record is a different layer than expected")));
  }
  // Headers come before the row, and a failure to keep them ends the call, so this function writes
  // no confirmed row for a proof whose headers were not stored.
  if (auto kept = first_contact::keep_proven_headers_required(db, *bound.headers); !kept)
    return base::fail(ConfirmLayerError(kept.error()));
  if (auto row = register_confirmed_row(db, true, txid, inclusion, height, "invalid chain proof");
      !row) {
    return base::fail(ConfirmLayerError(row.error()));
  }
  return height;
}

base::Result<uint64_t, ConfirmRefusal> confirm_layer_v3_attempt(
    messenger_store::EncryptedDb& db, std::string_view base, std::string_view txid,
    const messenger_relay_client::TransportConfig& transport, const MemoDecryptor& decrypt,
    std::stop_token stop, const ConfirmationChain& chain) {
  auto height = confirm_layer_v3_typed(db, base, txid, transport, decrypt, stop, chain);
  // Maps the typed error to a ConfirmRefusal; the height passes through unchanged.
  if (!height) return base::fail(ConfirmRefusal::of(height.error()));
  return *height;
}

}  // namespace messenger_app::registration
