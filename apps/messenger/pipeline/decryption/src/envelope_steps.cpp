/*
 * Takes relay envelopes one at a time from sealed blob to delivered message. Screening settles
 * what needs no decryption, such as covers, group traffic and handled or marked envelopes; the
 * rest is tried on the candidate sessions and then handed to the caller's first-contact callback.
 * An opened envelope stays provisional: it is either rolled back, leaving its session as it was,
 * or committed in one transaction with the advanced session and the staged payload. Dispatch to
 * the handlers comes only after that commit. Open envelopes refer to sessions by index into the
 * shared candidate list, so the list must not be reordered while one is pending.
 */
#include "messenger_app/decryption/envelope_steps.h"

#include <utility>

#include "json/codec.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/inbound/staging.h"
#include "messenger_app/messaging/first_set_retry.h"
#include "messenger_app/messaging/inbound/pending_inbound.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/screening/bound_blob.h"
#include "messenger_app/screening/device_standing.h"
#include "messenger_app/screening/envelope_unwrap.h"
#include "messenger_app/screening/handled_markers.h"
#include "messenger_app/screening/opening_key_adoption.h"
#include "messenger_app/screening/own_device_copies.h"
#include "messenger_app/screening/skip_marker.h"
#include "messenger_crypto/safety_number.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

namespace store = messenger_store;
using messenger_relay_protocol::Envelope;

namespace {

constexpr std::string_view kChainPrefix = "olm_chain:";

// The view borrows the characters of text, so the argument must outlive every use of the result; a
// temporary string would leave it dangling.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// A payload of the group protocol that the one-to-one path never processes: a legacy version
// or any group control.
bool group_payload(base::ByteView inner) {
  // reject_legacy yields a false result for a legacy version, hence the negation: either half
  // being true sends the payload away from the one-to-one path.
  return !groups::reject_legacy(inner) || groups::is_group_control(inner);
}

}  // namespace

// Null both when the batch has no transport and when it polls over onion routes, so callers treat
// the two alike. The pointer is borrowed from the batch.
const messenger_relay_client::TransportConfig* direct_transport(const InboundBatch& batch) {
  if (!batch.transport || batch.transport->goes_along_onion_routes()) return nullptr;
  return batch.transport;
}

// Appends in row order, which is the order try_sessions later walks. The peer_curve may be empty
// when the contact has no pinned key, as contact_candidates passes it.
void append_candidate_sessions(std::vector<CandidateSession>& candidates, std::string_view contact,
                               std::string_view chat, const std::string& peer_curve,
                               std::vector<store::CryptoSessionListItem> rows) {
  for (store::CryptoSessionListItem& row : rows) {
    auto session = messenger_crypto::MessengerSession::deserialize(row.session.session_blob.view(),
                                                                   peer_curve);
    // A row that does not deserialize is passed over rather than failing the whole page; the other
    // sessions of the contact stay usable.
    if (!session) continue;
    candidates.push_back({.contact_id = std::string(contact),
                          .chat_id = std::string(chat),
                          .device_name = std::move(row.device_id),
                          .session = std::move(session).value()});
  }
}

EnvelopeSteps::EnvelopeSteps(store::EncryptedDb& db, cover::CoverKey cover_key,
                             std::optional<std::string> own_tag,
                             std::vector<CandidateSession> candidates,
                             std::optional<std::string> contact_scope)
    : db_(db),
      cover_key_(std::move(cover_key)),
      own_tag_(std::move(own_tag)),
      candidates_(std::move(candidates)),
      contact_scope_(std::move(contact_scope)) {}

// Builds the store key that maps a ratchet chain to its session id: a ratchet key "abc" gives
// "olm_chain:abc". The prefix has to be the one commit hands to put_bounded_value.
std::string chain_key(std::string_view ratchet_key) {
  return std::string(kChainPrefix).append(ratchet_key);
}

// Starts with an empty candidate list and defers restoring the sessions until an envelope needs
// them. A set load_ doubles as the flag that the full list is still missing, while place_ stays
// set for the whole batch.
EnvelopeSteps EnvelopeSteps::loading(store::EncryptedDb& db, cover::CoverKey cover_key,
                                     std::optional<std::string> own_tag, CandidateLoader load,
                                     CandidatePlacer place) {
  EnvelopeSteps steps(db, std::move(cover_key), std::move(own_tag), {});
  steps.load_ = std::move(load);
  steps.place_ = std::move(place);
  return steps;
}

