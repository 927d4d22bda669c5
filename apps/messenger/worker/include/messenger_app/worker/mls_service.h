// The MLS group chats as the worker's jobs reach them: creating a group, sealing an
// application message, removing a member (each stored before it answers; creating and
// removing queue the control messages they owe in the profile's MLS outbox, in the transaction
// that saves the change, and answer them too), the broadcast of an application message, and
// the one-to-one raw send that carries a control message to one member. Implemented over the MLS
// and one-to-one code in the program and scripted in tests. Called on the worker thread only; every
// relay request takes the running race's stop token.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/worker/mls_invitee.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/chat_ids.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

// A control message to deliver to one member over the one-to-one session.
struct ControlDelivery {
  std::string contact;
  std::string mailbox;
  base::Bytes payload;
  bool operator==(const ControlDelivery&) const = default;
};

struct CreatedMlsGroup {
  std::string group_id;
  std::vector<ControlDelivery> deliveries;  // one per invitee, in the invitee order
};

struct MlsAppMessage {
  base::Bytes payload;
  std::vector<std::string> recipients;  // the other members' mailboxes
  uint64_t epoch = 0;                   // the group's epoch it was sealed in
};

// The chat of the MLS group `group_id` (its id in hex, as the person's command names it).
inline std::string mls_chat_id(std::string_view group_id) {
  return messenger_store::chat_id_of(messenger_store::ChatKind::MlsGroup, group_id);
}

template <class T>
using MlsStep = base::Result<T, std::string>;

class MlsService {
 public:
  using TransportConfig = messenger_relay_client::TransportConfig;

  virtual ~MlsService() = default;

  virtual MlsStep<CreatedMlsGroup> create_group(messenger_store::EncryptedDb& db,
                                                std::string_view name,
                                                std::span<const MlsInvitee> invitees) = 0;
  virtual MlsStep<MlsAppMessage> seal_app_message(messenger_store::EncryptedDb& db,
                                                  std::string_view group_id,
                                                  std::string_view text) = 0;
  virtual MlsStep<std::vector<ControlDelivery>> remove_member(messenger_store::EncryptedDb& db,
                                                              std::string_view group_id,
                                                              std::string_view mailbox) = 0;
  // The group's epoch now; nothing once this profile holds the group no more.
  virtual std::optional<uint64_t> epoch(messenger_store::EncryptedDb& db,
                                        std::string_view group_id) = 0;
  // The delivery state of an application message at each recipient, in their order.
  virtual messaging::Result<std::vector<messaging::ChatStatus>> broadcast(
      messenger_store::EncryptedDb& db, std::string_view relay, const TransportConfig& transport,
      base::ByteView payload, std::span<const std::string> recipients, std::string_view message_id,
      std::stop_token stop) = 0;
  // One control message to one member, sent from `own_mailbox`.
  virtual messaging::Result<messaging::ChatStatus> deliver_control(
      messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
      std::string_view relay, const TransportConfig& transport, const ControlDelivery& delivery,
      std::string_view own_mailbox, std::stop_token stop) = 0;
};

}  // namespace messenger_app::runtime
