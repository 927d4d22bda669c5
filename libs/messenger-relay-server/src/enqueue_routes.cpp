// POST /v1/mailbox/enqueue and /v1/mailbox/enqueue_v2: admission checks and the token check on
// the I/O thread, the store call (and the receipt) as a job of the store's writer, then, once
// its batch committed, the answer, the replication and the wake-up of the recipient mailbox's
// waiting polls.
#include <algorithm>
#include <optional>
#include <string>

#include "json/codec.h"
#include "mail_route_frame.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/json_body.h"
#include "messenger_relay_server/relay_error.h"
#include "messenger_relay_server/replication.h"
#include "messenger_relay_store/storage_receipt.h"
#include "messenger_tokens/issuer.h"
#include "relay_receipts/storage_receipt.h"

namespace messenger_relay_server {

namespace {

using http::server::Request;
using http::server::Response;
using messenger_relay_protocol::EnqueueRequest;
using messenger_relay_store::AdmitOutcome;
using messenger_relay_store::ContactToken;

constexpr uint16_t kServedProtocolVersion = 3;
constexpr size_t kSenderBlindTokenSize = 16;

// The refusals that need no store, in the order the relay applies them.
std::optional<Response> precheck(const EnqueueRequest& request) {
  if (request.legacy_sender_id) {
    auto flag = env_text("TAVRIN_RELAY_DEV_LEGACY_SENDER");
    if (flag != std::optional<std::string>("true") && flag != std::optional<std::string>("1")) {
      return err(RelayError::Malformed);
    }
  }
  uint16_t version = request.envelope.header.protocol_version;
  if (version != kServedProtocolVersion) {
    return Response::text(400, "envelope protocol version " + std::to_string(version) +
                                   " is not served; this relay speaks " +
                                   std::to_string(kServedProtocolVersion));
  }
  return std::nullopt;
}

}  // namespace

ContactToken contact_token(const EnqueueRequest& request, const messenger_tokens::Issuer* issuer) {
  ContactToken token;
  if (!request.token) return token;
  token.nonce = request.token->nonce;
  if (!issuer || !request.token->randomizer) return token;
  auto der = issuer->public_der();
  if (!der || der->empty()) return token;
  messenger_tokens::Token presented{request.token->nonce, request.token->sig,
                                    *request.token->randomizer};
  token.verified = messenger_tokens::verify(*der, presented);
  return token;
}

namespace {

// A newly admitted envelope goes to the peers with this key and expiry.
struct ReplicaStart {
  core_crypto::signatures::KeyPair key;
  uint64_t expires_at = 0;
};

// A durable admission's answer before its receipt is signed: it is signed once the batch
// committed, off the writer.
struct ReceiptToSign {
  relay_receipts::EnqueueResponseV2 response;
  core_crypto::signatures::KeyPair key;
};

// The first endpoint's receipt and status, written into the answer once the batch committed.
struct FirstReceipt {
  messenger_relay_store::EnqueueReceipt receipt;
  unsigned status = 202;
};

// What the writer's job hands back: the answer (or the receipt that becomes it), whether the
// mailbox's polls are woken, and the replication to start, all once the batch committed. The
// answers' JSON is written and signed after the commit, on the thread that answers, not by the
// writer.
struct Enqueued {
  Response answer;
  std::optional<FirstReceipt> first;
  std::optional<ReceiptToSign> receipt;
  bool wake = false;
  std::string mailbox;  // when woken
  std::optional<ReplicaStart> replicate;
  messenger_relay_protocol::Envelope envelope;  // when replicated
};

// The expiry handed to the peers: the envelope's time to live within the relay's lifetime.
uint64_t replica_expiry(const RelayStore& store, const EnqueueRequest& request, int64_t now) {
  return uint64_t(now) +
         std::min<uint64_t>(request.envelope.header.ttl_secs, store.limits().message_ttl_secs);
}

Enqueued enqueue_first(RelayStore& store, const RelayServices& services,
                       const EnqueueRequest& request, const ContactToken& token, int64_t now) {
  auto admitted = store.enqueue_with_contact_gate(request.envelope, request.sender_blind_token,
                                                  request.invite_token, token, now);
  if (!admitted) return {err(admitted.error())};
  Enqueued done;
  done.first = FirstReceipt{std::move(admitted->receipt), admitted->repeated ? 200u : 202u};
  if (admitted->repeated) return done;
  done.wake = true;
  // The identity key signs the copies; with no peer to copy to it is not needed here.
  if (replication_copies(replica_target_count(services.replicas)) == 0) return done;
  const RelayKeySource& keys = services.keys;
  if (auto key = keys.identity ? keys.identity(store) : std::nullopt) {
    done.replicate = ReplicaStart{std::move(*key), replica_expiry(store, request, now)};
  }
  return done;
}

// The receipt carries the times of the row the store keeps (rounded down to the minute), so it
// never promises a longer life than the envelope has.
Enqueued enqueue_durable(RelayStore& store, const RelayKeySource& keys,
                         const EnqueueRequest& request, const ContactToken& token, int64_t now) {
  auto key = keys.identity ? keys.identity(store) : std::nullopt;
  if (!key) return {err(RelayError::Internal)};
  auto admitted = store.enqueue_durable_with_contact_gate(
      request.envelope, request.sender_blind_token, request.invite_token, token, now);
  if (!admitted) return {err(admitted.error())};
  const AdmitOutcome& outcome = admitted->outcome;
  relay_receipts::EnqueueResponseV2 response;
  if (outcome.kind == AdmitOutcome::Kind::AlreadyStored) {
    response.envelope_id = request.envelope.header.envelope_id;
    response.status = messenger_relay_protocol::EnvelopeStatus::AcceptedByRelay;
  } else {
    response.envelope_id = outcome.receipt.envelope_id;
    response.status = outcome.receipt.status;
  }
  response.receipt = messenger_relay_store::storage_receipt_of(request.envelope, outcome);
  Enqueued done;
  done.wake = true;
  if (outcome.kind == AdmitOutcome::Kind::Accepted) {
    done.replicate = ReplicaStart{key->clone(), replica_expiry(store, request, now)};
  }
  done.receipt = ReceiptToSign{std::move(response), std::move(*key)};
  return done;
}

http::server::Handler enqueue_handler(const MailState& mail, bool durable) {
  return [mail, durable](Request request, http::server::Responder reply) {
    auto parsed = json_body<EnqueueRequest>(request);
    if (!parsed) return std::move(reply).send(std::move(parsed).error());
    EnqueueRequest enqueue = std::move(parsed).value();
    if (auto refusal = precheck(enqueue)) return std::move(reply).send(std::move(*refusal));
    int64_t now = arrival_now();
    ContactToken token = contact_token(enqueue, mail.services->issuer.get());
    size_t blind = enqueue.sender_blind_token.size();
    if (blind != 0 && blind != kSenderBlindTokenSize) {
      return std::move(reply).send(Response::text(400, "sender_blind_token must be 16 bytes"));
    }
    mail.store->write(
        [services = mail.services, durable, now, enqueue = std::move(enqueue),
         token = std::move(token)](RelayStore& store) {
          Enqueued done = durable ? enqueue_durable(store, services->keys, enqueue, token, now)
                                  : enqueue_first(store, *services, enqueue, token, now);
          // The mailbox travels on to the wake-up, the envelope to the replication.
          if (done.wake) done.mailbox = enqueue.envelope.header.recipient_mailbox;
          if (done.replicate) done.envelope = enqueue.envelope;
          return done;
        },
        [](const Enqueued& done) {
          return done.first || done.receipt || keeps_writes(done.answer);
        },
        [services = mail.services, waiters = mail.waiters, reply = std::move(reply)](
            std::optional<Enqueued> done, RelayError lost) mutable {
          if (!done) return std::move(reply).send(err(lost));
          if (auto& first = done->first) {
            done->answer = json_answer(wire_json::to_json(first->receipt), first->status);
          }
          if (auto& receipt = done->receipt) {
            receipt->response.receipt = receipt->response.receipt.signed_with(receipt->key);
            done->answer = json_answer(wire_json::to_json(receipt->response), 202);
          }
          if (done->replicate) {
            spawn_replication(done->envelope, done->replicate->expires_at, done->replicate->key,
                              services->replicas);
          }
          if (done->wake) waiters->wake(done->mailbox);
          std::move(reply).send(std::move(done->answer));
        },
        // The admission reads its request and writes the store only; the identity key it may
        // create is kept in memory only once it was read back from a commit.
        SharedStore::Rerun::Allowed);
  };
}

}  // namespace

void add_enqueue_routes(http::server::Router& router, const MailState& mail) {
  router.route("POST", "/v1/mailbox/enqueue", enqueue_handler(mail, false))
      .route("POST", "/v1/mailbox/enqueue_v2", enqueue_handler(mail, true));
}

}  // namespace messenger_relay_server