// Replaces the whole list, so any index held in an OpenedEnvelope is void afterwards; take calls
// this only while nothing is open. Without a loader, or after the first success, it does nothing.
Result<void> EnvelopeSteps::load_candidates() {
  if (!load_) return base::ok();
  // The sessions placed so far are committed, or rolled back to what the store holds: the
  // loaded list has them as they stand.
  candidates_ = TRY(load_());
  // Cleared only once the load succeeded: after a failure TRY has already returned, and the next
  // call tries again.
  load_ = nullptr;
  return base::ok();
}

// Sorts an envelope into one of three results: Settled when nothing is left to do in this pass,
// NoOlmRecord when the unwrapped bytes do not parse, or the record to decrypt. The cheap checks on
// id and blob come before unwrapping. No session is advanced here, and acks grows only for an
// already handled envelope.
Result<Screening> EnvelopeSteps::screen(const Envelope& envelope,
                                        const messenger_crypto::DeviceIdentity& slot_identity,
                                        std::vector<std::string>& acks) {
  const std::string& id = envelope.header.envelope_id;
  const base::ByteView blob = envelope.payload.sealed_blob;
  if (legacy_copy_of_another_device(id, view_of(own_tag_))) return Screening(Settled{});
  if (TRY(already_handled(db_, id))) {
    // Handled envelopes are never decrypted again; one is acknowledged only while the relay
    // still holds what was committed and it is no copy that another device needs. A cover is
    // nobody's copy, though its random first byte may read as a wrap to a key held elsewhere.
    if (!bound_blob_matches(db_, envelope)) return Screening(Settled{});
    if (!cover::is_cover_under(cover_key_, blob)) {
      // The check below compares against the candidates, so a batch that has not restored its
      // sessions must do so first; otherwise it would judge by an incomplete list.
      TRY(load_candidates());
      if (handled_blob_is_another_devices(db_, blob, candidates_, slot_identity,
                                          view_of(own_tag_)))
        return Screening(Settled{});
    }
    acks.push_back(id);
    return Screening(Settled{});
  }
  // Comes after the handled check, so an envelope that was both handled and marked can still be
  // acknowledged.
  if (marked(envelope)) return Screening(Settled{});
  // Group messages are the group fetch's to take from the mailbox.
  if (has_magic(blob, groups::kMessageTag)) return Screening(Settled{});
  if (cover::is_cover_under(cover_key_, blob)) {
    mark_global(envelope);
    return Screening(Settled{});
  }
  std::optional<base::Bytes> inner = unwrap_own(db_, blob);
  if (!inner) {
    mark_global(envelope);
    return Screening(Settled{});
  }
  // Tested before group_payload because the branches differ: a wrapped group message is left
  // without a marker, just like a raw one above, whereas legacy and control payloads are marked.
  if (has_magic(*inner, groups::kMessageTag)) return Screening(Settled{});
  if (group_payload(*inner)) {
    mark_global(envelope);
    return Screening(Settled{});
  }
  auto record = wire_json::from_json<messenger_crypto::EncryptedEnvelope>(*inner);
  if (!record) return Screening(NoOlmRecord{});
  return Screening(std::move(record).value());
}

// Decrypts on a clone, because a successful decryption advances the ratchet. On failure the stored
// candidate is untouched. On success the advanced clone takes its place in the list and the
// earlier state moves into before, from where roll_back can restore it.
std::optional<OpenedEnvelope> EnvelopeSteps::try_candidate(
    size_t i, const messenger_crypto::EncryptedEnvelope& record) {
  messenger_crypto::MessengerSession duplicate = candidates_[i].session.clone();
  auto frame = duplicate.decrypt(record.sealed);
  if (!frame) return std::nullopt;
  OpenedEnvelope opened{.candidate = i, .frame = std::move(frame).value()};
  opened.before.emplace(std::exchange(candidates_[i].session, std::move(duplicate)));
  return opened;
}

std::optional<OpenedEnvelope> EnvelopeSteps::try_sessions(
    const messenger_crypto::EncryptedEnvelope& record) {
  for (size_t i = 0; i < candidates_.size(); ++i)
    if (auto opened = try_candidate(i, record)) return opened;
  return std::nullopt;
}

