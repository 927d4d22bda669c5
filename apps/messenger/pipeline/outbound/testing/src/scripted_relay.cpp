/*
 * Plays back prepared relay answers to the code that writes an envelope to a swarm, and records
 * what each relay was sent. Both enqueue forms go through next(), which stores the request, fires
 * the one-shot hooks and picks the answer by position. The calling form then turns that answer
 * into a wait, a refusal or a success: the first form gives a plain response, the V2 form a
 * storage receipt signed with the key of the scripted signer.
 */
#include "messenger_app/swarm_write/testing/scripted_relay.h"

#include <chrono>
#include <utility>

#include "blake3/blake3.h"
#include "core_crypto/testing/fixed_keys.h"

namespace messenger_app::testing {

namespace rc = messenger_relay_client;
namespace proto = messenger_relay_protocol;

using core_crypto::testing::filled_key;

relay_receipts::RelayKey relay_key(uint8_t n) { return filled_key(n).public_key_bytes(); }

RelayAnswer receipt_by(uint8_t signer) { return {.signer = signer}; }
RelayAnswer receipt_for_other_envelope(uint8_t signer) {
  return {.signer = signer, .receipt_envelope_id = "another-envelope"};
}
RelayAnswer accepts() { return {}; }
RelayAnswer refuses(rc::RelayClientError::Kind kind) { return {.refusal = kind}; }
RelayAnswer silent() { return {.refusal = rc::RelayClientError::no_answer()}; }
// The refusal is set as well, so when the wait ends, by stop or by kHang, the caller gets
// no_answer and not a receipt.
RelayAnswer hangs() { return {.refusal = rc::RelayClientError::no_answer(), .hangs = true}; }

namespace {

// Waits for `stop`, or kHang.
void hang(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate is never true, so a notification cannot end the wait early; only the stop
  // request or the timeout does.
  woken.wait_for(lock, stop, kHang, [] { return false; });
}

}  // namespace

bool Gathering::arrive() {
  std::unique_lock lock(mutex_);
  ++arrived_;
  met_.notify_all();
  if (met_.wait_for(lock, std::chrono::seconds(1), [&] { return arrived_ >= expected_; })) {
    return true;
  }
  // The miss is kept because a late arrival can still bring arrived_ up to expected_, and
  // all_met() must report false even then.
  missed_ = true;
  return false;
}

bool Gathering::all_met() const {
  std::lock_guard lock(mutex_);
  return arrived_ >= expected_ && !missed_;
}

RelayAnswer ScriptedRelay::next(const proto::EnqueueRequest& request, bool v2) const {
  sent_.push_back({v2, request.token, request.envelope.header.envelope_id,
                   request.envelope.payload.sealed_blob, request.envelope.header.ttl_secs});
  // The exchange clears the pointer, so the stop is raised by the first request only, after it is
  // recorded and before it is answered.
  if (raise_) std::exchange(raise_, nullptr)->request_stop();
  if (gathering_) std::exchange(gathering_, nullptr)->arrive();
  // The request is already in sent_, so with two answers the second request reads index 1 and the
  // third is refused.
  if (sent_.size() > answers_.size()) return refuses(rc::RelayClientError::Kind::RelayUnavailable);
  return answers_[sent_.size() - 1];
}

base::Result<proto::EnqueueResponse, rc::RelayClientError> ScriptedRelay::enqueue_envelope(
    const proto::EnqueueRequest& request, std::stop_token stop) const {
  RelayAnswer answer = next(request, false);
  if (answer.hangs) hang(stop);
  if (answer.refusal) return base::fail(*answer.refusal);
  return proto::EnqueueResponse{request.envelope.header.envelope_id,
                                proto::EnvelopeStatus::AcceptedByRelay,
                                request.envelope.header.size_bucket};
}

base::Result<relay_receipts::EnqueueResponseV2, rc::RelayClientError>
ScriptedRelay::enqueue_envelope_v2(const proto::EnqueueRequest& request,
                                   std::stop_token stop) const {
  RelayAnswer answer = next(request, true);
  if (answer.hangs) hang(stop);
  if (answer.refusal) return base::fail(*answer.refusal);
  const auto& header = request.envelope.header;
  auto nonce_hash = blake3::hash(header.nonce);
  relay_receipts::StorageReceiptV1 receipt{
      .envelope_id = answer.receipt_envelope_id.value_or(header.envelope_id),
      .mailbox_id = header.recipient_mailbox,
      .nonce_blake3 = {nonce_hash.begin(), nonce_hash.end()},
      .stored_at = 1'700'000'000,
      .expires_at = 1'700'086'400};
  // The response names the requested envelope even when the receipt inside was scripted to name
  // another, so that mismatch shows only in the signed receipt.
  return relay_receipts::EnqueueResponseV2{header.envelope_id,
                                           proto::EnvelopeStatus::AcceptedByRelay,
                                           receipt.signed_with(filled_key(answer.signer))};
}

}  // namespace messenger_app::testing
