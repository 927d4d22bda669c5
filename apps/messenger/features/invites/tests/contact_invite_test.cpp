// Contact invite links: the writer's exact text, the parser's refusals and the parts it drops,
// anchors from a real profile's stored relay list, the network check, and pinning and reply
// mailboxes in a real profile database.
#include "messenger_app/invites/contact_invite.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_crypto/prekeys.h"
#include "messenger_registration/swarm.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace messenger_app::invite {
namespace {

namespace t = messenger_app::testing;
namespace sr = messenger_app::swarm_routing;
namespace messaging = messenger_app::messaging;

constexpr std::string_view kIdentityJson = R"({"ed25519_b64":"AAAA","curve25519_b64":"BBBB"})";
const std::string kZeros(64, '0');
constexpr std::array<uint8_t, 32> kZeroHash{};

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string link_of(std::string_view json) {
  return std::string(kInvitePrefix) +
         base::to_base64(base::as_bytes(json), base::Base64::UrlUnpadded);
}

// The JSON inside a link the builder wrote.
std::string json_in(std::string_view link) {
  EXPECT_TRUE(link.starts_with(kInvitePrefix)) << link;
  auto json = base::from_base64(link.substr(kInvitePrefix.size()), base::Base64::UrlUnpadded);
  EXPECT_TRUE(json.has_value()) << link;
  return json ? std::string(base::as_text(*json)) : std::string();
}

std::string anchor_json(std::string_view net, std::string_view relays,
                        std::string_view gen = kZeros) {
  return R"({"v":3,"mbx":"m","anc":{"net":")" + std::string(net) + R"(","gen":")" +
         std::string(gen) + R"(","h":7,"blk":")" + kZeros + R"(","rly":)" + std::string(relays) +
         "}}";
}

TEST(ContactInviteWriter, LinksWithoutAnchor) {
  EXPECT_EQ(json_in(build_contact_invite("mb-1", "Аня \"A\"", base::as_bytes(kIdentityJson),
                                         "https://r.example")),
            R"({"v":2,"mbx":"mb-1","name":"Аня \"A\"","idk":")" +
                base::to_base64(base::as_bytes(kIdentityJson), base::Base64::UrlUnpadded) +
                R"(","rly":"https://r.example"})");
  // No identity: version 1; no relay: the key left out.
  EXPECT_EQ(json_in(build_contact_invite("mb-1", "", {}, "")),
            R"({"v":1,"mbx":"mb-1","name":"","idk":""})");
}

TEST(ContactInviteWriter, AnchorTakesTheFirstThreeRelaysWithAnAddress) {
  InviteAnchor anchor{.net = "testnet",
                      .relays = {{"a", "", ""},
                                 {"b", "", "http://b.onion"},
                                 {"c", "https://c", ""},
                                 {"d", "https://d", "http://d.onion"},
                                 {"e", "https://e", ""}},
                      .height = 0};
  anchor.genesis.fill(0xAB);
  EXPECT_EQ(
      json_in(build_contact_invite_v3("mb-1", "n", {}, anchor)),
      R"({"v":3,"mbx":"mb-1","name":"n","idk":"","rly":"http://b.onion","anc":{"net":"testnet","gen":")" +
          repeated("ab", 32) + R"(","h":0,"blk":")" + kZeros +
          R"(","rly":[{"id":"b","h":"","o":"http://b.onion"},{"id":"c","h":"https://c","o":""},{"id":"d","h":"https://d","o":"http://d.onion"}]}})");

  // A blank chain id leaves the anchor out but still names the first relay; the version stays 2
  // without an identity key.
  anchor.net = " \t\u3000";
  EXPECT_EQ(json_in(build_contact_invite_v3("mb-1", "n", {}, anchor)),
            R"({"v":2,"mbx":"mb-1","name":"n","idk":"","rly":"http://b.onion"})");
  // No relay with an address: no anchor and no relay.
  anchor.net = "testnet";
  anchor.relays = {{"a", "", ""}};
  EXPECT_EQ(json_in(build_contact_invite_v3("mb-1", "n", {}, anchor)),
            R"({"v":2,"mbx":"mb-1","name":"n","idk":""})");
}

