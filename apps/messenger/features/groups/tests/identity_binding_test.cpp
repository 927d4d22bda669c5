// Three real profiles in one group: Anna, who holds a private registration's request identity
// beside her primary one, Boris, who met her through her request mailbox and pinned the
// request key, and Cyril, who pinned her primary key from her card. Whichever key the owner's
// list names for her, both read her chain and her messages under their own name for her; a
// binding that does not prove itself, or names none of the keys a contact is trusted for, is
// never kept; a linked computer of hers writes once the owner holds her device list.
#include "messenger_app/groups/identity_binding.h"

#include <gtest/gtest.h>

#include "group_trust_fixture.h"
#include "messenger_app/groups/chain_gates.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/groups/sender_chains.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_store/device_keys.h"

namespace messenger_app::groups::v2 {
namespace {

namespace t = messenger_app::testing;
namespace gsk = core_crypto::group_sender_key;
using messenger_crypto::DeviceIdentity;
using testing::identity_json;

constexpr std::string_view kAnna = "mb-anna";
constexpr std::string_view kAnnaRequest = "mb-req-anna";
constexpr std::string_view kBoris = "mb-boris";
constexpr std::string_view kCyril = "mb-cyril";

DeviceIdentity request_identity_of(t::SenderProfile& profile) {
  MUST(messaging::ensure_request_identity_header(profile.db()));
  const auto row =
      MUST(messenger_store::get_crypto_identity(profile.db(), messaging::kRequestSlot));
  return MUST(DeviceIdentity::deserialize(row->private_blob.view()));
}

class TwoIdentities : public ::testing::Test {
 protected:
  TwoIdentities()
      : request_(request_identity_of(anna_)),
        primary_key_(anna_.own().public_key()),
        request_key_(request_.public_key()) {
    // Boris's contact for her was made at her request mailbox; her first reply's card gave
    // her account mailbox.
    boris_.contact("anna", "Trusted", identity_json(request_key_));
    boris_.blob(keys::contact_mailbox("anna"), std::string(kAnnaRequest));
    boris_.blob("card_mb:anna", std::string(kAnna));
    cyril_.contact("anna", "Trusted", identity_json(primary_key_));
    cyril_.blob(keys::contact_mailbox("anna"), std::string(kAnna));
  }

  // Every profile holds the owner's list of epoch 1 naming `anna_keys` for her.
  void list_anna_as(const std::vector<IdentityPublicKey>& anna_keys) {
    const AuthorKeys map{{std::string(kAnna), anna_keys},
                         {std::string(kBoris), {boris_.own().public_key()}},
                         {std::string(kCyril), {cyril_.own().public_key()}}};
    for (t::SenderProfile* profile : {&anna_, &boris_, &cyril_}) {
      t::put(profile->db(), keys::epoch("g"), testing::be64(1));
      MUST(authorize_roster(profile->db(), "g", 1, map));
    }
  }

  // Whether `reader` takes Anna's distribution and then her message, and knows its author as
  // the contact "anna".
  void expect_reads_anna(t::SenderProfile& reader, std::string_view reader_mailbox,
                         const OwnDistribution& sent, const GroupMsg& message) {
    const GroupDist dist = parse_group_distribution(sent.payload.view()).value();
    MUST(accept_distribution(reader.db(), reader_mailbox, "anna", dist));
    EXPECT_EQ(MUST(binding(reader.db(), "g", receive_slot(kAnna, message.signer))), sent.binding);
    EXPECT_TRUE(MUST(verify_message(reader.db(), message)).has_value());
    EXPECT_EQ(authenticated_contact(reader.db(), "g", kAnna), "anna");
  }

