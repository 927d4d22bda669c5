// The jobs a messaging worker's handle posts, one method per kind: each builds its job and
// hands it to the worker's queue. The sends that are journalled first live in
// messaging_worker.cpp.
#include <utility>

#include "base/utf8.h"
#include "messenger_app/worker/messaging_worker.h"

namespace messenger_app::runtime {

// The result of post is dropped, here and in the other methods that return nothing: if the worker
// is gone, the job is not queued and the caller is not told. They take no store lock and do not
// ask accepting, since they journal nothing.
void MessagingWorker::refresh_mailbox() { post(Job{jobs::RefreshMailbox{}}); }

// Also called by network_seen when the connection comes back after having been seen offline.
void MessagingWorker::resume_pending_sends(RelayTarget target) {
  post(Job{jobs::ResumePendingSends{std::move(target)}});
}

void MessagingWorker::resume_registration_confirms(TransportConfig transport) {
  post(Job{jobs::ResumeRegistrationConfirms{std::move(transport)}});
}

void MessagingWorker::sync(RelayTarget target, std::string chat_id) {
  // In a one-to-one chat the contact id equals the chat id. The copy has to be made before chat_id
  // is moved into the job, or the second field would take a moved-from string.
  std::string contact_id = chat_id;
  post(Job{jobs::Sync{std::move(target), std::move(chat_id), std::move(contact_id)}});
}

// Can be called often at little cost: JobQueues::receive drops this job while another of its kind
// is queued, and the target of the earlier one is used.
void MessagingWorker::sync_all(RelayTarget target) { post(Job{jobs::SyncAll{std::move(target)}}); }

void MessagingWorker::publish(RelayTarget target, std::string own_mailbox) {
  post(Job{jobs::Publish{std::move(target), std::move(own_mailbox)}});
}

// Coalesced like sync_all, so while one is queued, a later call's mailbox and owner token are
// dropped with their job. The token is moved all the way and no copy is made here.
void MessagingWorker::group_sync(RelayTarget target, std::string own_mailbox,
                                 base::SecretBytes owner_token) {
  post(Job{jobs::GroupSync{std::move(target), std::move(own_mailbox), std::move(owner_token)}});
}

void MessagingWorker::group_distribute(RelayTarget target, std::string group_id,
                                       std::string own_mailbox) {
  post(Job{jobs::GroupDistribute{std::move(target), std::move(group_id), std::move(own_mailbox)}});
}

void MessagingWorker::group_rekey(RelayTarget target, std::string group_id,
                                  std::string own_mailbox) {
  post(Job{jobs::GroupRekey{std::move(target), std::move(group_id), std::move(own_mailbox)}});
}

void MessagingWorker::call_send(RelayTarget target, std::string contact_id, std::string chat_id,
                                std::string contact_mailbox, std::string own_mailbox,
                                std::string signal) {
  post(Job{jobs::CallSend{std::move(target), std::move(contact_id), std::move(chat_id),
                          std::move(contact_mailbox), std::move(own_mailbox), std::move(signal)}});
}

void MessagingWorker::md_register(RelayTarget target) {
  post(Job{jobs::MdRegister{std::move(target)}});
}

void MessagingWorker::md_sync(RelayTarget target) { post(Job{jobs::MdSync{std::move(target)}}); }

void MessagingWorker::mls_create(RelayTarget target, std::string_view name,
                                 std::span<const std::string> members) {
  std::vector<MlsInvitee> invitees;
  // Each entry is split at its first colon, so "ann : box:1" gives the contact "ann" and the
  // mailbox "box:1". Entries such as "ann", ":box" or "ann:" are skipped without a word, and the
  // job is posted even if no invitee is left.
  for (std::string_view entry : members) {
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view contact = base::trim(entry.substr(0, colon));
    std::string_view mailbox = base::trim(entry.substr(colon + 1));
    if (contact.empty() || mailbox.empty()) continue;
    // The views point into the caller's strings, which the job may outlive, so both parts are
    // copied.
    invitees.push_back({std::string(contact), std::string(mailbox)});
  }
  post(Job{jobs::MlsCreate{std::move(target), std::string(base::trim(name)), std::move(invitees)}});
}

// The mailbox is trimmed just as mls_create trims those it invites, so the same typed address
// matches in both.
void MessagingWorker::mls_remove(RelayTarget target, std::string group_id,
                                 std::string_view member_mailbox) {
  post(Job{jobs::MlsRemove{std::move(target), std::move(group_id),
                           std::string(base::trim(member_mailbox))}});
}

// The two flags sit side by side and are passed by position, so swapping them would still compile.
// The order must be that of the fields in jobs::RegistrationConfirmAgain.
void MessagingWorker::registration_confirm_again(TransportConfig transport,
                                                 bool not_default_compartment,
                                                 bool ghost_compartment,
                                                 std::vector<std::string> gateways,
                                                 std::string network, std::string txid) {
  post(Job{jobs::RegistrationConfirmAgain{std::move(transport), not_default_compartment,
                                          ghost_compartment, std::move(gateways),
                                          std::move(network), std::move(txid)}});
}

// The order differs from registration_confirm_again: here the strings come first and the flags
// last. Relay, gateway and network are all plain strings, so the compiler does not notice if two
// are exchanged.
void MessagingWorker::registration_register(TransportConfig transport, std::string relay,
                                            std::string gateway, std::string network,
                                            bool not_default_compartment, bool ghost_compartment) {
  post(Job{jobs::RegistrationRegister{std::move(transport), std::move(relay), std::move(gateway),
                                      std::move(network), not_default_compartment,
                                      ghost_compartment}});
}

void MessagingWorker::registration_resolve(TransportConfig transport, std::string gateway,
                                           bool by_commitment, std::string key) {
  post(Job{jobs::RegistrationResolve{std::move(transport), std::move(gateway), by_commitment,
                                     std::move(key)}});
}

// Network comes before gateway, in this and the two history methods below, while
// registration_register takes the gateway first.
void MessagingWorker::payment_balance(TransportConfig transport, std::string network,
                                      std::string gateway) {
  post(Job{jobs::PaymentBalance{std::move(transport), std::move(network), std::move(gateway)}});
}

void MessagingWorker::registration_history(TransportConfig transport, std::string network,
                                           std::string gateway) {
  post(
      Job{jobs::RegistrationHistory{std::move(transport), std::move(network), std::move(gateway)}});
}

void MessagingWorker::payment_history(TransportConfig transport, std::string network,
                                      std::string gateway) {
  post(Job{jobs::PaymentHistory{std::move(transport), std::move(network), std::move(gateway)}});
}

// Takes a list of gateways, as relay_dereg does, where the balance and history jobs take one.
void MessagingWorker::relay_stake(TransportConfig transport, std::string network,
                                  std::vector<std::string> gateways) {
  post(Job{jobs::RelayStake{std::move(transport), std::move(network), std::move(gateways)}});
}

void MessagingWorker::relay_dereg(TransportConfig transport, std::string network,
                                  std::vector<std::string> gateways) {
  post(Job{jobs::RelayDereg{std::move(transport), std::move(network), std::move(gateways)}});
}

void MessagingWorker::publish_device_list(RelayTarget target) {
  post(Job{jobs::PublishDeviceList{std::move(target)}});
}

// Also coalesced on receipt, so pings posted faster than the worker takes them do not pile up in
// its queue.
void MessagingWorker::cover_ping(RelayTarget target, std::string own_mailbox) {
  post(Job{jobs::CoverPing{std::move(target), std::move(own_mailbox)}});
}

// The three strings run network, gateway, relay, which is the reverse of registration_register.
void MessagingWorker::rotate_identity(TransportConfig transport, std::string network,
                                      std::string gateway, std::string relay) {
  post(Job{jobs::RotateIdentity{std::move(transport), std::move(network), std::move(gateway),
                                std::move(relay)}});
}

void MessagingWorker::retry_deactivation(TransportConfig transport, std::string network,
                                         std::string gateway) {
  post(Job{jobs::RetryDeactivation{std::move(transport), std::move(network), std::move(gateway)}});
}

// The reply's sender travels inside the job, and the caller keeps the receiving end. If the job is
// destroyed without an answer, the sender goes with it, so the caller must be ready for a receiver
// that yields no reply. The job is a priority kind and is allowed during rotation recovery.
Receiver<TrustReply> MessagingWorker::accept_contact(std::string contact_id) {
  auto [reply, answer] = make_channel<TrustReply>();
  post(Job{jobs::AcceptContact{std::move(contact_id), std::move(reply)}});
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(answer);
}

// Answers in the same way as accept_contact, but is not a priority kind: with both waiting in the
// queue, an accept posted later is picked first.
Receiver<TrustReply> MessagingWorker::decline_contact(std::string contact_id) {
  auto [reply, answer] = make_channel<TrustReply>();
  post(Job{jobs::DeclineContact{std::move(contact_id), std::move(reply)}});
  return std::move(answer);
}

// Like accept_contact, a priority kind that may also run during rotation recovery, with its answer
// coming through the returned receiver.
Receiver<TrustReply> MessagingWorker::accept_changed_key(std::string contact_id) {
  auto [reply, answer] = make_channel<TrustReply>();
  post(Job{jobs::AcceptChangedKey{std::move(contact_id), std::move(reply)}});
  return std::move(answer);
}

}  // namespace messenger_app::runtime