// Asks place_ for the single session the route names. Nothing is returned both when no session is
// named and when the named one fails to open the record; take then falls back to the full walk.
Result<std::optional<OpenedEnvelope>> EnvelopeSteps::try_placed(
    const messenger_crypto::MessengerSession::Route& route,
    const messenger_crypto::EncryptedEnvelope& record) {
  std::optional<CandidateSession> placed = TRY(place_(route));
  if (!placed) return std::optional<OpenedEnvelope>();
  // A session placed before in this page is tried as it stands now.
  const std::string id = placed->session.session_id();
  // The placed copy comes from outside the list, while an entry with the same id may already have
  // been advanced by an earlier envelope of this page. That entry is used and the fresh copy
  // dropped, so the list never gets the session twice from here.
  for (size_t i = 0; i < candidates_.size(); ++i)
    if (candidates_[i].session.session_id() == id) return try_candidate(i, record);
  candidates_.push_back(std::move(*placed));
  std::optional<OpenedEnvelope> opened = try_candidate(candidates_.size() - 1, record);
  // A session that opened nothing is removed again, which restores the list to its length before
  // the push.
  if (!opened) candidates_.pop_back();
  return opened;
}

// Appends the new session as the last candidate, which roll_back relies on when it pops the end of
// the list. There is no earlier session state to keep, so before stays empty; first_contact holds
// the uncommitted accept frame instead.
OpenedEnvelope EnvelopeSteps::add_first_contact(FirstAccepted accepted, std::string contact_id,
                                                std::string chat_id, std::string device_name) {
  candidates_.push_back({.contact_id = std::move(contact_id),
                         .chat_id = std::move(chat_id),
                         .device_name = std::move(device_name),
                         .session = std::move(accepted.session)});
  OpenedEnvelope opened{.candidate = candidates_.size() - 1,
                        .frame = std::move(accepted.plaintext)};
  opened.first_contact.emplace(std::move(accepted.frame));
  return opened;
}

// Checks that the frame is bound to this envelope's id, then that the copy is meant for this
// device. The refusals are kept apart because take treats a failed marker write differently for
// each. The envelope's session is already advanced here, so the caller must roll back on refusal.
base::Result<base::Bytes, PayloadRefusal> EnvelopeSteps::payload_of(
    const OpenedEnvelope& opened, const Envelope& envelope) const {
  std::optional<base::Bytes> bound =
      bound_plain(opened.frame.view(), base::as_bytes(envelope.header.envelope_id));
  if (!bound) return base::fail(PayloadRefusal::NotBound);
  DeviceCopy copy = device_copy(*bound, view_of(own_tag_));
  // The intermediate plaintext is wiped before either return below, and only after device_copy has
  // read it.
  base::wipe(bound->data(), bound->size());
  if (copy.kind == DeviceCopy::Kind::Elsewhere) return base::fail(PayloadRefusal::OtherDevice);
  return std::move(copy.payload);
}

// Undoes an opened envelope that was not committed. With stored sessions at 0 to 2 and a first
// contact at 3, dropping the frame undoes its store writes and pop_back removes entry 3. For an
// existing session the entry stays and only its earlier state is put back.
void EnvelopeSteps::roll_back(OpenedEnvelope& opened) {
  if (opened.first_contact) {
    opened.first_contact.reset();
    candidates_.pop_back();
    return;
  }
  if (opened.before) {
    candidates_[opened.candidate].session = std::move(*opened.before);
    opened.before.reset();
  }
}

// Within a contact scope the marker applies to that contact's poll alone, so the account poll may
// still look at the envelope. Without a scope the key is the global one that marked checks first.
Result<void> EnvelopeSteps::mark_refused(const Envelope& envelope) {
  TRY(store::put_skip_marker(db_, untrusted_skip_key(envelope, view_of(contact_scope_)),
                             kSkipMarkersKept));
  return base::ok();
}