TEST(ContactInviteReader, WhatTheWriterWroteComesBack) {
  InviteAnchor anchor{.net = "testnet", .relays = {{"r1", "https://r1", "http://r1.onion"}}};
  anchor.height = 18'446'744'073'709'551'615u;
  anchor.block.fill(0xCD);
  std::string link = build_contact_invite_v3("mb-1", "Аня", base::as_bytes(kIdentityJson), anchor);
  auto invite = parse_contact_invite("  " + link + "\n");
  ASSERT_TRUE(invite.has_value());
  EXPECT_EQ(*invite, (ContactInvite{.mailbox = "mb-1",
                                    .name = "Аня",
                                    .identity = base::to_bytes(kIdentityJson),
                                    .relay = "https://r1",
                                    .anchor = anchor,
                                    .version = 3}));
  // Unicode white space around the link is trimmed too.
  EXPECT_TRUE(parse_contact_invite("\u00A0\u2028" + link + "\u3000").has_value());
}

// A card of another compartment names the account behind it after the fields every card has;
// a reader that does not know them ignores them.
TEST(ContactInviteReader, TheAccountBehindARequestCardComesBack) {
  const InviteAccount account{.mailbox = "mb-acc", .identity = base::to_bytes(kIdentityJson)};
  const std::string link = build_contact_invite("mb-req-1", "", base::as_bytes("{}"), "", account);
  EXPECT_EQ(json_in(link),
            R"({"v":2,"mbx":"mb-req-1","name":"","idk":"e30","amb":"mb-acc","aidk":")" +
                base::to_base64(base::as_bytes(kIdentityJson), base::Base64::UrlUnpadded) +
                R"("})");
  auto invite = parse_contact_invite(link);
  ASSERT_TRUE(invite.has_value());
  EXPECT_EQ(invite->account, account);
  EXPECT_EQ(MUST(parse_contact_invite(build_contact_invite("mb-1", "", {}, ""))).account,
            InviteAccount{});
}

// The account key goes last, in lower-case hex as a card names it; anything else reads as none
// and leaves the rest of the link as it is.
TEST(ContactInviteReader, TheAccountKeyComesBackAndAnUnreadableOneReadsAsNone) {
  const base::Bytes key(32, 0xab);
  const std::string link = build_contact_invite("mb-1", "", {}, "", {}, key);
  EXPECT_EQ(json_in(link),
            R"({"v":1,"mbx":"mb-1","name":"","idk":"","ak":")" + base::to_hex(key) + R"("})");
  EXPECT_EQ(MUST(parse_contact_invite(link)).account_key, key);
  EXPECT_TRUE(
      MUST(parse_contact_invite(build_contact_invite("mb-1", "", {}, ""))).account_key.empty());
  for (const std::string& ak : {std::string(64, 'A'), std::string(62, 'a'), std::string("zz")}) {
    auto invite = parse_contact_invite(link_of(R"({"v":2,"mbx":"m","ak":")" + ak + R"("})"));
    ASSERT_TRUE(invite.has_value()) << ak;
    EXPECT_EQ(*invite, (ContactInvite{.mailbox = "m", .version = 2})) << ak;
  }
}

TEST(ContactInviteReader, RefusedLinks) {
  std::string good = link_of(R"({"v":2,"mbx":"m"})");
  std::string upper = good;
  upper.replace(0, kInvitePrefix.size(), "TAVRIN:CONTACT#");
  std::string spaced = good;
  spaced.insert(kInvitePrefix.size() + 4, " ");
  const std::string refused[] = {
      upper,
      good + "=",
      spaced,
      good.substr(0, good.size() - 1) + "*",
      good + "AA",  // a single symbol over a whole group
      "tavrin:contact#",
      "tavrin:contact",
      link_of(R"({"mbx":"m"})"),
      link_of(R"({"v":2})"),
      link_of(R"({"v":2,"mbx":""})"),
      link_of(R"({"v":65536,"mbx":"m"})"),
      link_of(R"({"v":-1,"mbx":"m"})"),
      link_of(R"({"v":2.5,"mbx":"m"})"),
      link_of(R"({"v":"2","mbx":"m"})"),
      link_of(R"({"v":2,"mbx":7})"),
      link_of(R"({"v":2,"mbx":"m","mbx":"n"})"),
      link_of(R"({"v":2,"mbx":"m","name":null})"),
      link_of(R"({"v":2,"mbx":"m"}x)"),
      link_of(R"({"v":3,"mbx":"m","anc":{"net":"n"}})"),
      link_of("not json"),
  };
  for (const auto& link : refused) {
    EXPECT_EQ(parse_contact_invite(link), std::nullopt) << link << " = " << json_in(link);
  }
}

