#include "messenger_relay_server/relay_keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "messenger_relay_server/testing/relay_fixture.h"
#include "messenger_relay_server/tls_identity.h"

namespace messenger_relay_server {
namespace {

std::optional<base::Bytes> meta(const StoreHandle& store, std::string_view key) {
  return store->locked([&](RelayStore& s) { return s.get_meta(key).value(); });
}

void put(const StoreHandle& store, std::string_view key, base::ByteView value) {
  store->locked([&](RelayStore& s) { ASSERT_TRUE(s.put_meta(key, value)); });
}

TEST(RelayKeys, FirstUseCreatesEachKeyAndLaterCallsReturnIt) {
  auto store = memory_store();
  auto identity = relay_identity_pubkey(store);
  ASSERT_TRUE(identity);
  ASSERT_EQ(meta(store, kIdentityKeyMeta)->size(), 32u);
  EXPECT_EQ(relay_identity_pubkey(store), identity);

  auto onion = store->locked([](RelayStore& s) { return relay_onion_key(s); });
  ASSERT_TRUE(onion);
  EXPECT_EQ(meta(store, kOnionKeyMeta)->size(), 32u);
  auto again = store->locked([](RelayStore& s) { return relay_onion_key(s); });
  EXPECT_EQ(again->public_bytes(), onion->public_bytes());

  auto transport = relay_transport_key_pkcs8(store);
  ASSERT_TRUE(transport);
  EXPECT_EQ(base::Bytes(transport->view().begin(), transport->view().end()),
            meta(store, kTransportKeyMeta));
  EXPECT_TRUE(*relay_transport_key_pkcs8(store) == *transport);
  // The stored key is a usable signing key.
  std::vector<std::string> names = {"localhost"};
  EXPECT_TRUE(tls_identity::self_signed_with_key(transport->view(), names));
}

// The kept identity key is always the stored one: a key created inside a batch that is then
// rolled back is not kept, and a key read from the store is kept without reading it again.
TEST(RelayKeys, TheKeptIdentityKeyIsTheOneTheStoreHolds) {
  auto store = memory_store();
  auto kept = kept_identity_key();
  auto dropped = store->locked([&](RelayStore& s) {
    EXPECT_TRUE(s.begin_batch());
    auto key = kept(s);
    s.abandon_batch();
    return key;
  });
  ASSERT_TRUE(dropped);
  EXPECT_EQ(meta(store, kIdentityKeyMeta), std::nullopt);

  auto created = store->locked([&](RelayStore& s) { return kept(s); });
  ASSERT_TRUE(created);
  EXPECT_NE(created->public_key_bytes(), dropped->public_key_bytes());
  auto read = store->locked([&](RelayStore& s) { return kept(s); });
  ASSERT_TRUE(read);
  EXPECT_EQ(read->public_key_bytes(), created->public_key_bytes());
  EXPECT_EQ(relay_identity_pubkey(store), created->public_key_bytes());

  put(store, kIdentityKeyMeta, base::Bytes(32, 5));
  auto again = store->locked([&](RelayStore& s) { return kept(s); });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key_bytes(), created->public_key_bytes());
}

TEST(RelayKeys, EntryOfTheWrongLengthIsAbsentAndLeftAsItIs) {
  for (auto key : {kIdentityKeyMeta, kOnionKeyMeta}) {
    auto store = memory_store();
    base::Bytes short_entry(31, 7);
    put(store, key, short_entry);
    bool found = store->locked([&](RelayStore& s) {
      return key == kIdentityKeyMeta ? relay_identity_key(s).has_value()
                                     : relay_onion_key(s).has_value();
    });
    EXPECT_FALSE(found) << key;
    EXPECT_EQ(meta(store, key), short_entry) << key;
  }
}

TEST(RelayKeys, EmptyTransportEntryIsReplacedByANewKey) {
  auto store = memory_store();
  put(store, kTransportKeyMeta, {});
  auto key = relay_transport_key_pkcs8(store);
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->empty());
  EXPECT_EQ(meta(store, kTransportKeyMeta)->size(), key->size());
}

TEST(RelayKeys, StoredTransportKeyIsHandedOutUnparsed) {
  auto store = memory_store();
  base::Bytes odd = {1, 2, 3};
  put(store, kTransportKeyMeta, odd);
  auto key = relay_transport_key_pkcs8(store);
  ASSERT_TRUE(key);
  EXPECT_EQ(base::Bytes(key->view().begin(), key->view().end()), odd);
}

TEST(RelayKeys, ReopenedStoreGivesTheSameKeys) {
  auto dir = std::filesystem::temp_directory_path() / ("relay-keys-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto path = (dir / "relay.sqlite").string();
  std::string secret(32, 'k');
  auto open = [&] {
    messenger_relay_store::RelayStoreLimits limits;
    auto store = RelayStore::open(path, limits, messenger_relay_store::RelayMode::Public,
                                  base::as_bytes(secret));
    return shared(std::move(store).value(), false);
  };
  std::optional<std::array<uint8_t, 32>> identity;
  base::Bytes onion;
  base::Bytes transport;
  {
    auto store = open();
    identity = relay_identity_pubkey(store);
    auto key = store->locked([](RelayStore& s) { return relay_onion_key(s); });
    onion.assign(key->public_bytes().begin(), key->public_bytes().end());
    auto tls = relay_transport_key_pkcs8(store);
    transport.assign(tls->view().begin(), tls->view().end());
  }
  auto store = open();
  EXPECT_EQ(relay_identity_pubkey(store), identity);
  auto key = store->locked([](RelayStore& s) { return relay_onion_key(s); });
  EXPECT_EQ(base::Bytes(key->public_bytes().begin(), key->public_bytes().end()), onion);
  auto tls = relay_transport_key_pkcs8(store);
  EXPECT_EQ(base::Bytes(tls->view().begin(), tls->view().end()), transport);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace messenger_relay_server
