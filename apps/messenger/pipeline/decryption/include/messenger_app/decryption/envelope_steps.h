// The steps that turn one fetched mailbox envelope into nothing, a skip marker, a renewed
// acknowledgement, or a committed, staged and dispatched message, shared by the batch of the
// account and request mailboxes and the batch of one contact's sessions: screening (copies for
// other devices, handled envelopes, markers, group payloads, cover traffic, the own wrap, the
// Olm record), the trial of the batch's sessions on duplicates, the binding and device-copy
// checks with their roll-back, the commit of session, bound record and staged row in one
// transaction, and the dispatch with its finishing. Owned by one batch on the messaging
// worker's thread and its store connection; at most one transaction is open at a time and none
// while the dispatch waits on the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/cover/cover_envelope.h"
#include "messenger_app/inbound/dispatch.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/session_cache.h"
#include "messenger_app/screening/candidate_session.h"
#include "messenger_app/screening/first_accept.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_crypto/plain_message.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

// The envelope needs nothing more in this batch (it was left alone, marked or acknowledged).
struct Settled {};
// It came off the own wrap but holds no Olm message record.
struct NoOlmRecord {};
using Screening = std::variant<Settled, NoOlmRecord, messenger_crypto::EncryptedEnvelope>;

// An envelope that one of the batch's sessions, or a new first-contact session, decrypted.
struct OpenedEnvelope {
  size_t candidate = 0;  // the entry of the batch's sessions that holds the advanced session
  messenger_crypto::PlainMessage frame;  // the padded frame, bound id and opening key included
  // The stored session as it was before this envelope; none for a first contact.
  std::optional<messenger_crypto::MessengerSession> before;
  // The open transaction of an accepted first contact.
  std::optional<FirstAcceptFrame> first_contact;
  // The sender's ratchet key of a normal message: the chain whose session this is.
  std::string ratchet_key;
};

// Why a decrypted frame is not processed: not bound to the envelope's id, or a copy for another
// of the account's devices (or a malformed copy).
enum class PayloadRefusal : uint8_t { NotBound, OtherDevice };

// The transport of a batch whose relays may be asked directly, not along onion routes; none
// otherwise.
const messenger_relay_client::TransportConfig* direct_transport(const InboundBatch& batch);

// How one batch commits what it decrypted.
struct CommitPlan {
  const HistoryKey& history_key;
  std::string_view slot;  // of the staged row
  // The trust written with every session of a contact batch, read once at its start; without
  // it the contact's preserved trust is read inside each commit.
  std::optional<SessionTrust> trust;
  bool ensure_thread = true;  // whether a visible payload makes its sender's chat thread
  bool onion_only = false;    // polled without a direct relay client
  // The worker's session cache: the entry of a contact whose session is committed is dropped.
  SessionCache* cache = nullptr;
  // Where the device lists of the contacts whose linked devices write may be asked for again
  // (session_device_belongs): the transport of a batch that asks relays directly; none leaves
  // the cached lists to decide.
  const messenger_relay_client::TransportConfig* device_lists_over = nullptr;
};

// Appends the contact's stored session rows (newest first in `rows`) restored with the
// contact's pinned Curve25519 key; rows that do not restore are left out.
void append_candidate_sessions(std::vector<CandidateSession>& candidates, std::string_view contact,
                               std::string_view chat, const std::string& peer_curve,
                               std::vector<messenger_store::CryptoSessionListItem> rows);

// The batch's sessions, restored when the first envelope of the batch needs them: a page whose
// envelopes are all settled before the trial (cover traffic, marked, group, other devices')
// restores none of them.
using CandidateLoader = std::function<Result<std::vector<CandidateSession>>()>;
// The one stored session that can open a record, found without restoring the others: the
// session a pre-key message names, or the one whose chain a normal message's ratchet key
// continues (chain_key). Nothing when the record names none that the batch would try; the
// batch then walks all its sessions.
using CandidatePlacer = std::function<Result<std::optional<CandidateSession>>(
    const messenger_crypto::MessengerSession::Route&)>;

// "olm_chain:" and a peer's ratchet key (base64): the id of the session that received on that
// chain, written with each session the account batch commits, so that the chain's next message
// finds its session at once. Kept to the newest 4096, some chains for each of a thousand
// contacts.
std::string chain_key(std::string_view ratchet_key);
inline constexpr int64_t kChainsKept = 4096;

class EnvelopeSteps {
 public:
  // `contact_scope` is the contact of a contact batch: its markers are looked up after the
  // global one and its refusals are marked under it; nothing on the account path, whose
  // markers are all global.
  EnvelopeSteps(messenger_store::EncryptedDb& db, cover::CoverKey cover_key,
                std::optional<std::string> own_tag, std::vector<CandidateSession> candidates,
                std::optional<std::string> contact_scope = std::nullopt);
  // The same with sessions that `load` restores when an envelope first needs them; a failure
  // to load ends the batch there.
  // With `place`, an envelope is first tried on the one session it names, if the sessions are
  // not loaded yet; the chain of every committed normal message is recorded for it.
  static EnvelopeSteps loading(messenger_store::EncryptedDb& db, cover::CoverKey cover_key,
                               std::optional<std::string> own_tag, CandidateLoader load,
                               CandidatePlacer place = nullptr);

  // The batch's sessions so far: none while they are not loaded.
  const std::vector<CandidateSession>& candidates() const { return candidates_; }
  // Restores the batch's sessions unless they are; what the loader gives when that fails.
  Result<void> load_candidates();
  const std::optional<std::string>& own_tag() const { return own_tag_; }