Result<void> EnvelopeSteps::commit(const Envelope& envelope, OpenedEnvelope& opened,
                                   base::ByteView payload, const CommitPlan& plan,
                                   messenger_crypto::DeviceIdentity& slot_identity) {
  // Whatever returns early drops the transaction, which rolls everything back.
  std::optional<FirstAcceptFrame> frame(std::move(opened.first_contact));
  // Moving from an optional leaves it engaged with a moved-from value; the reset makes opened stop
  // claiming a frame that this function now owns.
  opened.first_contact.reset();
  std::optional<store::TxScope> tx;
  // A first contact already carries its own transaction in the frame, so a new one is opened only
  // for an existing session. Exactly one of frame and tx is set, and the end of the function
  // commits that one.
  if (!frame) tx.emplace(TRY(db_.immediate_tx()));

  const CandidateSession& candidate = candidates_[opened.candidate];
  TRY(record_bound_blob(db_, envelope));
  SessionTrust trust = plan.trust ? *plan.trust : preserved_trust(db_, candidate.contact_id);
  // A session the peer started carries no number yet: both identity keys are known now, so it
  // gets the one the peer computed from this side's bundle.
  if (trust.safety_number_hash.empty() && !candidate.session.peer_curve25519_b64().empty()) {
    trust.safety_number_hash = messenger_crypto::compute_safety_number(
        base::as_bytes(slot_identity.curve25519_b64()),
        base::as_bytes(candidate.session.peer_curve25519_b64()));
  }
  const base::SecretBytes pickle = candidate.session.serialize();
  const std::string session_id = candidate.session.session_id();
  TRY(store::put_crypto_session(db_, {.contact_id = candidate.contact_id,
                                      .device_id = candidate.device_name,
                                      .session_id = session_id,
                                      .session_blob = pickle.view(),
                                      .trust_state = trust.trust_state,
                                      .safety_number_hash = trust.safety_number_hash,
                                      .stale_after_restore = trust.stale_after_restore}));
  // Lets a later message on the same chain be placed without a walk. It is written in the same
  // transaction as the session it names. First contacts carry no ratchet_key here, since take sets
  // it only for envelopes opened by a candidate.
  if (place_ && !opened.ratchet_key.empty())
    TRY(store::put_bounded_value(db_, kChainPrefix, chain_key(opened.ratchet_key),
                                 base::as_bytes(session_id), kChainsKept));
  // The account's own devices have no pin to check a field against and no chat of their own.
  if (candidate.contact_id != inbound::kSelfDevices) {
    if (const std::optional<std::string> curve = TRY(pinned_curve(db_, candidate.contact_id)))
      TRY(adopt_opening_key(db_, candidate.contact_id, opened.frame.view(), *curve));
    if (plan.ensure_thread)
      TRY(inbound::ensure_thread(db_, candidate.contact_id, candidate.chat_id, payload));
  }
  // Staging belongs to the same transaction as the advanced session: once the ratchet has moved
  // on, the message could not be decrypted again, so its payload must be stored with it.
  TRY(inbound::stage(db_, plan.history_key, envelope, candidate.contact_id, candidate.chat_id,
                     plan.slot, candidate.device_name, candidate.session, payload,
                     plan.onion_only));
  if (frame) {
    TRY(std::move(*frame).commit(slot_identity));
  } else {
    TRY(tx->commit());
  }
  // Set only after the commit succeeded, so refused or failed envelopes never count as saved;
  // decrypt_contact_envelopes depends on that when it chooses the session to return.
  last_saved_ = opened.candidate;
  if (plan.cache) plan.cache->erase(candidate.contact_id);
  return base::ok();
}

