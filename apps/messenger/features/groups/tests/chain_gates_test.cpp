// The distribution and message gates on a real profile, with real signed payloads of Bob's two
// devices, the own account's other device and Carol: who may install a chain in which slot,
// when a later distribution is only held back, which messages verify against the current
// roster, and that messages of a slot's previous generation still open after a new one.
#include "messenger_app/groups/chain_gates.h"

#include <gtest/gtest.h>

#include "group_trust_fixture.h"
#include "messenger_app/groups/receive_slots.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_store/groups.h"

namespace messenger_app::groups::v2 {
namespace {

namespace t = messenger_app::testing;
namespace gsk = core_crypto::group_sender_key;
using messaging::MessagingError;
using messenger_crypto::DeviceIdentity;
using testing::GroupTrust;
using testing::kMe;

// One sending device's chain in group "g": its generation, key and the payloads it makes.
struct Sender {
  const DeviceIdentity& device;
  std::string mailbox;
  Generation generation{};
  gsk::SenderChain chain = gsk::SenderChain::generate();

  Sender(const DeviceIdentity& device, std::string_view mailbox, uint8_t generation_fill)
      : device(device), mailbox(mailbox) {
    generation.fill(generation_fill);
  }

  ChainBinding binding() const { return {generation, device.public_key()}; }
  std::string slot() const { return receive_slot(mailbox, device.public_key().ed25519_b64); }

  // Its distribution at `iteration`, for `claimed` in place of its mailbox when given.
  GroupDist distribution(uint32_t iteration, std::optional<std::string_view> claimed = {}) const {
    auto plain = signed_group_distribution_plaintext("g", claimed.value_or(mailbox),
                                                     chain.chain_key, iteration, binding(), device);
    return parse_group_distribution(plain.view()).value();
  }
  // Its next message: the chain steps once.
  GroupMsg message(std::string_view text) {
    auto [index, key] = chain.next_message_key();
    base::Bytes ct = gsk::seal_group(key.view(), base::as_bytes(text));
    return parse_group_message(
               signed_group_message_payload("g", mailbox, index, ct, device, generation))
        .value();
  }
};

class ChainGates : public GroupTrust {
 protected:
  ChainGates() {
    list_own_devices();
    add_bob();
    add_carol();
    set_epoch("g", 5);
    MUST(authorize_roster(db(), "g", 5,
                          {{std::string(kMe), {own_, own_other_}},
                           {std::string(kBobMailbox), {bob1_key_, bob2_key_}},
                           {std::string(kCarolMailbox), {carol_key_}}}));
  }

  bool accept(std::string_view origin, const GroupDist& d) {
    MUST(accept_distribution(db(), kMe, origin, d));
    return MUST(binding(db(), "g",
                        receive_slot(d.sender_mailbox, d.binding.identity.ed25519_b64))) ==
           d.binding;
  }
  // "owner|iteration|checkpoint iteration" of a slot, "-" for what is absent.
  std::string slot_state(std::string_view slot) {
    auto owner = me_.blob_text(chain_owner_key("g", slot));
    auto chain = MUST(messenger_store::read_group_sender_chain(db(), "g", slot));
    auto checkpoint = MUST(recovery_checkpoint(db(), "g", slot));
    return owner.value_or("-") + "|" + (chain ? std::to_string(chain->iteration) : "-") + "|" +
           (checkpoint ? std::to_string(checkpoint->iteration) : "-");
  }
  std::optional<VerifiedSender> verified(const GroupMsg& message) {
    return MUST(verify_message(db(), message));
  }
  // Opens a verified message with the chain of the slot it names, as the receive pass does.
  std::optional<std::string> open(const GroupMsg& message) {
    auto sender = verified(message);
    if (!sender) return std::nullopt;
    auto row = MUST(messenger_store::read_group_sender_chain(db(), "g", sender->slot)).value();
    gsk::SenderChain chain{.iteration = uint32_t(row.iteration)};
    std::copy_n(row.chain_key.data(), 32, chain.chain_key.data());
    auto plain = chain.open_at(message.index, message.ct);
    if (!plain) return std::nullopt;
    return std::string(base::as_text(*plain));
  }