TEST(ContactInviteReader, MinimalObjectsAndUnknownKeys) {
  auto minimal = parse_contact_invite(link_of(R"({"v":2,"mbx":"m"})"));
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(*minimal, (ContactInvite{.mailbox = "m", .version = 2}));
  auto extended =
      parse_contact_invite(link_of(R"({"x":[1,{"y":2}],"mbx":" m ","v":65535,"name":"é"})"));
  ASSERT_TRUE(extended.has_value());
  EXPECT_EQ(*extended, (ContactInvite{.mailbox = " m ", .name = "é", .version = 65535}));
}

TEST(ContactInviteReader, IdentityKeyInBase64OrHex) {
  const base::Bytes identity = base::to_bytes(kIdentityJson);
  struct Case {
    std::string idk;
    base::Bytes expected;
  } cases[] = {
      {base::to_base64(identity, base::Base64::UrlUnpadded), identity},
      {base::to_hex(identity), identity},
      {[&] {
         std::string upper = base::to_hex(identity);
         for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }(),
       identity},
      // Base64 of something that is no identity record stays what it decodes to.
      {"AAEC", {0, 1, 2}},
      // Neither base64 nor hex: the link stands, the key is dropped.
      {"!!not a key!!", {}},
      {"abc=", {}},
  };
  for (const auto& c : cases) {
    auto invite = parse_contact_invite(link_of(R"({"v":2,"mbx":"m","idk":")" + c.idk + R"("})"));
    ASSERT_TRUE(invite.has_value()) << c.idk;
    EXPECT_EQ(invite->identity, c.expected) << c.idk;
  }
}

