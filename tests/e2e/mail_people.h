// Test helpers of the mail-sync tests: real profiles that publish their bundle on a swarm of
// real relays on loopback, send with the one-to-one attempt, fetch their mail with the poll
// round or sync one chat with their own session cache; the fixture that starts the relays and
// the exchange in which A's first text becomes B's contact request and B's reply comes back.
// Single-threaded test helpers.
#pragma once

#include <algorithm>
#include <map>
#include <optional>

#include "messenger_app/chain_heights/chain_heights.h"
#include "messenger_app/inbound_handlers/poll_handlers.h"
#include "messenger_app/mail_sync/contact_sync.h"
#include "messenger_app/mail_sync/poll_cursor.h"
#include "messenger_app/mail_sync/poll_round.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/pair_root.h"
#include "messenger_app/messaging/publication_rule.h"
#include "messenger_app/messaging/session_cache.h"
#include "messenger_app/one_to_one/cached_send.h"
#include "messenger_app/one_to_one/chat_sync.h"
#include "messenger_app/publication/key_publication.h"
#include "messenger_app/recipient_acks/recipient_ack.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"
#include "relay_process.h"

namespace e2e {

namespace messaging = messenger_app::messaging;
namespace routing = messenger_app::swarm_routing;
namespace rc = messenger_relay_client;
namespace store = messenger_store;
using messaging::ChatStatus;

constexpr std::string_view kAliceMailbox = "mb-alice-000000000";
constexpr std::string_view kBobMailbox = "mb-bob-00000000000";
constexpr std::string_view kAliceChat = "chat-bob";

// A real profile that publishes its bundle, sends with the one-to-one attempt and fetches its
// mail with the sync-all polls.
class Person : public messenger_app::testing::SenderProfile {
 public:
  explicit Person(std::string_view mailbox) : mailbox_(mailbox) {}

  // With the network's swarm of the relays, which every profile sees alike.
  void publish(const std::vector<routing::testing::RelayEndpoint>& relays);

  messaging::Result<ChatStatus> send(std::string_view contact, std::string_view contact_mailbox,
                                     std::string_view chat, std::string_view id,
                                     std::string_view text);

  std::optional<messaging::SyncAllPolls> round(const messaging::InboundHandlers& handlers,
                                               std::stop_token stop = {});
  std::optional<messaging::SyncAllPolls> round() { return round(handlers_); }

  // The sync of one chat with the contact, as the sync job runs it.
  std::optional<messaging::ObservedPoll> sync(std::string_view contact, std::string_view chat,
                                              const messaging::InboundHandlers& handlers,
                                              std::stop_token stop = {});
  std::optional<messaging::ObservedPoll> sync(std::string_view contact, std::string_view chat) {
    return sync(contact, chat, handlers_);
  }

  // The one contact request of the store and its thread.
  std::pair<std::string, std::string> request();

  std::string_view mailbox() const { return mailbox_; }
  base::Bytes owner_token() {
    return store::get_blob(db(), messenger_store::kOwnerTokenKey).value();
  }

  rc::TransportConfig transport;
  messaging::SessionCache& cache() { return cache_; }
  // The chat rows that the last round or sync wrote, in their order.
  std::vector<messaging::StoredRow> stored;

 private:
  std::string mailbox_;
  messaging::InboundHandlers handlers_ = messaging::poll_handlers();
  messaging::SessionCache cache_;
};

class MailSync : public ::testing::Test {
 protected:
  explicit MailSync(size_t relays = 1) : relay_count_(relays) {}

  void SetUp() override;

  // What relay `i` holds for the mailbox.
  size_t held(size_t i, std::string_view mailbox, const base::Bytes& owner);
  // What every relay holds in the profile's account mailbox and its pair mailboxes with
  // `contact`, summed.
  size_t held_for(Person& person, std::string_view contact);

  // A sends, B's round takes the request, B accepts and replies, A's round takes the reply.
  void exchange();

  size_t relay_count_;
  std::vector<PlainRelay> relays_;
  std::vector<std::string> bases_;
  std::vector<routing::testing::RelayEndpoint> endpoints_;
  Person alice_{kAliceMailbox};
  Person bob_{kBobMailbox};
};

}  // namespace e2e
