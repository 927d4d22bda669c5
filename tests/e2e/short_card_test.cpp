// Short contact cards across real relays on loopback: a card one profile seals and publishes to
// the swarm its relay list chooses for the card's id resolves from another profile to the same
// text; a relay that serves another blob only moves resolution on; an id written in upper case
// never resolves; and when every relay refuses the upload the last refusal is what is reported.
#include "messenger_app/invites/short_card.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "http/testing/loopback_server.h"
#include "messenger_app/invites/contact_invite.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "relay_swarm.h"

namespace e2e {
namespace {

namespace card = messenger_app::card;
namespace sr = messenger_app::swarm_routing;
namespace ht = http::testing;
using messenger_relay_client::TransportConfig;
using namespace std::chrono_literals;

int64_t now() { return std::time(nullptr); }

// A profile whose stored relay list names the swarm's relays.
struct Profile {
  messenger_app::testing::TempDir dir;
  messenger_store::EncryptedDb db = messenger_app::testing::scratch_db(dir);
};

class ShortCardE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    sr::testing::accepted_test_chain();
    ASSERT_EQ(relays_.endpoints().size(), 3u);
    for (Profile* profile : {&sender_, &receiver_}) {
      ASSERT_TRUE(sr::pin_root_pubkey(profile->db, keys_.root.public_key_bytes()).has_value());
      sr::testing::ListTerms terms;
      terms.expires_at = now() + 3600;
      std::string json =
          sr::testing::json_of(sr::testing::signed_list_v2(keys_, relays_.endpoints(), terms));
      auto stored = sr::store_verified_relay_list_v2_under(sr::BuildChain::of_build(), profile->db,
                                                           json, "testnet", now());
      ASSERT_TRUE(stored.has_value());
    }
  }

  std::vector<std::string> bases_for(Profile& profile, std::string_view blob_id) {
    return sr::swarm_bases(profile.db, blob_id, false).value_or(std::vector<std::string>{});
  }

  // The sender's own invite link, sealed and published to the card's swarm.
  card::SealedCard publish_card() {
    std::string text = messenger_app::invite::build_contact_invite(
        "mb-sender", "Отправитель", base::as_bytes("identity"), relays_.base(0));
    card::SealedCard sealed = card::seal_card(base::as_bytes(text));
    auto token = card::contact_card_sender_token(sender_.db);
    EXPECT_TRUE(token.has_value());
    auto bases = bases_for(sender_, sealed.blob_id);
    EXPECT_EQ(bases.size(), 3u);
    auto link = card::publish_sealed_card_swarm(bases, sealed, TransportConfig::direct(),
                                                token.value_or(card::SenderToken{}));
    EXPECT_TRUE(link.has_value()) << link.error();
    EXPECT_EQ(link.value_or(""), sealed.link);
    return sealed;
  }

  RelaySwarm relays_{3};
  sr::testing::ListKeys keys_;
  Profile sender_;
  Profile receiver_;
};

TEST_F(ShortCardE2e, CardPublishedByOneProfileResolvesFromAnother) {
  card::SealedCard sealed = publish_card();
  auto text = card::resolve_card_link_swarm(bases_for(receiver_, sealed.blob_id), sealed.link,
                                            TransportConfig::direct());
  ASSERT_TRUE(text.has_value()) << text.error();
  auto sent = card::open_card(sealed.blob, card::parse_card_link(sealed.link)->key.view());
  EXPECT_EQ(*text, sent);
  auto invite = messenger_app::invite::parse_contact_invite(base::as_text(*text));
  ASSERT_TRUE(invite.has_value());
  EXPECT_EQ(invite->name, "Отправитель");
  // Every relay of the swarm took the card, so each alone resolves it.
  for (size_t i = 0; i < relays_.size(); ++i) {
    std::vector<std::string> one = {relays_.base(i)};
    auto from_one = card::resolve_card_link_swarm(one, sealed.link, TransportConfig::direct());
    EXPECT_TRUE(from_one.has_value()) << relays_.base(i) << ": " << from_one.error();
  }
}

TEST_F(ShortCardE2e, RelayServingAnotherBlobMovesResolutionOn) {
  card::SealedCard sealed = publish_card();
  card::SealedCard decoy = card::seal_card(base::as_bytes("another card"));
  ht::LoopbackServer scripted(ht::respond_with(ht::http_response(
      200, base::as_text(decoy.blob), "Content-Type: application/octet-stream\r\n")));
  std::vector<std::string> bases = {scripted.base()};
  for (const auto& base : bases_for(receiver_, sealed.blob_id)) bases.push_back(base);
  auto text = card::resolve_card_link_swarm(bases, sealed.link, TransportConfig::direct());
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(scripted.accepted(), 1);

  // Served last, the other blob is the failure reported; the real relay before it has no
  // such card.
  card::SealedCard unpublished = card::seal_card(base::as_bytes("never published"));
  std::vector<std::string> last = {relays_.base(0), scripted.base()};
  auto failed = card::resolve_card_link_swarm(last, unpublished.link, TransportConfig::direct());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), card::kBlobIdMismatch);
  last = {scripted.base(), relays_.base(0)};
  failed = card::resolve_card_link_swarm(last, unpublished.link, TransportConfig::direct());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "NotFound");
}

TEST_F(ShortCardE2e, UpperCaseIdParsesButNeverResolves) {
  card::SealedCard sealed = publish_card();
  std::string upper = sealed.link;
  for (size_t i = card::kCardPrefix.size(); i < card::kCardPrefix.size() + 64; ++i) {
    upper[i] = char(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  auto parsed = card::parse_card_link(upper);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_NE(parsed->blob_id, sealed.blob_id);
  auto text = card::resolve_card_link_swarm(bases_for(receiver_, sealed.blob_id), upper,
                                            TransportConfig::direct());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "NotFound");
}

// A plain development relay with these lines added to its configuration file.
std::optional<PlainRelay> configured_relay(const messenger_app::testing::TempDir& dir,
                                           const std::string& name, const std::string& toml) {
  std::string path = (dir.path() / (name + ".toml")).string();
  std::ofstream(path) << "listen_addr = \"127.0.0.1:0\"\nmetrics_listen_addr = \"127.0.0.1:0\"\n"
                      << toml;
  return start_plain_relay({{"TAVRIN_RELAY_CONFIG", path}});
}

TEST(ShortCardRefusalsE2e, EveryRelayRefusingGivesTheLastRefusal) {
  messenger_app::testing::TempDir dir;
  auto small = configured_relay(dir, "small", "max_attachment_bytes = 16\n");
  auto gone = configured_relay(dir, "gone", "");
  ASSERT_TRUE(small && gone);
  gone->process->kill_hard();
  card::SealedCard sealed = card::seal_card(base::as_bytes("a card longer than sixteen bytes"));
  card::SenderToken token{};
  token.fill(0x42);
  struct Case {
    std::vector<std::string> bases;
    std::string error;
  } cases[] = {
      {{gone->base, small->base}, "PayloadTooLarge"},
      {{small->base, gone->base}, "RelayUnavailable"},
      {{small->base, small->base}, "PayloadTooLarge"},
  };
  for (const auto& c : cases) {
    auto link = card::publish_sealed_card_swarm(c.bases, sealed, TransportConfig::direct(), token);
    ASSERT_FALSE(link.has_value()) << c.error;
    EXPECT_EQ(link.error(), c.error);
  }
  // Nothing was stored where the upload was refused.
  std::vector<std::string> small_only = {small->base};
  auto text = card::resolve_card_link_swarm(small_only, sealed.link, TransportConfig::direct());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "NotFound");
}

}  // namespace
}  // namespace e2e