  t::SenderProfile anna_, boris_, cyril_;
  DeviceIdentity request_;
  IdentityPublicKey primary_key_, request_key_;
};

TEST_F(TwoIdentities, BothMembersReadHerWhicheverKeyTheOwnersListNames) {
  const struct {
    const char* owner;
    std::vector<IdentityPublicKey> listed;
    bool signs_with_request;
  } cases[] = {
      {"Boris, who knows her request key", {request_key_}, true},
      {"Cyril, who knows her primary key", {primary_key_}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    list_anna_as(c.listed);
    MUST(rekey_self(anna_.db(), "g", kAnna));
    OwnDistribution sent = MUST(own_distribution(anna_.db(), "g", kAnna));
    const DeviceIdentity& signer = c.signs_with_request ? request_ : anna_.own();
    EXPECT_EQ(sent.binding.identity, signer.public_key());
    auto [index, key] = sent.chain.next_message_key();
    const base::Bytes ct = gsk::seal_group(key.view(), base::as_bytes("Анна в группе"));
    const GroupMsg message =
        parse_group_message(
            signed_group_message_payload("g", kAnna, index, ct, signer, sent.binding.generation))
            .value();
    for (auto [reader, mailbox] : {std::pair{&boris_, kBoris}, {&cyril_, kCyril}}) {
      SCOPED_TRACE(std::string(mailbox));
      expect_reads_anna(*reader, mailbox, sent, message);
    }
  }

  // Once he holds her binding, Boris as owner lists both her keys, and her next chain is bound
  // to her primary one, which every member pinned or holds the binding of.
  const std::vector<Member> rows{{"anna", std::string(kAnna), "member"}};
  const AuthorKeys listed = MUST(roster_keys(boris_.db(), rows, kBoris));
  EXPECT_EQ(listed.at(std::string(kAnna)),
            (std::vector<IdentityPublicKey>{request_key_, primary_key_}));
  MUST(authorize_roster(anna_.db(), "g", 1, listed));
  MUST(rekey_self(anna_.db(), "g", kAnna));
  EXPECT_EQ(MUST(own_distribution(anna_.db(), "g", kAnna)).binding.identity, primary_key_);
}

// Anna's linked computer holds no request identity. Once Boris, who met her by her name, holds
// her account's signed device list naming it, his list for the group names that computer's key
// beside her primary and request ones, and what it signs there is hers to him.
TEST_F(TwoIdentities, ALinkedComputerWritesOnceTheOwnerHoldsTheAccountsDeviceList) {
  t::PeerDevice linked;
  testing::Account account(0x4a);
  DeviceIdentity primary = MUST(own_identity(anna_.db()));
  account.add(base::Bytes(32, 0xa1), MUST(primary.build_publication(0, 0)).header_blob());
  account.add(base::Bytes(32, 0xa2), testing::listed_header(linked));
  t::put(boris_.db(), registration::contact_account_pubkey_key("anna"), account.account_pubkey());
  boris_.blob(registration::contact_device_list_key("anna"), wire_json::to_json(account.list));
  MUST(learn_identity_binding(boris_.db(), "anna", MUST(own_identity_binding(anna_.db())).value()));

  const std::vector<Member> rows{{"anna", std::string(kAnna), "member"},
                                 {"boris", std::string(kBoris), "owner"}};
  const AuthorKeys listed = MUST(roster_keys(boris_.db(), rows, kBoris));
  EXPECT_EQ(
      listed.at(std::string(kAnna)),
      (std::vector<IdentityPublicKey>{primary_key_, linked.identity.public_key(), request_key_}));
  t::put(boris_.db(), keys::epoch("g"), testing::be64(1));
  MUST(authorize_roster(boris_.db(), "g", 1, listed));

  gsk::SenderChain chain = gsk::SenderChain::generate();
  ChainBinding bound{.identity = linked.identity.public_key()};
  bound.generation.fill(3);
  const auto plain =
      signed_group_distribution_plaintext("g", kAnna, chain.chain_key, 0, bound, linked.identity);
  MUST(accept_distribution(boris_.db(), kBoris, "anna",
                           parse_group_distribution(plain.view()).value()));
  auto [index, key] = chain.next_message_key();
  const base::Bytes ct = gsk::seal_group(key.view(), base::as_bytes("С ноутбука"));
  const GroupMsg message =
      parse_group_message(
          signed_group_message_payload("g", kAnna, index, ct, linked.identity, bound.generation))
          .value();
  EXPECT_TRUE(MUST(verify_message(boris_.db(), message)).has_value());
}

TEST_F(TwoIdentities, ABindingIsKeptOnlyWhenItProvesItselfAgainstTheContactsOwnPin) {
  const IdentityBinding own = MUST(own_identity_binding(anna_.db())).value();
  EXPECT_TRUE(identity_binding_verifies(own));
  const DeviceIdentity stranger = DeviceIdentity::create();
  IdentityBinding strangers{.primary = stranger.public_key(), .request = request_key_};
  const base::Bytes bytes = identity_binding_bytes(strangers.primary, strangers.request);
  strangers.primary_signature = stranger.sign(bytes);
  strangers.request_signature = stranger.sign(bytes);
  IdentityBinding foreign = own;
  foreign.primary = stranger.public_key();
  foreign.primary_signature = stranger.sign(identity_binding_bytes(foreign.primary, own.request));
  IdentityBinding unsigned_half = own;
  unsigned_half.request_signature = own.primary_signature;
  IdentityBinding same_key = own;
  same_key.request = own.primary;

  const struct {
    const char* name;
    IdentityBinding binding;
    bool kept;
  } cases[] = {
      {"her own binding", own, true},
      {"a stranger's key claiming her request key", strangers, false},
      {"her request signature over a stranger's key", foreign, false},
      {"one signature made twice", unsigned_half, false},
      {"one key twice", same_key, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boris_.execute("DELETE FROM security_state WHERE key LIKE 'identity_binding:%'");
    MUST(learn_identity_binding(boris_.db(), "anna", c.binding));
    EXPECT_EQ(MUST(vouches_for(boris_.db(), "anna", c.binding.primary)), c.kept);
    EXPECT_EQ(contact_keys(boris_.db(), "anna").size(), c.kept ? 2u : 1u);
  }
  // A contact whose pin is neither of her keys keeps nothing of her binding.
  boris_.contact("mallory", "Trusted", identity_json(stranger.public_key()));
  MUST(learn_identity_binding(boris_.db(), "mallory", own));
  EXPECT_FALSE(MUST(vouches_for(boris_.db(), "mallory", primary_key_)));
}

}  // namespace
}  // namespace messenger_app::groups::v2
