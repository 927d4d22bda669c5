// Envelopes per second through decrypt_account_envelopes on a real SQLCipher profile holding 1,
// 100 and 1,000 stored sessions, the sender's session last, next to bare Olm decryption
// attempts on the same sessions in the same run: each stored session has sent once and its
// peer has heard it, so a message of another session costs a whole ratchet step to refuse, as
// it does in a live mailbox. Reported per size: whole envelopes (trial, commit, staging,
// dispatch), the session trial alone and the bare attempts, best of three runs taken in turns;
// an idle empty page; a page of envelopes marked at an earlier poll (as cover traffic and
// unreadable envelopes are, and stay on the relay until they expire), which needs none of the
// stored sessions; and a page of one handled envelope, for which every stored session is
// restored. At 100 sessions the trial must cost at most 1.5 times the bare attempts, and the
// marked page at 1,000 sessions at most twice the one at 1. Last, pages of mail from five
// senders among 10 and among 1,000 stored sessions: the first message of each sender starts a
// chain (its sender heard this side before) and is found by the walk over every session; the
// next pages continue those chains, whose sessions the batch finds without restoring the
// others. The page of 20 such envelopes at 1,000 sessions must cost at most twice the one at 10.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "messenger_app/cover/cover_envelope.h"
#include "messenger_app/decryption/account_envelopes.h"
#include "messenger_app/decryption/envelope_steps.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/screening/envelope_unwrap.h"
#include "messenger_app/screening/testing/sender_kit.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_store/sessions.h"

namespace {

namespace messaging = messenger_app::messaging;
namespace store = messenger_store;
using Clock = std::chrono::steady_clock;
using messenger_app::testing::PeerSender;
using messenger_app::testing::RecipientProfile;
using messenger_crypto::MessengerSession;
using messenger_relay_protocol::Envelope;

constexpr size_t kPerRun = 24;  // envelopes of the sender per measured run
constexpr int kRuns = 3;

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A profile whose contacts "c0" … each hold one session that has answered its peer once; the
// last contact is the sender, whose messages the runs decrypt.
class Receiver {
 public:
  explicit Receiver(size_t sessions) : peers_(sessions) {
    store::TxScope tx = MUST(me_.db().immediate_tx());
    for (size_t i = 0; i < sessions; ++i) {
      PeerSender& peer = peers_[i];
      const std::string contact = "c" + std::to_string(i);
      peer.start_session(me_.bundle());
      const Envelope first = peer.send("first-" + contact, base::as_bytes("hello"));
      auto accepted = MUST(identity_.accept_inbound_first(record_of(first).sealed));
      peer.hear(MUST(accepted.session.try_encrypt(messenger_crypto::PlainMessage("ok"))));
      me_.contact(contact, "Verified", base::as_text(peer.pin()));
      me_.thread("chat-" + contact, contact, "Verified");
      MUST(store::put_crypto_session(me_.db(), {.contact_id = contact,
                                                .device_id = messaging::kPrimarySlot,
                                                .session_id = accepted.session.session_id(),
                                                .session_blob = accepted.session.serialize().view(),
                                                .trust_state = "Verified",
                                                .safety_number_hash = "-"}));
    }
    MUST(tx.commit());
    // The sender is the newest contact, so that its session is tried last.
    me_.execute(
        "UPDATE crypto_contacts SET first_seen_at = first_seen_at + 1000000 WHERE "
        "contact_id = 'c" +
        std::to_string(sessions - 1) + "'");
    MUST(messaging::load_or_create_blinding_key(me_.db()));
  }

  // `each` envelopes of every one of `senders` evenly spread over the contacts, the last
  // among them, in turns; kept.
  std::vector<Envelope> page_from(size_t senders, size_t each) {
    std::vector<Envelope> out;
    for (size_t round = 0; round < each; ++round)
      for (size_t s = 0; s < senders; ++s) {
        PeerSender& peer = peers_[peers_.size() - 1 - s * (peers_.size() / senders)];
        out.push_back(peer.send("env-" + std::to_string(serial_++), base::as_bytes("a message")));
      }
    return out;
  }

