#include "app_lib/network/token_acquisition.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <vector>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "core_crypto/random.h"
#include "messenger_app/face/session.h"
#include "messenger_registration/token_issue.h"
#include "messenger_relay_protocol/tokens.h"
#include "messenger_tokens/client.h"

namespace app_lib {

namespace {

constexpr size_t kTokenMessageBytes = 32;

// The layer that proves the identity: the open one for "open", the private one for "private"
// and "max"; nothing for any other kind, an absent one or one that cannot be read.
std::optional<bool> private_layer_of(messenger_app::face::Profiles& profiles,
                                     messenger_app::face::Profile& db) {
  auto stored = profiles.account_kind(db);
  if (!stored) return std::nullopt;
  const std::string& kind = *stored;
  if (kind == "open") return false;
  if (kind == "private" || kind == "max") return true;
  return std::nullopt;
}

int64_t unix_now() { return std::max<int64_t>(int64_t(std::time(nullptr)), 0); }

// What the requests need, read under the lock.
struct IssueInputs {
  std::filesystem::path profile_dir;  // whose pool the batch is for
  RelayTarget relay;
  messenger_app::face::ProofInputs proof;
};

base::Result<IssueInputs, std::string> read_inputs(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  RelayTarget relay = backend->relay_target();
  auto private_layer = private_layer_of(backend->face().profiles(), *backend->db);
  if (!private_layer) return base::fail(std::string(kTokensNeedRegistration));
  auto proof =
      TRY(worded(backend->face().rotation().issue_proof_inputs(*backend->db, *private_layer)));
  return IssueInputs{backend->profile_dir, std::move(relay), std::move(proof)};
}

// One token: a fresh message blinded under the issuer's key, signed for by the identity,
// signed blindly by the relay, then unblinded and checked.
base::Result<messenger_app::face::TokenTriple, std::string> issue_one(
    const messenger_relay_client::RelayClient& relay, base::ByteView issuer_der,
    const messenger_app::face::ProofInputs& proof) {
  base::Bytes message(kTokenMessageBytes);
  core_crypto::random::generate_random_bytes(message);
  auto blinded = messenger_tokens::blind(issuer_der, message);
  if (!blinded) return base::fail(messenger_tokens::debug(blinded.error()));

  messenger_relay_protocol::IssueTokenRequest ask;
  ask.blind_msg = blinded->blinded_message;
  ask.txid = proof.registration_txid;
  ask.identity_pubkey.assign(proof.identity_public_key.begin(), proof.identity_public_key.end());
  ask.salt = proof.salt;
  ask.layer_id = proof.layer_id();
  ask.sig = messenger_registration::record::sign_token_issue(proof.identity, ask.blind_msg);
  auto signature = relay.issue_token(ask);
  if (!signature) return base::fail(messenger_relay_client::display(signature.error()));

  auto token = messenger_tokens::finalize(issuer_der, *signature, std::move(blinded).value());
  if (!token) return base::fail(messenger_tokens::debug(token.error()));
  messenger_app::face::TokenTriple triple{std::move(token->nonce), std::nullopt,
                                          std::move(token->sig)};
  if (token->randomizer)
    triple.randomizer.emplace(token->randomizer->begin(), token->randomizer->end());
  return triple;
}

}  // namespace

uint64_t token_batch_size(uint64_t count) {
  return count == 0 ? 1 : std::min(count, kMaxTokenBatch);
}

base::Result<uint64_t, std::string> acquire_anti_spam_tokens(AppState& state, uint64_t count) {
  auto lease = TRY(begin_network_operation(state));
  IssueInputs inputs = TRY(read_inputs(state));
  if (inputs.relay.url.empty()) return base::fail(std::string(kTokenRelayMissing));
  const uint64_t n = token_batch_size(count);

  messenger_app::face::Relays& relays = state.lock()->face().relays();
  auto relay = relays.relay_client(inputs.relay.url, inputs.relay.transport);
  if (!relay) return base::fail(messenger_relay_client::debug(relay.error()));
  auto issuer_der = relay->fetch_token_pubkey();
  if (!issuer_der) return base::fail(messenger_relay_client::display(issuer_der.error()));

  std::vector<messenger_app::face::TokenTriple> batch;
  batch.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    batch.push_back(TRY(issue_one(*relay, *issuer_der, inputs.proof)));
  }

  auto backend = state.lock();
  // Another identity opened meanwhile must not receive this one's tokens.
  if (!backend->is_open_profile(inputs.profile_dir)) return base::fail(std::string("locked"));
  TRY(worded(relays.store_anti_spam_tokens(*backend->db, batch, unix_now())));
  return n;
}

}  // namespace app_lib