  // Everything before the session trial, in order: another device's "#tag" copy and a raw
  // group message are left alone; a handled envelope is acknowledged again (added to `acks`)
  // only while the relay holds the committed blob and it is no other device's copy; a marked
  // envelope is passed by; cover traffic, a blob that no own wrap key opens, a legacy group
  // payload and a group control get the global marker (its write error ignored). Store only
  // when the handled check cannot read; what the loader gives when the sessions that the
  // other-device check of a handled envelope needs cannot be loaded.
  Result<Screening> screen(const messenger_relay_protocol::Envelope& envelope,
                           const messenger_crypto::DeviceIdentity& slot_identity,
                           std::vector<std::string>& acks);

  // The batch's sessions in order (load_candidates first), each tried on a duplicate; the first
  // that decrypts is replaced by its advanced duplicate and its old state kept for a roll-back.
  // A failed try changes nothing.
  std::optional<OpenedEnvelope> try_sessions(const messenger_crypto::EncryptedEnvelope& record);

  // Adds the session of an accepted first contact as the batch's last entry, under the given
  // contact, chat and device name, holding the frame's open transaction.
  OpenedEnvelope add_first_contact(FirstAccepted accepted, std::string contact_id,
                                   std::string chat_id, std::string device_name);

  // The part of the frame meant for this device.
  base::Result<base::Bytes, PayloadRefusal> payload_of(
      const OpenedEnvelope& opened, const messenger_relay_protocol::Envelope& envelope) const;

  // Undoes what decrypting `opened` changed: a first contact's transaction is rolled back and
  // its session dropped, a stored session gets its old state back.
  void roll_back(OpenedEnvelope& opened);

  // The marker of an envelope this batch will not process again: the contact marker of a
  // contact batch, else the global one. Store when it cannot be written.
  Result<void> mark_refused(const messenger_relay_protocol::Envelope& envelope);

  // In one transaction (the first contact's, else a new immediate one): the bound record, the
  // session row with the contact's trust, the opening-key adoption of a contact's frame, its
  // chat thread and the staged row; then the commit, after which `slot_identity` is a first
  // contact's. Any failure rolls it all back and leaves `slot_identity` as it was. The candidate
  // is then the batch's last saved one.
  Result<void> commit(const messenger_relay_protocol::Envelope& envelope, OpenedEnvelope& opened,
                      base::ByteView payload, const CommitPlan& plan,
                      messenger_crypto::DeviceIdentity& slot_identity);

  // After the commit: the first-set retry hears of the envelope's mailbox, the payload is
  // dispatched with the candidate's "primary" session, and each envelope the dispatch
  // finished is added to `acks` and finished in the store. Any error ends the batch.
  Result<void> dispatch(const InboundBatch& batch,
                        const messenger_relay_protocol::Envelope& envelope,
                        const OpenedEnvelope& opened, base::ByteView payload,
                        std::vector<base::Bytes>& delivered, std::vector<std::string>& acks);

  // What a batch makes of an envelope that none of its sessions opens: its accepted first
  // contact (added with add_first_contact), or nothing when it leaves the envelope or refused it.
  using FirstContact = std::function<Result<std::optional<OpenedEnvelope>>(
      const messenger_relay_protocol::Envelope&, const messenger_crypto::EncryptedEnvelope&)>;

  // The whole road of one envelope: screen; a wrap without an Olm record gets the refusal
  // marker; the session trial, else `first_contact`; what a stored session with a device that
  // no longer belongs to its contact or to the account opened (session_device_belongs, asked
  // over `plan.device_lists_over`) is rolled back and marked like a frame not bound to the
  // envelope, and its device's sessions are dropped (what that device writes later opens on no
  // session); a frame meant for another device is marked too (Store when the marker of an
  // unbound or refused frame cannot be written); then commit under `plan` and dispatch.
  Result<void> take(const InboundBatch& batch, const messenger_relay_protocol::Envelope& envelope,
                    messenger_crypto::DeviceIdentity& slot_identity, const CommitPlan& plan,
                    const FirstContact& first_contact, std::vector<base::Bytes>& delivered,
                    std::vector<std::string>& acks);

  // Moves the session of the last candidate whose commit succeeded out of the batch; nothing
  // when none did. The batch is over then.
  std::optional<messenger_crypto::MessengerSession> take_last_saved();

 private:
  std::optional<OpenedEnvelope> try_candidate(size_t i,
                                              const messenger_crypto::EncryptedEnvelope& record);
  // The session `place_` names for the route, tried alone (kept among the candidates when it
  // opens the record); nothing when it names none or that one does not open it.
  Result<std::optional<OpenedEnvelope>> try_placed(
      const messenger_crypto::MessengerSession::Route& route,
      const messenger_crypto::EncryptedEnvelope& record);
  bool marked(const messenger_relay_protocol::Envelope& envelope);
  void mark_global(const messenger_relay_protocol::Envelope& envelope);

  messenger_store::EncryptedDb& db_;
  cover::CoverKey cover_key_;
  std::optional<std::string> own_tag_;
  std::vector<CandidateSession> candidates_;
  CandidateLoader load_;  // empty once the candidates are loaded
  CandidatePlacer place_;
  std::optional<std::string> contact_scope_;
  std::optional<size_t> last_saved_;
};

}  // namespace messenger_app::messaging