  DeviceIdentity own_device() { return MUST(own_identity(db())); }
};

TEST_F(ChainGates, OnlyTheOriginThatVouchesMayInstallAChainForItsOwnMailbox) {
  Sender bob(bob1_.identity, kBobMailbox, 1);
  Sender own_other(other_.identity, kMe, 2);
  const DeviceIdentity own_device = this->own_device();
  Sender this_device(own_device, kMe, 3);
  GroupDist tampered = bob.distribution(0);
  tampered.iteration = 1;
  struct Case {
    const char* name;
    std::string_view origin;
    GroupDist distribution;
    bool installed;
  } cases[] = {
      {"the own mailbox from a contact", "bob", bob.distribution(0, kMe), false},
      {"this device's own chain come back", kSelfDevices, this_device.distribution(0), false},
      {"an own device for another member", kSelfDevices, own_other.distribution(0, kBobMailbox),
       false},
      {"a key the origin does not vouch for", "carol", bob.distribution(0, kCarolMailbox), false},
      {"a bad signature", "bob", tampered.clone(), false},
      {"a mailbox the contact does not own", "bob", bob.distribution(0, kCarolMailbox), false},
      {"another own device", kSelfDevices, own_other.distribution(0), true},
      {"a contact's device for its mailbox", "bob", bob.distribution(0), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accept(c.origin, c.distribution), c.installed) << c.name;
  }
  EXPECT_EQ(slot_state(bob.slot()), "bob|0|-");
  EXPECT_EQ(slot_state(own_other.slot()), "self-devices|0|-");
  EXPECT_EQ(slot_state(this_device.slot()), "-|-|-");

  // With no mailbox recorded for the contact, or an empty one, any mailbox passes, and becomes
  // the contact's as a card's would; a refused distribution taught nothing.
  EXPECT_EQ(me_.blob_text("card_mb:carol"), std::nullopt);
  Sender carol(carol_.identity, "mb-carol-new", 4);
  me_.blob(keys::contact_mailbox("carol"), "");
  EXPECT_TRUE(accept("carol", carol.distribution(0)));
  EXPECT_EQ(me_.blob_text(keys::contact_mailbox("carol")), "mb-carol-new");
  EXPECT_EQ(me_.blob_text("card_mb:carol"), "mb-carol-new");
  EXPECT_EQ(me_.blob_text("card_mb:self-devices"), std::nullopt);
}

// A contact met through the request mailbox of its account is recorded by that mailbox, but
// writes in a group from the account mailbox its card gave in its session; a mailbox no card
// gave stays refused.
TEST_F(ChainGates, AContactMetAtItsRequestMailboxWritesFromTheMailboxItsCardGave) {
  me_.blob(keys::contact_mailbox("carol"), "mb-req-carol");
  me_.blob("card_mb:carol", "mb-carol-account");
  EXPECT_FALSE(accept("carol", Sender(carol_.identity, "mb-carol-elsewhere", 5).distribution(0)));
  EXPECT_TRUE(accept("carol", Sender(carol_.identity, "mb-carol-account", 6).distribution(0)));
}

TEST_F(ChainGates, ASlotMovesOnlyForwardAndHoldsOneCheckpoint) {
  Sender bob(bob1_.identity, kBobMailbox, 1);
  const std::string slot = bob.slot();
  struct Step {
    const char* name;
    uint32_t iteration;
    std::string state;
  } steps[] = {
      {"first distribution installs", 10, "bob|10|-"},
      {"the same again is ignored", 10, "bob|10|-"},
      {"an older one is ignored", 3, "bob|10|-"},
      {"a newer one is held back", 40, "bob|10|40"},
      {"one behind the checkpoint is ignored", 30, "bob|10|40"},
      {"one past it replaces it", 50, "bob|10|50"},
  };
  for (const auto& s : steps) {
    MUST(accept_distribution(db(), kMe, "bob", bob.distribution(s.iteration)));
    EXPECT_EQ(slot_state(slot), s.state) << s.name;
  }

  // A chain of another generation, at 0, replaces the chain at 500 and empties the checkpoint.
  MUST(messenger_store::put_group_sender_chain(db(), "g", slot, bob.chain.chain_key.view(), 500));
  Sender renewed(bob1_.identity, kBobMailbox, 9);
  EXPECT_TRUE(accept("bob", renewed.distribution(0)));
  EXPECT_EQ(slot_state(slot), "bob|0|-");
  EXPECT_EQ(MUST(binding(db(), "g", previous_generation_slot(slot))), bob.binding());

  // A late copy of the replaced generation does not roll the slot back.
  EXPECT_FALSE(accept("bob", bob.distribution(600)));
  EXPECT_EQ(slot_state(slot), "bob|0|-");

  // A binding whose chain row is gone is installed again by its own generation.
  MUST(messenger_store::delete_group_sender_chain(db(), "g", slot));
  MUST(accept_distribution(db(), kMe, "bob", renewed.distribution(7)));
  EXPECT_EQ(slot_state(slot), "bob|7|-");
}

TEST_F(ChainGates, ASlotInstalledThroughOneContactRefusesAnother) {
  me_.contact("bob-again", "Trusted", testing::identity_json(bob1_key_));
  Sender bob(bob1_.identity, kBobMailbox, 1);
  EXPECT_TRUE(accept("bob", bob.distribution(0)));
  Sender other_generation(bob1_.identity, kBobMailbox, 2);
  EXPECT_FALSE(accept("bob-again", other_generation.distribution(0)));
  EXPECT_EQ(slot_state(bob.slot()), "bob|0|-");
}

TEST_F(ChainGates, AFailedWriteLeavesNoHalfInstalledSlot) {
  Sender bob(bob1_.identity, kBobMailbox, 1);
  MUST(accept_distribution(db(), kMe, "bob", bob.distribution(0)));
  Sender renewed(bob1_.identity, kBobMailbox, 2);
  const GroupDist d = renewed.distribution(0);
  // As the inbound dispatcher runs it: in one transaction, committed only on success.
  auto in_transaction = [&]() -> messaging::Result<void> {
    auto tx = TRY(db().immediate_tx());
    TRY(accept_distribution(db(), kMe, "bob", d));
    TRY(tx.commit());
    return base::ok();
  };
  MUST(me_.all_or_nothing(in_transaction));
  EXPECT_EQ(MUST(binding(db(), "g", bob.slot())), renewed.binding());

  // A chain that cannot be read is an error, never a reason to install the slot afresh.
  me_.execute("ALTER TABLE group_sender_chains RENAME TO moved_away");
  EXPECT_EQ(accept_distribution(db(), kMe, "bob", renewed.distribution(1)).error(),
            MessagingError::Kind::Store);
  me_.execute("ALTER TABLE moved_away RENAME TO group_sender_chains");
  EXPECT_EQ(slot_state(bob.slot()), "bob|0|-");

  // Nor is a failed read of what the origin vouches for a refusal, which would mark the
  // distribution handled and lose the chain.
  Sender carol(carol_.identity, kCarolMailbox, 5);
  {
    t::FailingReads failing(db());
    EXPECT_EQ(accept_distribution(db(), kMe, "carol", carol.distribution(0)).error(),
              MessagingError::Kind::Store);
  }
  me_.execute("ALTER TABLE crypto_contacts RENAME TO moved_away");
  EXPECT_EQ(accept_distribution(db(), kMe, "carol", carol.distribution(0)).error(),
            MessagingError::Kind::Store);
  me_.execute("ALTER TABLE moved_away RENAME TO crypto_contacts");
  EXPECT_EQ(slot_state(carol.slot()), "-|-|-");
}

TEST_F(ChainGates, MessagesVerifyAgainstTheSlotAndTheCurrentRoster) {
  Sender bob(bob1_.identity, kBobMailbox, 1);
  MUST(accept_distribution(db(), kMe, "bob", bob.distribution(0)));
  GroupMsg hello = bob.message("привет");
  EXPECT_EQ(verified(hello), (VerifiedSender{bob.slot(), bob1_key_}));
  EXPECT_EQ(open(hello), "привет");

  GroupMsg version3 = hello;
  version3.version = 3;
  GroupMsg forged = hello;
  forged.ct.back() ^= 1;
  GroupMsg unknown_generation = hello;
  unknown_generation.generation.fill(7);
  struct Case {
    const char* name;
    const GroupMsg& message;
  } refused[] = {{"version 3", version3},
                 {"a bad signature", forged},
                 {"a generation the slot never had", unknown_generation}};
  for (const auto& c : refused) EXPECT_FALSE(verified(c.message)) << c.name;

  // A binding that names another device for the signer's slot.
  MUST(put_binding(db(), "g", bob.slot(), {bob.generation, bob2_key_}));
  EXPECT_FALSE(verified(hello));
  MUST(put_binding(db(), "g", bob.slot(), bob.binding()));

  // The chain owner no longer vouches: Bob's list drops the device.
  bob_account_.list.devices.erase(bob_account_.list.devices.begin());
  MUST(bob_account_.list.sign(bob_account_.key));
  store_bob_list();
  EXPECT_FALSE(verified(hello));
  add_bob();
  EXPECT_TRUE(verified(hello));

  // An owner record that is not UTF-8 verifies nothing.
  t::put(db(), chain_owner_key("g", bob.slot()), base::Bytes{0xff});
  EXPECT_FALSE(verified(hello));
  me_.blob(chain_owner_key("g", bob.slot()), "bob");

  // Bob removed by the next snapshot: the new roster of epoch 6 does not list him.
  MUST(authorize_roster(db(), "g", 6, {{std::string(kCarolMailbox), {carol_key_}}}));
  set_epoch("g", 6);
  EXPECT_FALSE(verified(hello));

  t::FailingReads failing(db());
  EXPECT_EQ(verify_message(db(), hello).error(), MessagingError::Kind::Store);
}

TEST_F(ChainGates, AReadThatFailsAfterTheBindingIsAnErrorNotARefusal) {
  Sender carol(carol_.identity, kCarolMailbox, 1);
  MUST(accept_distribution(db(), kMe, "carol", carol.distribution(0)));
  GroupMsg hello = carol.message("здравствуйте");
  EXPECT_TRUE(verified(hello));
  // The chain owner's pinned key cannot be read: the message stays for a later pass.
  me_.execute("ALTER TABLE crypto_contacts RENAME TO moved_away");
  EXPECT_EQ(verify_message(db(), hello).error(), MessagingError::Kind::Store);
  me_.execute("ALTER TABLE moved_away RENAME TO crypto_contacts");
  EXPECT_TRUE(verified(hello));
}

TEST_F(ChainGates, AMessageOfThePreviousGenerationStillOpensAfterTheNewDistribution) {
  Sender bob(bob1_.identity, kBobMailbox, 1);
  MUST(accept_distribution(db(), kMe, "bob", bob.distribution(0)));
  GroupMsg in_flight = bob.message("до смены состава");
  GroupMsg also_in_flight = bob.message("и ещё одно");

  // A membership change rekeys Bob's device; its new chain arrives before the old messages.
  Sender renewed(bob1_.identity, kBobMailbox, 2);
  MUST(accept_distribution(db(), kMe, "bob", renewed.distribution(0)));
  GroupMsg after = renewed.message("после");

  EXPECT_EQ(verified(in_flight), (VerifiedSender{previous_generation_slot(bob.slot()), bob1_key_}));
  EXPECT_EQ(open(in_flight), "до смены состава");
  EXPECT_EQ(open(also_in_flight), "и ещё одно");
  EXPECT_EQ(verified(after), (VerifiedSender{bob.slot(), bob1_key_}));
  EXPECT_EQ(open(after), "после");

  // The generation before the previous one is gone once a third replaces it.
  Sender third(bob1_.identity, kBobMailbox, 3);
  MUST(accept_distribution(db(), kMe, "bob", third.distribution(0)));
  EXPECT_FALSE(verified(in_flight));
  EXPECT_EQ(open(renewed.message("ещё по второй")), "ещё по второй");
}

}  // namespace
}  // namespace messenger_app::groups::v2