  // The sender's next `count` envelopes. Unless `kept` the sender forgets them afterwards, so
  // that runs on their own copies of the stored sessions decrypt messages at the same chain
  // positions; a kept page is the one the store moves on with.
  std::vector<Envelope> next_messages(size_t count, bool kept) {
    PeerSender& sender = peers_.back();
    const MessengerSession saved = sender.session().clone();
    std::vector<Envelope> out;
    for (size_t i = 0; i < count; ++i)
      out.push_back(sender.send("env-" + std::to_string(serial_++), base::as_bytes("a message")));
    if (!kept) sender.session() = saved.clone();
    return out;
  }
  messenger_crypto::EncryptedEnvelope record_of(const Envelope& envelope) {
    return MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(
        *messaging::unwrap_own(me_.db(), envelope.payload.sealed_blob)));
  }
  // The stored sessions in the order the batch tries them.
  std::vector<messaging::CandidateSession> candidates() {
    std::vector<messaging::CandidateSession> out;
    for (const auto& contact : MUST(store::list_crypto_contacts(me_.db()))) {
      const std::string peer = MUST(messaging::pinned_curve(me_.db(), contact.contact_id)).value();
      for (auto& row : MUST(store::list_crypto_sessions_all(me_.db(), contact.contact_id))) {
        out.push_back({.contact_id = contact.contact_id,
                       .chat_id = "chat-" + contact.contact_id,
                       .device_name = row.device_id,
                       .session = MUST(
                           MessengerSession::deserialize(row.session.session_blob.view(), peer))});
      }
    }
    return out;
  }

  // The messages decrypted by walking the sessions until one opens each.
  double bare(const std::vector<messenger_crypto::EncryptedEnvelope>& records) {
    std::vector<messaging::CandidateSession> sessions = candidates();
    return seconds_of([&] {
      for (const auto& record : records) {
        bool opened = false;
        for (auto& candidate : sessions)
          if (candidate.session.decrypt(record.sealed)) {
            opened = true;
            break;
          }
        if (!opened) std::abort();
      }
    });
  }
  // The same through the batch's session trial.
  double trial(const std::vector<messenger_crypto::EncryptedEnvelope>& records) {
    messaging::EnvelopeSteps steps(me_.db(), blinding(), std::nullopt, candidates());
    return seconds_of([&] {
      for (const auto& record : records)
        if (!steps.try_sessions(record)) std::abort();
    });
  }
  double batch(const std::vector<Envelope>& page, size_t acknowledged) {
    return seconds_of([&] {
      auto outcome = MUST(messaging::decrypt_account_envelopes(batch_of(), messaging::kPrimarySlot,
                                                               identity_, page));
      if (outcome.acknowledge.size() != acknowledged) std::abort();
    });
  }
  double batch(const std::vector<Envelope>& page) { return batch(page, page.size()); }
  // A page of the sender's envelopes whose blobs no wrap key of this profile opens, marked by
  // a first poll.
  std::vector<Envelope> marked_page(size_t count) {
    std::vector<Envelope> page = next_messages(count, false);
    for (Envelope& envelope : page) envelope.payload.sealed_blob.back() ^= 0x01;
    batch(page, 0);
    return page;
  }

 private:
  messenger_app::cover::CoverKey blinding() {
    return messenger_app::cover::cover_key(MUST(messaging::load_or_create_blinding_key(me_.db())));
  }
  messaging::InboundBatch batch_of() {
    return {.db = me_.db(), .history_key = me_.history_key(), .handlers = handlers_};
  }

  RecipientProfile me_{1};
  messenger_crypto::DeviceIdentity identity_ = me_.identity();
  std::vector<PeerSender> peers_;
  messaging::InboundHandlers handlers_;
  size_t serial_ = 0;
};

