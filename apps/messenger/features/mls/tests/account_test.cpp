// The profile's MLS state, identity and group metadata on real profile databases: the stored
// map form, a stored state that cannot be read failing the operation with nothing written, the
// identity surviving a group wipe, and the metadata records and index.
#include "messenger_app/mls/account.h"

#include <gtest/gtest.h>

#include "messenger_app/mls/group_creation.h"
#include "messenger_app/mls/group_meta.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/group_keys.h"
#include "messenger_store/wipe.h"
#include "profile.h"

namespace messenger_app::mls {
namespace {

using testing::Profile;

base::Bytes bytes(std::initializer_list<uint8_t> list) { return base::Bytes(list); }

// Bytes as the map form writes them: [1,2,3].
std::string wire_bytes(base::ByteView b) {
  std::string out = "[";
  for (size_t i = 0; i < b.size(); ++i) out += (i ? "," : "") + std::to_string(b[i]);
  return out + "]";
}

TEST(MlsAccount, EmptyProfileHasNoStateGroupsOrMetadata) {
  Profile p;
  ProviderState provider = MUST(load_account(p.db()));
  EXPECT_TRUE(provider->entries().empty());
  EXPECT_TRUE(list_mls_groups(p.db()).empty());
  EXPECT_EQ(load_meta(p.db(), "00"), MlsGroupMeta{});
  EXPECT_EQ(base::as_text(self_name(p.db())), "self");
}

TEST(MlsAccount, MapFormIsWrittenAndReadBack) {
  Profile p;
  ProviderState provider = MUST(load_account(p.db()));
  provider->write(bytes({1, 2}), bytes({3}));
  MUST(save_account(p.db(), *provider));
  EXPECT_EQ(p.text(kIdentityStoreKey), "[]") << "no identity yet";
  EXPECT_EQ(p.text(messenger_store::kMlsStoreKey), "[[[1,2],[3]]]");

  // A key listed twice keeps its last value; an empty map is [].
  p.put(messenger_store::kMlsStoreKey, "[[[1],[2]],[[1],[3]],[[],[]]]");
  provider = MUST(load_account(p.db()));
  EXPECT_EQ(provider->read(bytes({1})), bytes({3}));
  EXPECT_EQ(provider->read(bytes({})), bytes({}));
  EXPECT_EQ(provider->entries().size(), 2u);
}

TEST(MlsAccount, IdentityPairLivesOnlyInTheIdentityStore) {
  Profile p("mbx-alice");
  ProviderState provider = MUST(load_account(p.db()));
  MlsIdentity identity = MUST(ensure_identity(p.db(), *provider, self_name(p.db())));
  EXPECT_EQ(base::as_text(identity.credential.identity), "mbx-alice");
  EXPECT_EQ(p.text(kIdentityNameKey), "mbx-alice");
  auto key_id = ::mls::Provider::signer_key_id(identity.signature_key);
  const std::string stored_pair = *p.text(kIdentityStoreKey);
  EXPECT_NE(stored_pair, "[]");
  EXPECT_EQ(p.text(messenger_store::kMlsStoreKey), "[]");

  // A stale copy of the pair in "mls_store" loses to the identity store and is written back
  // only there.
  std::string stale = "[[" + wire_bytes(key_id) + ",[9]],[[7],[8]]]";
  p.put(messenger_store::kMlsStoreKey, stale);
  provider = MUST(load_account(p.db()));
  EXPECT_EQ(provider->signer(identity.signature_key)->public_key, identity.key_pair.public_key);
  MUST(save_account(p.db(), *provider));
  EXPECT_EQ(p.text(messenger_store::kMlsStoreKey), "[[[7],[8]]]");
  EXPECT_EQ(p.text(kIdentityStoreKey), stored_pair);
}

// An operation that cannot read the stored state fails and writes nothing: saving an empty
// state over it would lose every group and key package, and a new key pair the identity.
TEST(MlsAccount, UnreadableStateFailsTheOperationAndWritesNothing) {
  struct Case {
    const char* what;
    std::string_view key;
    const char* value;
  } cases[] = {
      {"not JSON", messenger_store::kMlsStoreKey, "garbage"},
      {"a byte out of range", messenger_store::kMlsStoreKey, "[[[1],[300]]]"},
      {"an entry of one element", kIdentityStoreKey, "[[[1]]]"},
      {"an object", kIdentityStoreKey, "{}"},
  };
  for (const auto& c : cases) {
    Profile p("mbx-alice");
    p.put(c.key, c.value);
    auto before = p.entries();
    auto created = mls_create_group(p.db(), "team", {});
    ASSERT_FALSE(created) << c.what;
    EXPECT_TRUE(created.error().starts_with("stored MLS state \"" + std::string(c.key) +
                                            "\" is unreadable: "))
        << created.error();
    EXPECT_EQ(p.entries(), before) << c.what;
  }
}

TEST(MlsAccount, PublicKeyWithoutItsPairIsAnErrorNotANewIdentity) {
  Profile p;
  p.put(kIdentityPublicKey, std::string(32, 'k'));
  auto before = p.entries();
  ProviderState provider = MUST(load_account(p.db()));
  auto identity = ensure_identity(p.db(), *provider, base::as_bytes("self"));
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error(), "MLS identity signer missing");
  EXPECT_EQ(save_account(p.db(), *provider).error(), "MLS identity signer missing");
  EXPECT_EQ(p.entries(), before);
}

TEST(MlsAccount, GroupWipeKeepsTheIdentity) {
  Profile p("mbx-alice");
  CreatedGroup created = MUST(mls_create_group(p.db(), "team", {}));
  const auto public_key = p.text(kIdentityPublicKey);
  ASSERT_TRUE(public_key);
  MUST(messenger_store::wipe_all_groups(p.db()));
  EXPECT_TRUE(list_mls_groups(p.db()).empty());
  EXPECT_FALSE(p.text(messenger_store::kMlsStoreKey));

  auto before = p.entries();
  ProviderState provider = MUST(load_account(p.db()));
  EXPECT_FALSE(load_group(*provider, MUST(base::from_hex(created.gid_hex))));
  MlsIdentity identity = MUST(ensure_identity(p.db(), *provider, self_name(p.db())));
  EXPECT_EQ(std::string(base::as_text(identity.signature_key)), *public_key);
  EXPECT_EQ(p.entries(), before) << "the kept identity is only read";
}

TEST(MlsGroupMeta, RecordsAndIndex) {
  Profile p;
  MlsGroupMeta meta{"Team \"A\"", true,  bytes({0, 255}), {{"c1", "m1"}, {"c1", "m1"}},
                    {"m2"},       "mine"};
  MUST(save_meta(p.db(), "00ff", meta));
  MUST(save_meta(p.db(), "00ff", meta));
  MUST(save_meta(p.db(), "01", {}));
  EXPECT_EQ(p.text("mlsmeta:00ff"),
            "{\"name\":\"Team \\\"A\\\"\",\"is_owner\":true,\"gid\":[0,255],\"invited\":[[\"c1\","
            "\"m1\"],[\"c1\",\"m1\"]],\"member_mailboxes\":[\"m2\"],\"owner_mailbox\":\"mine\"}");
  EXPECT_EQ(p.text(kGroupIndexKey), "[\"00ff\",\"01\"]");
  EXPECT_EQ(load_meta(p.db(), "00ff"), meta);
  EXPECT_EQ(list_mls_groups(p.db()),
            (std::vector<MlsGroupRow>{{"00ff", "Team \"A\"", true}, {"01", "", false}}));

  // Without owner_mailbox the owner is empty; without invited the record is empty; unknown
  // fields are ignored; an index entry without a record lists with an empty name.
  p.put("mlsmeta:02",
        "{\"name\":\"n\",\"is_owner\":false,\"gid\":[2],\"invited\":[],"
        "\"member_mailboxes\":[],\"later\":1}");
  EXPECT_EQ(load_meta(p.db(), "02"), (MlsGroupMeta{"n", false, bytes({2}), {}, {}, ""}));
  p.put("mlsmeta:03", "{\"name\":\"n\",\"is_owner\":false,\"gid\":[3],\"member_mailboxes\":[]}");
  EXPECT_EQ(load_meta(p.db(), "03"), MlsGroupMeta{});
  p.put(kGroupIndexKey, "[\"00ff\",\"09\"]");
  EXPECT_EQ(list_mls_groups(p.db()),
            (std::vector<MlsGroupRow>{{"00ff", "Team \"A\"", true}, {"09", "", false}}));

  // An index that is not a list of strings fails the save after the record was written.
  p.put(kGroupIndexKey, "{\"a\":1}");
  EXPECT_FALSE(save_meta(p.db(), "04", meta));
  EXPECT_TRUE(p.text("mlsmeta:04"));
  EXPECT_TRUE(list_mls_groups(p.db()).empty());
}

TEST(MlsGroupMeta, SelfNameAndChatIds) {
  Profile p;
  p.put(messenger_store::kOwnMailboxKey, "");
  EXPECT_EQ(base::as_text(self_name(p.db())), "self");
  p.put(messenger_store::kOwnMailboxKey, "mbx-9");
  EXPECT_EQ(base::as_text(self_name(p.db())), "mbx-9");
  EXPECT_EQ(mls_chat_id_from_gid(bytes({0x00, 0xff, 0x10})), "mls:00ff10");
  EXPECT_EQ(mls_chat_id_from_gid({}), "mls:");
}

}  // namespace
}  // namespace messenger_app::mls
