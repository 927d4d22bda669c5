// The first prekey publications of relay tests: defined apart from the relay process itself,
// which the benchmarks also build, since a refusal here fails the running test.
#include <gtest/gtest.h>

#include "messenger_relay_client/relay_client.h"
#include "relay_process.h"

namespace e2e {

bool register_mailbox(const messenger_relay_client::RelayClient& relay, std::string_view mailbox,
                      const base::Bytes& owner_token) {
  return publish_bundle(relay, mailbox, owner_token, {1, 2, 3}, {4, 5}, {});
}

bool publish_bundle(const messenger_relay_client::RelayClient& relay, std::string_view mailbox,
                    const base::Bytes& owner_token, const base::Bytes& header,
                    const base::Bytes& signature, std::vector<base::Bytes> one_time) {
  messenger_relay_protocol::PublishPrekeysRequest publish;
  publish.bundle.mailbox = std::string(mailbox);
  publish.bundle.bundle_version = 1;
  publish.bundle.generation = 1;
  publish.bundle.signed_prekey_blob = header;
  publish.bundle.signed_prekey_sig = signature;
  publish.bundle.one_time_prekeys = std::move(one_time);
  publish.owner_token = owner_token;
  auto published = relay.publish_prekeys(publish);
  if (!published)
    ADD_FAILURE() << relay.base() << ": " << messenger_relay_client::display(published.error());
  return published.has_value();
}

}  // namespace e2e