struct Figures {
  double batch = 1e30, trial = 1e30, bare = 1e30;  // seconds per envelope
  double idle = 1e30, handled_page = 1e30;         // seconds per page
  double marked_page = 1e30;
};

Figures measure(size_t sessions) {
  Receiver receiver(sessions);
  Figures best;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<messenger_crypto::EncryptedEnvelope> records;
    for (const Envelope& envelope : receiver.next_messages(kPerRun, false))
      records.push_back(receiver.record_of(envelope));
    best.bare = std::min(best.bare, receiver.bare(records) / kPerRun);
    best.trial = std::min(best.trial, receiver.trial(records) / kPerRun);
  }
  for (int run = 0; run < kRuns; ++run) {
    const std::vector<Envelope> page = receiver.next_messages(kPerRun, true);
    best.batch = std::min(best.batch, receiver.batch(page) / kPerRun);
    best.idle = std::min(best.idle, receiver.batch({}));
    best.handled_page = std::min(best.handled_page, receiver.batch({page.front()}));
  }
  const std::vector<Envelope> marked = receiver.marked_page(kPerRun);
  for (int run = 0; run < kRuns; ++run)
    best.marked_page = std::min(best.marked_page, receiver.batch(marked, 0));
  return best;
}

// Seconds for the first page of five senders (each starting a chain) and the best of three
// later pages of four envelopes from each.
std::pair<double, double> five_senders(size_t sessions) {
  constexpr size_t kSenders = 5, kEach = 4;
  Receiver receiver(sessions);
  const double first = receiver.batch(receiver.page_from(kSenders, 1));
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run)
    best = std::min(best, receiver.batch(receiver.page_from(kSenders, kEach)));
  return {first, best};
}

}  // namespace

int main() {
  int status = 0;
  double marked_at_one = 0;
  for (size_t sessions : {size_t(1), size_t(100), size_t(1000)}) {
    const Figures f = measure(sessions);
    if (sessions == 1) marked_at_one = f.marked_page;
    const double ratio = f.trial / f.bare;
    std::printf(
        "%4zu sessions: %7.1f envelopes/s (%.3f ms each); trial %.3f ms, bare attempts %.3f ms "
        "per envelope, trial/bare %.2f, envelope/bare %.2f; idle empty page %.3f ms; page of one "
        "handled envelope %.3f ms; page of %zu marked envelopes %.3f ms (%.2fx the one at 1 "
        "session)",
        sessions, 1.0 / f.batch, f.batch * 1e3, f.trial * 1e3, f.bare * 1e3, ratio,
        f.batch / f.bare, f.idle * 1e3, f.handled_page * 1e3, kPerRun, f.marked_page * 1e3,
        f.marked_page / marked_at_one);
    if (sessions == 100) {
      std::printf(", target trial/bare <= 1.50: %s", ratio <= 1.5 ? "ok" : "MISSED");
      if (ratio > 1.5) status = 1;
    }
    if (sessions == 1000) {
      const bool kept = f.marked_page <= 2 * marked_at_one;
      std::printf(", target marked page <= 2x: %s", kept ? "ok" : "MISSED");
      if (!kept) status = 1;
    }
    std::printf("\n");
  }
  const auto [few_first, few] = five_senders(10);
  const auto [many_first, many] = five_senders(1000);
  std::printf(
      "page from 5 senders starting chains: %.1f ms at 10 sessions, %.1f ms at 1000; page of 20 "
      "on those chains: %.1f ms at 10, %.1f ms at 1000 (%.2fx, target <= 2x: %s)\n",
      few_first * 1e3, many_first * 1e3, few * 1e3, many * 1e3, many / few,
      many <= 2 * few ? "ok" : "MISSED");
  if (many > 2 * few) status = 1;
  return status;
}
