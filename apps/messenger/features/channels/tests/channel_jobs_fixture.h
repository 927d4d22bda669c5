// The channel job tests' side: posts shaped as an owner (or a forger) would build them, the
// envelopes a relay hands out, and a fixture with the channel's record stored, scripted relays
// and the job bodies run against them. The bodies live in channel_jobs_fixture.cpp, compiled
// once for the test program. Single-threaded test helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "channel_fixture.h"
#include "core_crypto/signatures.h"
#include "messenger_app/channels/read_tokens.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::testing {

channels::ChannelKey key_of(const base::Bytes& key);
core_crypto::signatures::KeyPair pair_of(const base::Bytes& secret);

// The frame a post's ct seals: a declared length, then whatever follows.
base::Bytes frame(uint32_t declared, std::string_view rest);

// A post of channel `channel_id` whose ct seals `plain` under `key`, signed by `signer`.
struct PostShape {
  std::string channel_id = "c";
  uint64_t seq = 1;
  base::Bytes plain = frame(5, "hello and padding");
  base::Bytes key = kChannelKey;
  base::Bytes signer = kChannelSignPriv;
  std::optional<base::Bytes> ct;  // replaces the sealed frame
  size_t sig_size = 64;
  bool flip_sig = false;
};

base::Bytes post_bytes(const PostShape& shape);

// The envelope `id` of the channel's mailbox carrying `sealed_blob`.
messenger_relay_protocol::Envelope envelope(std::string id, base::Bytes sealed_blob);

class ChannelJobs : public ::testing::Test {
 protected:
  void SetUp() override;
  void write_record(std::optional<base::Bytes> sign_priv, base::Bytes chan_key = kChannelKey,
                    std::optional<base::Bytes> sign_pub = std::nullopt);
  void relays(std::initializer_list<int> statuses, std::string body = "[]");
  std::vector<base::Bytes> read_tokens_sent(size_t relay);
  messaging::Result<messaging::ChatStatus> post(std::string_view text);
  messaging::Result<size_t> sync();
  std::vector<std::string> texts();

  TempDir dir_;
  messenger_store::EncryptedDb db_ = scratch_db(dir_);
  messaging::HistoryKey history_ = test_key(0x33);
  ScriptedRelays relays_;
  std::vector<messenger_relay_client::RelayClient> clients_;
};

}  // namespace messenger_app::testing
