// The work that the interface's commands hand to an identity's messaging worker: 43 kinds,
// numbered by a one-byte tag in the order of the alternatives (42 ends the worker). A job is
// built on the posting thread, moved through the job channel and run or dropped on the worker
// thread; replies travel back on the channels a job carries. Move-only value.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "messenger_app/runtime/channel.h"
#include "messenger_app/worker/accepted_send.h"
#include "messenger_app/worker/mls_invitee.h"
#include "messenger_app/worker/outgoing_file.h"
#include "messenger_app/worker/worker_control.h"

namespace messenger_app::runtime {

// Shared by a wipe's job and its requester, so the store is wiped once whichever side gets there
// first. Nothing in `outcome` means that no wipe has run yet.
struct WipeOutcomeSlot {
  std::mutex mutex;
  std::optional<WipeReply> outcome;  // guarded by mutex
};

// A trust job's answer once it has run: nothing when a changed key was accepted, and always
// nothing for a contact request accepted or declined (whose outcome the contact list shows);
// else the text of why the changed key was not taken.
using TrustReply = std::optional<std::string>;

namespace jobs {

struct RefreshMailbox {};  // 0
struct Wipe {              // 1
  bool messages = false;
  bool contacts = false;
  bool groups = false;
  uint64_t generation = 0;  // the wipe generation when the request was made
  std::shared_ptr<WipeOutcomeSlot> outcome;
  Sender<WipeReply> reply;
};
struct ResumePendingSends {  // 2
  RelayTarget target;
};
struct SendMsg {  // 3
  RelayTarget target;
  AcceptedSend message;  // as journalled
  // Set when the message id was new to the store: the worker revives the contact's exhausted
  // delivery receipts before it sends, since it alone writes their retry state.
  bool new_message = false;
};
struct SendFile {  // 4: the person's send of a file; its later attempts are SendMsg jobs
  RelayTarget target;
  AcceptedSend message;  // as journalled, its `file` the file's name
  OutgoingFile file;     // the staged pick
};
struct Sync {  // 5
  RelayTarget target;
  std::string chat_id;
  std::string contact_id;  // whose mailbox is polled: the chat id again
};
struct SyncAll {  // 6
  RelayTarget target;
};
struct ProbeRelay {  // 7, not posted
  RelayTarget target;
};
struct AcceptContact {  // 8
  std::string contact_id;
  Sender<TrustReply> reply;
};
struct AcceptChangedKey {  // 9
  std::string contact_id;
  Sender<TrustReply> reply;
};
struct DeclineContact {  // 10
  std::string contact_id;
  Sender<TrustReply> reply;
};
struct Publish {  // 11
  RelayTarget target;
  std::string own_mailbox;
};
struct GroupSend {  // 12
  RelayTarget target;
  std::string group_id;
  std::string own_mailbox;
  std::string message_id;
  std::string text;
};
struct GroupSendFile {  // 13
  RelayTarget target;
  AcceptedSend message;  // as journalled: its group, its sender, its file's name
  OutgoingFile file;     // the staged pick
};
struct GroupSync {  // 14
  RelayTarget target;
  std::string own_mailbox;
  base::SecretBytes owner_token;  // empty when unset
};
struct GroupDistribute {  // 15
  RelayTarget target;
  std::string group_id;
  std::string own_mailbox;
};
struct GroupRekey {  // 16
  RelayTarget target;
  std::string group_id;
  std::string own_mailbox;
};
struct ChannelRegister {  // 17, not posted
  RelayTarget target;
  std::string channel_id;
};
struct ChannelPost {  // 18, not posted
  RelayTarget target;
  std::string channel_id;
  std::string message_id;
  std::string text;
};
struct ChannelPostFile {  // 19, not posted
  RelayTarget target;
  std::string channel_id;
  std::string message_id;
  OutgoingFile file;
};
struct ChannelSync {  // 20, not posted
  RelayTarget target;
  std::string channel_id;
};
struct CallSend {  // 21
  RelayTarget target;
  std::string contact_id;
  std::string chat_id;
  std::string contact_mailbox;
  std::string own_mailbox;
  std::string signal;
};
struct MdRegister {  // 22
  RelayTarget target;
};
struct MdSync {  // 23
  RelayTarget target;
};
struct MlsCreate {  // 24
  RelayTarget target;
  std::string name;
  std::vector<MlsInvitee> invitees;
};
struct MlsSend {  // 25
  RelayTarget target;
  std::string group_id;
  std::string message_id;
  std::string text;
};
struct MlsRemove {  // 26
  RelayTarget target;
  std::string group_id;
  std::string member_mailbox;
};
struct PublishRegistrationLayer {  // 27, not posted
  TransportConfig transport;
  bool not_default_compartment = false;
  std::string network;
  std::string relay;
};
struct RegistrationConfirmAgain {  // 28
  TransportConfig transport;
  bool not_default_compartment = false;
  bool ghost_compartment = false;
  std::vector<std::string> gateways;
  std::string network;
  std::string txid;
};
struct ResumeRegistrationConfirms {  // 29
  TransportConfig transport;
};
struct RegistrationRegister {  // 30
  TransportConfig transport;
  std::string relay;
  std::string gateway;
  std::string network;
  bool not_default_compartment = false;
  bool ghost_compartment = false;
};
struct RegistrationResolve {  // 31
  TransportConfig transport;
  std::string gateway;
  bool by_commitment = false;
  std::string key;
};
struct PaymentBalance {  // 32
  TransportConfig transport;
  std::string network;
  std::string gateway;
};
struct RegistrationHistory {  // 33
  TransportConfig transport;
  std::string network;
  std::string gateway;
};
struct PaymentHistory {  // 34
  TransportConfig transport;
  std::string network;
  std::string gateway;
};
struct NetworkRelays {  // 35, not posted
  TransportConfig transport;
  std::string text;
};
struct RelayStake {  // 36
  TransportConfig transport;
  std::string network;
  std::vector<std::string> gateways;
};
struct RelayDereg {  // 37
  TransportConfig transport;
  std::string network;
  std::vector<std::string> gateways;
};
struct PublishDeviceList {  // 38
  RelayTarget target;
};
struct CoverPing {  // 39
  RelayTarget target;
  std::string own_mailbox;
};
struct RotateIdentity {  // 40
  TransportConfig transport;
  std::string network;
  std::string gateway;
  std::string relay;
};
struct RetryDeactivation {  // 41
  TransportConfig transport;
  std::string network;
  std::string gateway;
};
struct Shutdown {};  // 42

}  // namespace jobs

namespace job_detail {
template <class T, class V>
inline constexpr bool kIsKind = false;
template <class T, class... Kinds>
inline constexpr bool kIsKind<T, std::variant<Kinds...>> = (std::is_same_v<T, Kinds> || ...);
}  // namespace job_detail

struct Job {
  using Kind = std::variant<
      jobs::RefreshMailbox, jobs::Wipe, jobs::ResumePendingSends, jobs::SendMsg, jobs::SendFile,
      jobs::Sync, jobs::SyncAll, jobs::ProbeRelay, jobs::AcceptContact, jobs::AcceptChangedKey,
      jobs::DeclineContact, jobs::Publish, jobs::GroupSend, jobs::GroupSendFile, jobs::GroupSync,
      jobs::GroupDistribute, jobs::GroupRekey, jobs::ChannelRegister, jobs::ChannelPost,
      jobs::ChannelPostFile, jobs::ChannelSync, jobs::CallSend, jobs::MdRegister, jobs::MdSync,
      jobs::MlsCreate, jobs::MlsSend, jobs::MlsRemove, jobs::PublishRegistrationLayer,
      jobs::RegistrationConfirmAgain, jobs::ResumeRegistrationConfirms,
      jobs::RegistrationRegister, jobs::RegistrationResolve, jobs::PaymentBalance,
      jobs::RegistrationHistory, jobs::PaymentHistory, jobs::NetworkRelays, jobs::RelayStake,
      jobs::RelayDereg, jobs::PublishDeviceList, jobs::CoverPing, jobs::RotateIdentity,
      jobs::RetryDeactivation, jobs::Shutdown>;

  // A job of one kind. The constructors, moves and the destructor are defined once for every
  // kind (job*.cpp): inline, every file that passed a job on generated them all.
  template <class Payload>
    requires job_detail::kIsKind<Payload, Kind>
  Job(Payload payload);
  Job(Job&& other) noexcept;
  Job& operator=(Job&& other) noexcept;
  ~Job();

  Kind kind;

  uint8_t tag() const { return uint8_t(kind.index()); }
};

static_assert(std::variant_size_v<Job::Kind> == 43);
inline constexpr uint8_t kShutdownTag = 42;

}  // namespace messenger_app::runtime