// Runs one envelope through screening, opening, checks, commit and dispatch. A refused envelope
// returns ok so that the page goes on; an error ends it for the caller. The order matters: every
// refusal comes before commit, while roll_back can still undo the opening.
Result<void> EnvelopeSteps::take(const InboundBatch& batch, const Envelope& envelope,
                                 messenger_crypto::DeviceIdentity& slot_identity,
                                 const CommitPlan& plan, const FirstContact& first_contact,
                                 std::vector<base::Bytes>& delivered,
                                 std::vector<std::string>& acks) {
  Screening screened = TRY(screen(envelope, slot_identity, acks));
  if (std::holds_alternative<Settled>(screened)) return base::ok();
  if (std::holds_alternative<NoOlmRecord>(screened)) {
    (void)mark_refused(envelope);
    return base::ok();
  }
  const auto& record = std::get<messenger_crypto::EncryptedEnvelope>(screened);

  // Until the batch has restored its sessions, the one the record names is tried alone; only
  // one session can open a message, so it is the one the walk would find.
  const std::optional<messenger_crypto::MessengerSession::Route> route =
      place_ ? messenger_crypto::MessengerSession::route_of(record.sealed) : std::nullopt;
  std::optional<OpenedEnvelope> opened;
  if (load_ && route) {
    if (std::optional<OpenedEnvelope> placed = TRY(try_placed(*route, record)))
      opened.emplace(std::move(*placed));
  }
  if (!opened) {
    TRY(load_candidates());
    if (std::optional<OpenedEnvelope> walked = try_sessions(record))
      opened.emplace(std::move(*walked));
  }
  if (opened) {
    if (route) opened->ratchet_key = route->ratchet_key;
    // A computer removed from its account keeps its sessions: what it writes on one is no longer
    // the account's.
    const CandidateSession& candidate = candidates_[opened->candidate];
    // Can be asked only after decryption, since the session that opened the record is what names
    // the device.
    if (!TRY(session_device_belongs(db_, candidate.contact_id, candidate.device_name,
                                    plan.device_lists_over, batch.stop))) {
      roll_back(*opened);
      TRY(mark_refused(envelope));
      return base::ok();
    }
  } else {
    std::optional<OpenedEnvelope> first = TRY(first_contact(envelope, record));
    // An empty result means the callback has already dealt with the envelope, by marking it or
    // leaving it, so nothing is marked here.
    if (!first) return base::ok();
    opened.emplace(std::move(*first));
  }
  auto payload = payload_of(*opened, envelope);
  if (!payload) {
    roll_back(*opened);
    // A frame bound to another envelope must not be tried again; a copy for another device is
    // marked as far as the store allows.
    if (payload.error() == PayloadRefusal::NotBound) {
      TRY(mark_refused(envelope));
    } else {
      (void)mark_refused(envelope);
    }
    return base::ok();
  }
  TRY(commit(envelope, *opened, *payload, plan, slot_identity));
  return dispatch(batch, envelope, *opened, *payload, delivered, acks);
}

// Moves the session out and erases its entry, so a second call returns nothing until another
// commit. The erase shifts later entries down by one, so no opened envelope may be pending.
std::optional<messenger_crypto::MessengerSession> EnvelopeSteps::take_last_saved() {
  if (!last_saved_) return std::nullopt;
  std::optional<messenger_crypto::MessengerSession> session(
      std::move(candidates_[*last_saved_].session));
  candidates_.erase(candidates_.begin() + std::ptrdiff_t(*last_saved_));
  last_saved_.reset();
  return session;
}

// Runs on a committed envelope, so a stop or error here leaves the staged row behind for a later
// recovery instead of losing the message.
Result<void> EnvelopeSteps::dispatch(const InboundBatch& batch, const Envelope& envelope,
                                     const OpenedEnvelope& opened, base::ByteView payload,
                                     std::vector<base::Bytes>& delivered,
                                     std::vector<std::string>& acks) {
  CandidateSession& candidate = candidates_[opened.candidate];
  first_set_retry_heard_in(db_, candidate.contact_id, envelope.header.recipient_mailbox);
  const size_t acked_before = acks.size();
  TRY(handle_decrypted_inbound(batch,
                               {.contact_id = candidate.contact_id,
                                .chat_id = candidate.chat_id,
                                .envelope_id = envelope.header.envelope_id,
                                .plain = payload,
                                .session = &candidate.session,
                                .device = candidate.device_name},
                               delivered, acks));
  // Finishes only the ids the handler added: with two acks present before the call and one added,
  // the loop visits index 2 alone.
  for (size_t i = acked_before; i < acks.size(); ++i) TRY(inbound::finish(db_, acks[i]));
  return base::ok();
}

bool EnvelopeSteps::marked(const Envelope& envelope) {
  // A marker that cannot be read counts as absent: the envelope is only looked at again.
  if (store::get_blob(db_, untrusted_skip_key(envelope, std::nullopt))) return true;
  return contact_scope_ && store::get_blob(db_, untrusted_skip_key(envelope, *contact_scope_));
}

void EnvelopeSteps::mark_global(const Envelope& envelope) {
  (void)store::put_skip_marker(db_, untrusted_skip_key(envelope, std::nullopt), kSkipMarkersKept);
}

}  // namespace messenger_app::messaging