TEST(ContactInviteReader, DamagedAnchorsAreDropped) {
  const std::string relay = R"({"id":"r","h":"https://r","o":""})";
  const std::string damaged[] = {
      anchor_json("testnet", "[" + relay + "," + relay + "," + relay + "," + relay + "]"),
      anchor_json("testnet", "[]"),
      anchor_json("testnet", R"([{"id":"r","h":"","o":""}])"),
      anchor_json("testnet", R"([{"id":"r"}])"),
      anchor_json("testnet", "[" + relay + "]", std::string(63, '0')),
      anchor_json("testnet", "[" + relay + "]", std::string(64, 'g')),
      anchor_json(" \u2003", "[" + relay + "]"),
  };
  for (const auto& json : damaged) {
    auto invite = parse_contact_invite(link_of(json));
    ASSERT_TRUE(invite.has_value()) << json;
    EXPECT_EQ(invite->anchor, std::nullopt) << json;
    EXPECT_EQ(invite->version, 3) << json;
  }
  auto kept = parse_contact_invite(
      link_of(anchor_json(" net ", R"([{"o":"http://x.onion"}])", std::string(64, 'F'))));
  ASSERT_TRUE(kept.has_value());
  ASSERT_TRUE(kept->anchor.has_value());
  EXPECT_EQ(kept->anchor->net, " net ");
  EXPECT_EQ(kept->anchor->relays, (std::vector<InviteRelay>{{"", "", "http://x.onion"}}));
  EXPECT_EQ(kept->anchor->height, 7u);
  std::array<uint8_t, 32> ff;
  ff.fill(0xFF);
  EXPECT_EQ(kept->anchor->genesis, ff);
}

TEST(ContactInviteAnchor, HexOfThirtyTwoBytes) {
  std::array<uint8_t, 32> bytes;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 9);
  EXPECT_EQ(decode_anchor::h32(hex(bytes)), bytes);
  EXPECT_EQ(hex(bytes).size(), 64u);
  for (std::string_view bad :
       {std::string_view(), std::string_view("00"), std::string_view(kZeros).substr(0, 63)}) {
    EXPECT_EQ(decode_anchor::h32(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(decode_anchor::h32(kZeros + "00"), std::nullopt);
}

TEST(ContactInviteAnchor, NetworkCheck) {
  using C = AnchorCheck;
  struct Case {
    std::optional<std::string_view> theirs, ours;
    AnchorCheck expected;
  } cases[] = {
      {std::nullopt, "testnet", {C::Unanchored{}}},
      {std::nullopt, std::nullopt, {C::Unanchored{}}},
      {" testnet ", std::nullopt, {C::NoLocalChain{"testnet"}}},
      {"testnet", " \t\u3000", {C::NoLocalChain{"testnet"}}},
      {"testnet", "  testnet\n", {C::Match{}}},
      {"TestNet", "testnet", {C::Mismatch{"TestNet", "testnet"}}},
      {" mainnet", "testnet ", {C::Mismatch{"mainnet", "testnet"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_anchor(c.theirs, c.ours), c.expected)
        << c.theirs.value_or("-") << " / " << c.ours.value_or("-");
  }
}

class ContactInviteProfile : public ::testing::Test {
 protected:
  void SetUp() override { sr::testing::accepted_test_chain(); }

  void store_list(int64_t expires_at) {
    ASSERT_TRUE(sr::pin_root_pubkey(db_, keys_.root.public_key_bytes()).has_value());
    sr::testing::ListTerms terms;
    terms.expires_at = expires_at;
    std::string json = sr::testing::json_of(sr::testing::signed_list_v2(keys_, entries_, terms));
    auto stored = sr::store_verified_relay_list_v2_under(sr::BuildChain::of_build(), db_, json,
                                                         "testnet", kNow);
    ASSERT_TRUE(stored.has_value());
  }

  static constexpr int64_t kNow = 1'700'000'000;
  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
  sr::testing::ListKeys keys_;
  std::vector<sr::testing::RelayEndpoint> entries_ = [] {
    std::vector<sr::testing::RelayEndpoint> entries;
    for (char c = 'a'; c <= 'f'; ++c) {
      entries.push_back(sr::testing::endpoint(std::string(1, c), "https://" + std::string(1, c)));
    }
    entries[1].https.clear();
    entries[1].onion = "http://b.onion";
    entries[2].onion = "http://c.onion";
    return entries;
  }();
};

TEST_F(ContactInviteProfile, AnchorNamesTheMailboxSwarmOfTheVerifiedList) {
  EXPECT_EQ(anchor_for_mailbox_at(db_, "mb-1", kNow), std::nullopt);
  EXPECT_EQ(our_chain_id(db_), std::nullopt);
  store_list(2'000'000'000);
  auto anchor = anchor_for_mailbox_at(db_, "mb-1", kNow);
  ASSERT_TRUE(anchor.has_value());
  EXPECT_EQ(anchor->net, "testnet");
  EXPECT_EQ(anchor->genesis, kZeroHash);
  EXPECT_EQ(anchor->block, kZeroHash);
  EXPECT_EQ(anchor->height, 0u);
  auto swarm =
      messenger_registration::swarm::swarm_for_mailbox_scored_by(entries_, "mb-1", "testnet", true);
  ASSERT_GE(swarm.size(), 3u);
  std::vector<InviteRelay> expected;
  for (size_t i = 0; i < 3; ++i) {
    expected.push_back({swarm[i]->label, swarm[i]->https, swarm[i]->onion.value_or("")});
  }
  EXPECT_EQ(anchor->relays, expected);
  // Another mailbox, another order of the same relays.
  auto other = anchor_for_mailbox_at(db_, "mb-2", kNow);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->relays.size(), 3u);

  // The link built from it parses back with the same anchor.
  auto invite = parse_contact_invite(build_contact_invite_v3("mb-1", "", {}, *anchor));
  ASSERT_TRUE(invite.has_value());
  EXPECT_EQ(invite->anchor, anchor);
  EXPECT_EQ(invite->relay, expected[0].web.empty() ? expected[0].onion : expected[0].web);
  EXPECT_EQ(check_anchor(invite->anchor->net, our_chain_id(db_)),
            AnchorCheck{AnchorCheck::Match{}});
}

TEST_F(ContactInviteProfile, ListThatNoLongerVerifiesGivesNoAnchorAndNoChain) {
  store_list(kNow + 3600);
  EXPECT_EQ(anchor_for_mailbox_at(db_, "mb-1", kNow + 7200), std::nullopt);
  EXPECT_EQ(verified_list(db_, kNow + 7200), std::nullopt);
  // The system clock is long past the list's end.
  EXPECT_EQ(our_chain_id(db_), std::nullopt);
  EXPECT_EQ(check_anchor("testnet", our_chain_id(db_)),
            AnchorCheck{AnchorCheck::NoLocalChain{"testnet"}});
  EXPECT_EQ(check_anchor(std::nullopt, our_chain_id(db_)), AnchorCheck{AnchorCheck::Unanchored{}});
}

TEST_F(ContactInviteProfile, PinningKeepsTheFirstKeyAndABlock) {
  const base::Bytes first = base::to_bytes(kIdentityJson);
  const base::Bytes second = base::to_bytes("other key");
  EXPECT_EQ(pin_invited_identity(db_, "c1", {}).value(), PinOutcome::NoKey);
  EXPECT_EQ(messenger_store::get_crypto_contact_trust(db_, "c1").value(), std::nullopt);

  EXPECT_EQ(pin_invited_identity(db_, "c1", first).value(), PinOutcome::Pinned);
  EXPECT_EQ(pin_invited_identity(db_, "c1", first).value(), PinOutcome::Known);
  EXPECT_EQ(pin_invited_identity(db_, "c1", second).value(), PinOutcome::Conflict);
  EXPECT_EQ(messenger_store::get_crypto_contact_identity(db_, "c1").value(), first);
  EXPECT_EQ(messenger_store::get_crypto_contact_trust(db_, "c1").value(), "Unverified");

  struct Case {
    std::string_view trust;
    std::string_view after;
  } cases[] = {{"Blocked", "Blocked"},
               {"PendingInbound", "Unverified"},
               {"Verified", "Unverified"},
               {"blocked", "Unverified"}};
  for (const auto& c : cases) {
    std::string id = "keyless-" + std::string(c.trust);
    ASSERT_TRUE(messenger_store::put_crypto_contact(db_, id, "wallet-1", {}, c.trust).has_value());
    EXPECT_EQ(pin_invited_identity(db_, id, second).value(), PinOutcome::Pinned) << c.trust;
    EXPECT_EQ(messenger_store::get_crypto_contact_trust(db_, id).value(), c.after);
    EXPECT_EQ(messenger_store::get_crypto_contact_identity(db_, id).value(), second);
    EXPECT_EQ(messenger_store::get_crypto_contact_wallet(db_, id).value(), "wallet-1");
  }
}

// Every code carries a new request header (a new signed prekey); the person is the identity
// key inside it, also against a pin of the bare identity JSON.
TEST_F(ContactInviteProfile, PinningComparesTheIdentityKeyInsideAHeader) {
  t::TempDir issuer_dir, stranger_dir;
  messenger_store::EncryptedDb issuer = t::scratch_db(issuer_dir);
  const base::Bytes first = MUST(messaging::ensure_request_identity_header(issuer));
  const base::Bytes second = MUST(messaging::ensure_request_identity_header(issuer));
  ASSERT_NE(first, second);
  auto header = wire_json::from_json<messenger_crypto::PublishedHeader>(first);
  ASSERT_TRUE(header);
  const base::Bytes bare = base::to_bytes(wire_json::to_json(header->identity));
  messenger_store::EncryptedDb stranger = t::scratch_db(stranger_dir);
  const base::Bytes other = MUST(messaging::ensure_request_identity_header(stranger));

  EXPECT_EQ(pin_invited_identity(db_, "c1", first).value(), PinOutcome::Pinned);
  EXPECT_EQ(pin_invited_identity(db_, "c1", second).value(), PinOutcome::Known);
  EXPECT_EQ(pin_invited_identity(db_, "c1", bare).value(), PinOutcome::Known);
  EXPECT_EQ(pin_invited_identity(db_, "c1", other).value(), PinOutcome::Conflict);
  EXPECT_EQ(messenger_store::get_crypto_contact_identity(db_, "c1").value(), first);
}

TEST_F(ContactInviteProfile, PinningReportsTheStoreErrorAndWritesNothing) {
  ASSERT_TRUE(db_.cancel_operations_when([] { return true; }).has_value());
  auto pinned = pin_invited_identity(db_, "c1", base::to_bytes(kIdentityJson));
  ASSERT_FALSE(pinned.has_value());
  EXPECT_TRUE(pinned.error().starts_with("Db")) << pinned.error();
  ASSERT_TRUE(db_.cancel_operations_when([] { return false; }).has_value());
  EXPECT_EQ(messenger_store::get_crypto_contact_trust(db_, "c1").value(), std::nullopt);
}

TEST_F(ContactInviteProfile, ReplyMailboxIsNeverOverwritten) {
  EXPECT_FALSE(remember_reply_mailbox(db_, "c1", ""));
  EXPECT_EQ(messenger_store::get_blob(db_, "mb:c1"), std::nullopt);
  EXPECT_TRUE(remember_reply_mailbox(db_, "c1", "mb-first"));
  EXPECT_FALSE(remember_reply_mailbox(db_, "c1", "mb-second"));
  EXPECT_EQ(messenger_store::get_blob(db_, "mb:c1"), base::to_bytes("mb-first"));
  // An empty value holds no mailbox and is replaced.
  t::put(db_, "mb:c2", {});
  EXPECT_TRUE(remember_reply_mailbox(db_, "c2", "mb-x"));
  EXPECT_EQ(messenger_store::get_blob(db_, "mb:c2"), base::to_bytes("mb-x"));
  // A write that fails says so.
  ASSERT_TRUE(db_.cancel_operations_when([] { return true; }).has_value());
  EXPECT_FALSE(remember_reply_mailbox(db_, "c3", "mb-y"));
}

}  // namespace
}  // namespace messenger_app::invite
