// Groups of our own: key packages, randomized sequences of adds, removes and application messages
// among 2 to 8 members with separate providers, the state kept in and read back from storage, and
// the refusals of messages a member must not accept.
#include "mls/group.h"

#include <gtest/gtest.h>

#include <random>

#include "base/encoding.h"
#include "group_state.h"
#include "vectors.h"

namespace mls {
namespace {

// A fixed time, in seconds, passed wherever a time is asked for, so that the lifetime checks give
// the same result whenever the tests run.
constexpr uint64_t kNow = 1'800'000'000;

// One participant with a provider of its own. Members share nothing but the messages the tests
// hand over, so agreement between them has to come from the protocol. `group` stays empty until
// the client creates or joins one.
struct Client {
  explicit Client(std::string name)
      : signer(SignatureKeyPair::generate()), credential(Credential::basic(base::as_bytes(name))) {}

  // Each call makes a new package and leaves its private keys in this client's provider, so the
  // Welcome that answers it can only be joined through the same provider.
  KeyPackage key_package() { return create_key_package(provider, credential, signer, kNow); }

  Provider provider;
  SignatureKeyPair signer;
  Credential credential;
  std::optional<Group> group;
};

base::Bytes text(std::string_view s) { return base::to_bytes(s); }

// Joins with `c.provider` because the Welcome is matched against the private keys stored there.
// The group is returned, not kept: the caller assigns it to `c.group`.
Group joined(Client& c, const std::optional<base::Bytes>& welcome, GroupConfig config = {}) {
  if (!welcome) ADD_FAILURE() << "no welcome";
  auto group = Group::join(c.provider, *welcome, config);
  if (!group) ADD_FAILURE() << "join: " << display(group.error());
  return MUST(std::move(group));
}

// Delivers a commit: the committer merges its pending commit, every other member in `members`
// stages and merges it.
void deliver_commit(std::vector<Client*>& members, Client& committer, const CommitOutput& out) {
  // The committer applies the commit it already holds as pending and is skipped in the loop below.
  // ASSERT_* needs a function returning void, and it leaves only this helper, not the calling
  // test.
  ASSERT_TRUE(committer.group->merge_pending_commit().has_value());
  // `members` must hold those who were in the group before the commit and stay in it. A joiner
  // starts from the Welcome instead, and a removed member is handled by the test itself.
  for (Client* m : members) {
    if (m == &committer) continue;
    auto received = m->group->process(out.commit);
    ASSERT_TRUE(received.has_value()) << display(received.error());
    // `process` returns a variant over the kinds of message. A commit arrives as a StagedCommit,
    // which takes effect only once it is merged.
    auto* staged = std::get_if<StagedCommit>(&*received);
    ASSERT_NE(staged, nullptr);
    ASSERT_TRUE(m->group->merge_staged_commit(std::move(*staged)).has_value());
  }
}

// Compares every member with the first. The list must be the complete membership, as its size is
// also the expected member count.
void expect_agreement(const std::vector<Client*>& members) {
  const Group& first = *members.front()->group;
  for (const Client* m : members) {
    EXPECT_EQ(m->group->epoch(), first.epoch());
    // The epoch authenticator is derived from the epoch's secrets, so equal values mean that the
    // key schedules agree, not just the epoch numbers. Hex makes a mismatch readable in the
    // output.
    EXPECT_EQ(base::to_hex(m->group->epoch_authenticator()),
              base::to_hex(first.epoch_authenticator()));
    EXPECT_EQ(m->group->tree_hash(), first.tree_hash());
    EXPECT_EQ(m->group->members().size(), members.size());
  }
}

// Starts from one valid package and spoils one thing per case. Each copy is signed again only as
// far as needed for the intended check to be the one that fails.
TEST(MlsGroup, KeyPackagesVerifyAndRefuse) {
  Client alice("alice");
  auto kp = alice.key_package();
  EXPECT_EQ(kp.leaf_node.capabilities, Capabilities::defaults());
  // The window opens 3,600 seconds before the given time and closes 7,257,600 seconds, or 84 days,
  // after it. The two lifetime cases below lie one second outside either end.
  EXPECT_EQ(kp.leaf_node.lifetime, (Lifetime{kNow - 3600, kNow + 7'257'600}));
  auto encoded = kp.encoded();
  // An MLS key package begins with the protocol version and then the cipher suite, two bytes each:
  // 0001 and 0001.
  EXPECT_EQ(base::to_hex(base::ByteView(encoded).first(4)), "00010001");
  EXPECT_TRUE(verify_key_package(kp, kNow).has_value());
  // Creating the package must also have stored its private keys under its reference, which is how
  // a join finds them.
  EXPECT_TRUE(key_package_secrets(alice.provider, kp.ref()));

  struct Case {
    const char* name;
    KeyPackage kp;
    std::optional<uint64_t> now;
    Error error;
  };
  std::vector<Case> cases;
  cases.push_back({"expired", kp, kNow + 7'257'601, Error::LifetimeExpired});
  cases.push_back({"not yet valid", kp, kNow - 3601, Error::LifetimeExpired});
  auto tampered = kp;
  // The init key is covered by the package's signature but not by the leaf's, so this case
  // exercises the outer signature alone.
  tampered.init_key.back() ^= 1;
  cases.push_back({"init key changed", tampered, kNow, Error::InvalidSignature});
  auto resigned = kp;
  resigned.leaf_node.credential = Credential::basic(text("mallory"));
  // Only the package is signed again. The leaf still carries the signature made over the old
  // credential, so the error comes from the leaf's own signature.
  resigned.sign(alice.signer);
  cases.push_back({"leaf changed, package re-signed", resigned, kNow, Error::InvalidSignature});
  auto same_keys = kp;
  same_keys.init_key = kp.leaf_node.encryption_key;
  // With a valid signature over the copied key, only the comparison of the two keys is left to
  // refuse the package.
  same_keys.sign(alice.signer);
  cases.push_back({"init key equal to encryption key", same_keys, kNow, Error::InvalidKeyPackage});
  auto other_suite = kp;
  // Not signed again on purpose: the expected error is InvalidKeyPackage and not InvalidSignature,
  // which holds only if the suite is checked before the signature.
  other_suite.cipher_suite = 2;
  cases.push_back({"cipher suite 2", other_suite, kNow, Error::InvalidKeyPackage});
  auto unlisted_extension = kp;
  unlisted_extension.leaf_node.extensions.push_back({0x0a0a, {}});
  // The leaf is signed before the package because the package's signature covers the leaf,
  // signature included. A key package's leaf belongs to no group yet, hence the empty group ID and
  // index 0.
  unlisted_extension.leaf_node.sign(alice.signer, {}, 0);
  unlisted_extension.sign(alice.signer);
  cases.push_back(
      {"leaf extension not in capabilities", unlisted_extension, kNow, Error::InvalidKeyPackage});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verify_key_package(c.kp, c.now);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error(), c.error);
  }
}

// Plays random operations with one outcome check after every step. A failing seed can be run again
// with the same choices, because mt19937 output is fixed by the standard and is reduced with a
// plain `%`; the keys still differ from run to run.
TEST(MlsGroup, RandomizedMembershipSequences) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Held by pointer so that each Client keeps its address when the vector grows: `members`,
    // `removed` and `creator` all refer into it.
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<Client*> members, removed;
    clients.push_back(std::make_unique<Client>("member-0"));
    Client& creator = *clients.back();
    creator.group = MUST(Group::create(creator.provider, creator.credential, creator.signer, kNow));
    EXPECT_EQ(creator.group->group_id().size(), 16u);
    EXPECT_EQ(creator.group->epoch(), 0u);
    members.push_back(&creator);
    const base::Bytes group_id = creator.group->group_id();

    // The target size of this run, 2 to 8 members.
    const size_t most = 2 + seed % 7;
    // Seed 1 gives `most` = 2 + 1 = 3 and seed 6 gives 8. The group starts with one member and
    // grows towards that cap.
    for (int step = 0; step < 24; ++step) {
      Client& actor = *members[rng() % members.size()];
      const uint32_t choice = rng() % 3;
      // A lone creator must add someone first. Removal needs more than two members, so the group
      // never shrinks below two again. Choice 0 in a full group and choice 1 in a group of two
      // both end up sending a message.
      if (members.size() < 2 || (choice == 0 && members.size() < most)) {
        // `clients` also keeps those who were removed, so its size gives a name not used before in
        // this run: the second client is "member-1".
        clients.push_back(std::make_unique<Client>("member-" + std::to_string(clients.size())));
        Client& joiner = *clients.back();
        auto out = MUST(actor.group->add_member(joiner.key_package(), kNow));
        ASSERT_TRUE(out.welcome.has_value());
        // The joiner enters `members` only after this delivery, since its Welcome already puts it
        // in the epoch the commit creates.
        deliver_commit(members, actor, out);
        joiner.group = joined(joiner, out.welcome);
        members.push_back(&joiner);
      } else if (choice == 1 && members.size() > 2) {
        // Draws again until the target is not the actor. This ends because there are at least
        // three members here.
        Client* target = nullptr;
        while (!target || target == &actor) target = members[rng() % members.size()];
        auto out = MUST(actor.group->remove_member(target->group->own_leaf()));
        EXPECT_FALSE(out.welcome.has_value());
        // Erased before delivery so that the helper treats only the remaining members; the target
        // processes the same commit separately below.
        std::erase(members, target);
        deliver_commit(members, actor, out);
        // The removed member learns it is out, and reads nothing from then on.
        auto received = MUST(target->group->process(out.commit));
        auto& staged = std::get<StagedCommit>(received);
        EXPECT_TRUE(staged.removes_self());
        ASSERT_TRUE(target->group->merge_staged_commit(std::move(staged)).has_value());
        EXPECT_FALSE(target->group->active());
        removed.push_back(target);
      } else {
        const auto data = text("message " + std::to_string(step) + " from leaf " +
                               std::to_string(actor.group->own_leaf()));
        // The additional data travels with the message and is authenticated but not part of the
        // text, so the receivers check both.
        auto sealed = MUST(actor.group->encrypt(data, text("ad")));
        for (Client* m : members) {
          if (m == &actor) continue;
          auto received = m->group->process(sealed);
          ASSERT_TRUE(received.has_value()) << display(received.error());
          const auto& app = std::get<ApplicationMessage>(*received);
          EXPECT_EQ(app.data, data);
          EXPECT_EQ(app.authenticated_data, text("ad"));
          EXPECT_EQ(app.sender, actor.group->own_leaf());
        }
        // Members removed in any earlier step must answer Inactive, however many epochs have
        // passed since they left.
        for (Client* r : removed) EXPECT_EQ(r->group->process(sealed).error(), Error::Inactive);
      }
      expect_agreement(members);
      // Every member's stored state reads back as the same group.
      Client& someone = *members[rng() % members.size()];
      auto reloaded = MUST(Group::load(someone.provider, group_id));
      EXPECT_EQ(reloaded.epoch(), someone.group->epoch());
      EXPECT_EQ(base::to_hex(reloaded.epoch_authenticator()),
                base::to_hex(someone.group->epoch_authenticator()));
      // The reloaded group takes the place of the live one, so later steps run on what storage
      // gave back. State lost in saving would show up there even if the two comparisons above
      // pass.
      someone.group = std::move(reloaded);
    }
    // The exporter agrees too.
    for (Client* m : members) {
      // The exported secret depends on the label, the context and the length, so all members use
      // the same three and must get the same 32 bytes.
      EXPECT_TRUE(m->group->export_secret("test", text("ctx"), 32) ==
                  members.front()->group->export_secret("test", text("ctx"), 32));
    }
  }
}

// Three members (alice the creator, bob, carol) and an outsider with a group of its own.
class MlsGroupRefusals : public ::testing::Test {
 protected:
  // Leaves the group in epoch 2, with alice at leaf 0, bob at 1 and carol at 2. The tests build on
  // these numbers.
  void SetUp() override {
    alice.group = MUST(Group::create(alice.provider, alice.credential, alice.signer, kNow));
    for (Client* joiner : {&bob, &carol}) {
      auto out = MUST(alice.group->add_member(joiner->key_package(), kNow));
      std::vector<Client*> members{&alice};
      // Bob is already a member when carol is added, so he has to process that commit; when he is
      // added himself, alice is alone.
      if (joiner == &carol) members.push_back(&bob);
      deliver_commit(members, alice, out);
      joiner->group = joined(*joiner, out.welcome);
    }
    outsider.group =
        MUST(Group::create(outsider.provider, outsider.credential, outsider.signer, kNow));
  }

  // Hands over a message that must be refused and returns the error. If it is accepted, the
  // expectation fails here and InvalidValue stands in, an error that no caller expects.
  Error refusal(Client& receiver, const base::Bytes& message) {
    auto received = receiver.group->process(message);
    EXPECT_FALSE(received.has_value());
    return received.has_value() ? Error::InvalidValue : received.error();
  }

  Client alice{"alice"}, bob{"bob"}, carol{"carol"}, outsider{"outsider"};
};

TEST_F(MlsGroupRefusals, MessagesAMemberMustNotAccept) {
  auto first = MUST(bob.group->encrypt(text("one")));
  // Reading the message uses up the key of its generation, so the second delivery of the same
  // bytes finds no key.
  EXPECT_TRUE(alice.group->process(first).has_value());
  EXPECT_EQ(refusal(*&alice, first), Error::GenerationConsumed) << "a replay";

  EXPECT_EQ(refusal(alice, MUST(outsider.group->encrypt(text("hi")))), Error::WrongGroup);

  const auto vectors = testing::load_vectors("message-protection.json");
  // These handshake messages come from the official vectors and from another group, yet the
  // expected error names their public form, so the form must be checked before the group ID.
  EXPECT_EQ(refusal(alice, testing::hex(vectors[0]["commit_pub"])), Error::PublicHandshakeRefused);
  EXPECT_EQ(refusal(alice, testing::hex(vectors[0]["proposal_pub"])),
            Error::PublicHandshakeRefused);

  // More than 1,000 generations ahead of the receiver's ratchet.
  base::Bytes far;
  // Runs 1,002 times, for generations 0 to 1001, and keeps only the last message. Alice has read
  // nothing from carol, so she would have to skip 1,001 generations, one more than allowed.
  for (int i = 0; i <= 1001; ++i) far = MUST(carol.group->encrypt(text("x")));
  EXPECT_EQ(refusal(alice, far), Error::GenerationTooFar);

  // A message of the epoch before a commit, with no past epochs kept.
  auto old = MUST(bob.group->encrypt(text("old")));
  auto out = MUST(alice.group->remove_member(carol.group->own_leaf()));
  // Carol is left out so that she stays in the old epoch, which the next steps rely on.
  std::vector<Client*> members{&alice, &bob};
  deliver_commit(members, alice, out);
  EXPECT_EQ(refusal(alice, old), Error::WrongEpoch);

  // Carol has not merged her removal: her commit comes from a non-member of the new epoch.
  Client dave("dave");
  auto from_removed = MUST(carol.group->add_member(dave.key_package(), kNow));
  EXPECT_EQ(refusal(alice, from_removed.commit), Error::WrongEpoch);
  EXPECT_EQ(refusal(bob, MUST(carol.group->encrypt(text("still here?")))), Error::WrongEpoch);

  // After merging her removal she sends and reads nothing.
  carol.group->clear_pending_commit();
  // The commit was made in the epoch carol is still in, so she can read the one that removes her.
  auto removal = carol.group->process(out.commit);
  ASSERT_TRUE(removal.has_value()) << display(removal.error());
  auto staged = std::get<StagedCommit>(std::move(*removal));
  ASSERT_TRUE(carol.group->merge_staged_commit(std::move(staged)).has_value());
  EXPECT_EQ(carol.group->encrypt(text("x")).error(), Error::Inactive);
  EXPECT_EQ(carol.group->add_member(dave.key_package(), kNow).error(), Error::Inactive);
  EXPECT_EQ(refusal(carol, MUST(bob.group->encrypt(text("y")))), Error::Inactive);
}

// Messages forged by someone holding the epoch's secrets (read here from alice's stored state):
// from a leaf that holds no member, or from bob's leaf but signed by another key.
TEST_F(MlsGroupRefusals, ForgedSenders) {
  auto state =
      MUST(GroupState::decode(*alice.provider.read(group_storage_key(alice.group->group_id()))));
  // Three members need a tree of four leaves, as the leaf count is a power of two. Index 3 is
  // therefore inside the tree but empty, while index 9 is outside it.
  ASSERT_EQ(state->epoch.tree.leaves(), 4u);
  ASSERT_FALSE(state->epoch.tree.leaf(3));
  // A member's signature covers the group context, so the forger needs the real one to get as far
  // as the sender and key checks.
  const auto context = state->epoch.context.encoded();

  struct Case {
    const char* name;
    LeafIndex sender;
    ContentType type;
    Error error;
  };
  // The expected error shows which check stops each message: the index range, then the empty leaf,
  // then the signature against the key in the leaf.
  const Case cases[] = {
      {"application data from an empty leaf", 3, ContentType::Application, Error::UnknownSender},
      {"a commit from an empty leaf", 3, ContentType::Commit, Error::UnknownSender},
      {"a leaf beyond the tree", 9, ContentType::Application, Error::InvalidLeafIndex},
      {"bob's leaf, another key", bob.group->own_leaf(), ContentType::Application,
       Error::InvalidSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthenticatedContent content;
    content.wire_format = WireFormat::PrivateMessage;
    content.content = FramedContent{alice.group->group_id(),
                                    alice.group->epoch(),
                                    Sender{SenderType::Member, c.sender},
                                    {},
                                    c.type,
                                    base::Bytes{}};
    // A commit cannot be framed without a Commit body and a confirmation tag. The tag's content
    // does not matter, because the sender is refused before it is looked at.
    if (c.type == ContentType::Commit) {
      content.content.body = Commit{};
      content.confirmation_tag = base::Bytes(32, 0);
    }
    // The outsider's key matches no leaf in the group. It decides the outcome only in the bob
    // case, where the leaf exists and its key can be compared.
    content.sign(outsider.signer, context);
    // Beyond alice's four leaves any ratchet will do: the receiver refuses the index before it.
    SecretTree secrets = c.sender < 4 ? state->epoch.secrets.clone()
                                      : SecretTree(state->epoch.sender_data_secret.view(), 16);
    // Encryption draws on a copy of the stored secrets, so every case starts from the same ratchet
    // state and alice's own group is not touched.
    auto forged = protect_private(content, secrets, state->epoch.sender_data_secret.view());
    ASSERT_TRUE(forged.has_value());
    EXPECT_EQ(refusal(carol, MlsMessage{*forged}.encode()), c.error);
  }
}

// Commits without an UpdatePath, as another client may send them (only adds may leave it out),
// and a Welcome without a path secret: made here from alice's stored state with the lower layers.
TEST_F(MlsGroupRefusals, CommitsWithoutAPath) {
  auto state =
      MUST(GroupState::decode(*alice.provider.read(group_storage_key(alice.group->group_id()))));
  const auto old_context = state->epoch.context.encoded();
  // Shared by every call of `seal`, so each message takes the next generation of alice's ratchet.
  // A new copy per message would repeat a generation that bob may already have used up.
  SecretTree sending = state->epoch.secrets.clone();
  auto seal = [&](AuthenticatedContent& content) {
    return MlsMessage{
        MUST(protect_private(content, sending, state->epoch.sender_data_secret.view()))}
        .encode();
  };
  // Builds a signed commit from alice at leaf 0, holding one inline proposal and no path. The
  // confirmation tag is left for the caller, since it depends on the transcript hash, which
  // includes the signature made here. It must be set before sealing.
  auto commit_of = [&](Proposal proposal) {
    AuthenticatedContent content;
    content.wire_format = WireFormat::PrivateMessage;
    content.content = FramedContent{
        alice.group->group_id(),       alice.group->epoch(),
        Sender{SenderType::Member, 0}, {},
        ContentType::Commit,           Commit{{ProposalOrRef{std::move(proposal)}}, std::nullopt}};
    content.sign(alice.signer, old_context);
    return content;
  };

  // A removal must come with a path.
  auto removal = commit_of(Proposal::remove(carol.group->own_leaf()));
  // A filler tag is enough: InvalidCommit and not ConfirmationMismatch shows that the missing path
  // is noticed first.
  removal.confirmation_tag = base::Bytes(32, 0);
  EXPECT_EQ(refusal(bob, seal(removal)), Error::InvalidCommit);

  // A path whose leaf names another identity.
  {
    auto changed = commit_of(Proposal::remove(carol.group->own_leaf()));
    // The path belongs to the epoch after the commit, so it is made with the epoch raised by one
    // and with carol already taken out of a copy of the tree.
    GroupContext provisional = state->epoch.context;
    provisional.epoch += 1;
    RatchetTree without_carol = state->epoch.tree;
    without_carol.remove_leaf(carol.group->own_leaf());
    auto created =
        MUST(create_update_path(without_carol, state->keys, alice.signer, provisional, {}));
    created.path.leaf_node.credential = Credential::basic(text("bob"));
    // The leaf in a commit's path is signed over the group ID and leaf index, unlike that of a key
    // package. Signing it again keeps it valid, so that the new identity is the only thing left to
    // refuse.
    created.path.leaf_node.sign(alice.signer, alice.group->group_id(), 0);
    std::get<Commit>(changed.content.body).path = created.path;
    // The path was put in after `commit_of` had signed, so the content must be signed again or the
    // signature would be what fails.
    changed.sign(alice.signer, old_context);
    changed.confirmation_tag = base::Bytes(32, 0);
    EXPECT_EQ(refusal(bob, seal(changed)), Error::InvalidCommit);
  }

  Client dave("dave");
  const auto kp = dave.key_package();
  auto add = commit_of(Proposal::add(kp));
  RatchetTree tree = state->epoch.tree;
  // Added to a copy of the tree. The free leaf is 3, and dave must later find himself at this
  // index.
  const LeafIndex dave_leaf = tree.add_leaf(kp.leaf_node);
  const Hash confirmed = confirmed_transcript_hash(state->interim_transcript_hash, add);
  // Describes epoch 3: the epoch raised by one, the tree with dave in it, and the transcript
  // including this commit. All three must be set before any secret is derived, because the encoded
  // context goes into the derivation.
  GroupContext context = state->epoch.context;
  context.epoch += 1;
  const Hash tree_hash = tree.tree_hash();
  context.tree_hash.assign(tree_hash.begin(), tree_hash.end());
  context.confirmed_transcript_hash.assign(confirmed.begin(), confirmed.end());
  // Without a path there is no commit secret, so its default takes the second argument. MLS uses
  // the same default for a missing PSK, hence the one helper for both.
  auto joiner = joiner_secret(state->init_secret.view(), no_psk_secret(), context.encoded());
  auto secrets = epoch_secrets(joiner.view(), no_psk_secret(), context.encoded());
  add.confirmation_tag = confirmation_tag(secrets.confirmation_key.view(), confirmed);

  // The signature does not cover the tag, so flipping one bit leaves everything else valid. The
  // refusal must also leave bob in his epoch, as he accepts the correct commit next.
  auto wrong_tag = add;
  wrong_tag.confirmation_tag[0] ^= 1;
  EXPECT_EQ(refusal(bob, seal(wrong_tag)), Error::ConfirmationMismatch);

  const auto message = seal(add);
  // The same bytes go to both members, as a broadcast would. Each must reach epoch 3 with the
  // authenticator computed by hand above.
  for (Client* member : {&bob, &carol}) {
    auto staged = std::get<StagedCommit>(MUST(member->group->process(message)));
    ASSERT_TRUE(member->group->merge_staged_commit(std::move(staged)).has_value());
    EXPECT_EQ(member->group->epoch(), 3u);
    EXPECT_EQ(base::to_hex(member->group->epoch_authenticator()),
              base::to_hex(secrets.epoch_authenticator.view()));
  }

  // Carries what a joiner needs to enter epoch 3: the context, the whole tree as an extension, the
  // confirmation tag and the signer's leaf 0. The empty last field is the signature, filled in by
  // `sign`.
  GroupInfo info{
      context, {Extension{kExtensionRatchetTree, tree.encode()}}, add.confirmation_tag, 0, {}};
  info.sign(alice.signer);
  Writer info_bytes;
  info.encode(info_bytes);
  auto welcome_key_secret = welcome_secret(joiner.view(), no_psk_secret());
  Welcome welcome;
  welcome.encrypted_group_info =
      aead_seal(welcome_key(welcome_key_secret.view()).view(),
                welcome_nonce(welcome_key_secret.view()).view(), {}, info_bytes.bytes());
  // Holds the joiner secret, from which dave derives the same epoch. There is no path secret to
  // give him because the commit had no path.
  GroupSecrets group_secrets{joiner.clone(), std::nullopt, {}};
  const auto ref = kp.ref();
  // The reference tells dave which of his key packages is meant. The encrypted group info serves
  // as context for this encryption, so it has to be sealed first.
  welcome.secrets.push_back(
      {base::Bytes(ref.begin(), ref.end()),
       MUST(encrypt_with_label(kp.init_key, "Welcome", welcome.encrypted_group_info,
                               group_secrets.encode().view()))});
  dave.group = joined(dave, MlsMessage{welcome}.encode());
  EXPECT_EQ(dave.group->own_leaf(), dave_leaf);
  EXPECT_EQ(base::to_hex(dave.group->epoch_authenticator()),
            base::to_hex(bob.group->epoch_authenticator()));
  // And the group goes on: dave reads bob, bob reads dave.
  auto from_dave = MUST(dave.group->encrypt(text("hello")));
  EXPECT_EQ(std::get<ApplicationMessage>(MUST(bob.group->process(from_dave))).data, text("hello"));
}

// Follows the two states that restrict a member: a commit of its own not yet merged, and proposals
// not yet committed.
TEST_F(MlsGroupRefusals, PendingCommitsAndProposals) {
  Client dave("dave");
  auto pending = MUST(alice.group->add_member(dave.key_package(), kNow));
  EXPECT_TRUE(alice.group->has_pending_commit());
  EXPECT_EQ(alice.group->remove_member(bob.group->own_leaf()).error(), Error::PendingCommit);
  // Until merged, alice still speaks in the old epoch, and bob reads her.
  auto still_old = MUST(alice.group->encrypt(text("before")));
  EXPECT_TRUE(bob.group->process(still_old).has_value());
  alice.group->clear_pending_commit();
  // Clearing discards the commit for good. It was never delivered, so the whole group is still in
  // epoch 2 for the steps below.
  EXPECT_EQ(alice.group->merge_pending_commit().error(), Error::NoPendingCommit);
  (void)pending;

  // Bob proposes removing carol; alice may not send until someone commits it.
  auto proposal = MUST(bob.group->propose_remove(carol.group->own_leaf()));
  auto received = MUST(alice.group->process(proposal));
  EXPECT_EQ(std::get<ReceivedProposal>(received).sender, bob.group->own_leaf());
  EXPECT_EQ(alice.group->encrypt(text("x")).error(), Error::PendingProposals);
  EXPECT_EQ(bob.group->encrypt(text("x")).error(), Error::PendingProposals);
  // Carol needs the proposal too: the coming commit only refers to it, and she could not resolve
  // the reference otherwise.
  ASSERT_TRUE(carol.group->process(proposal).has_value());

  // Alice commits it by reference together with adding dave.
  auto out = MUST(alice.group->add_member(dave.key_package(), kNow));
  // Carol is on her way out, so she processes the commit separately. Dave is appended once he has
  // joined, which makes the list the full membership for the agreement check.
  std::vector<Client*> members{&alice, &bob};
  deliver_commit(members, alice, out);
  auto removal = carol.group->process(out.commit);
  ASSERT_TRUE(removal.has_value()) << display(removal.error());
  EXPECT_TRUE(std::get<StagedCommit>(*removal).removes_self());
  dave.group = joined(dave, out.welcome);
  members.push_back(&dave);
  expect_agreement(members);
  // The commit has used up the proposal, so alice may send again.
  EXPECT_TRUE(alice.group->encrypt(text("after")).has_value());
}

TEST_F(MlsGroupRefusals, TamperedCommitsAndWelcomes) {
  Client dave("dave");
  auto out = MUST(alice.group->add_member(dave.key_package(), kNow));
  auto commit = out.commit;
  // The byte lies in the ciphertext at the end of the message, so decryption fails before any of
  // the commit is read.
  commit[commit.size() - 3] ^= 1;
  EXPECT_EQ(refusal(bob, commit), Error::DecryptionFailed);

  // A Welcome for someone else's key package, and a Welcome joined twice.
  Client eve("eve");
  // Gives eve a stored package of her own, so that the refusal is about a Welcome naming another
  // package and not about an empty store.
  eve.key_package();
  EXPECT_EQ(Group::join(eve.provider, *out.welcome).error(), Error::NoMatchingKeyPackage);
  auto welcome = *out.welcome;
  // The encrypted group info comes last in a Welcome. Dave's own entry still opens, and the
  // failure comes at the group info. It must not use up his key package, as the next join needs
  // it.
  welcome.back() ^= 1;
  EXPECT_EQ(Group::join(dave.provider, welcome).error(), Error::DecryptionFailed);
  ASSERT_TRUE(Group::join(dave.provider, *out.welcome).has_value());
  // A successful join uses up the stored package, so the same Welcome finds no match the second
  // time.
  EXPECT_EQ(Group::join(dave.provider, *out.welcome).error(), Error::NoMatchingKeyPackage);
  EXPECT_EQ(Group::load(dave.provider, text("no such group")).error(), Error::GroupNotFound);
}

// Keeps one past epoch, a setting that each member passes for itself on creating or joining. The
// messages are written early and read late, to fall one or two epochs behind.
TEST(MlsGroup, PastEpochsKeptAsConfigured) {
  GroupConfig config;
  config.past_epochs = 1;
  Client alice("alice"), bob("bob"), carol("carol");
  alice.group = MUST(Group::create(alice.provider, alice.credential, alice.signer, kNow, config));
  auto out = MUST(alice.group->add_member(bob.key_package(), kNow));
  std::vector<Client*> members{&alice};
  deliver_commit(members, alice, out);
  bob.group = joined(bob, out.welcome, config);
  members.push_back(&bob);

  // Two messages from epoch 1: `late` is read in epoch 2, one behind, and `later` is held back
  // until epoch 3, when only epoch 2 is still kept.
  auto late = MUST(bob.group->encrypt(text("sent in epoch 1")));
  auto later = MUST(bob.group->encrypt(text("also epoch 1")));
  out = MUST(alice.group->add_member(carol.key_package(), kNow));
  deliver_commit(members, alice, out);
  auto read = MUST(alice.group->process(late));
  EXPECT_EQ(std::get<ApplicationMessage>(read).epoch, 1u);
  members.push_back(&carol);
  carol.group = joined(carol, out.welcome, config);
  auto before_removal = MUST(bob.group->encrypt(text("bob in epoch 2")));
  auto from_carol = MUST(carol.group->encrypt(text("carol in epoch 2")));
  out = MUST(alice.group->remove_member(carol.group->own_leaf()));
  // Carol was pushed last, so this drops her before the commit that removes her is delivered.
  members.pop_back();
  deliver_commit(members, alice, out);
  EXPECT_EQ(alice.group->process(later).error(), Error::WrongEpoch) << "two epochs back";
  read = MUST(alice.group->process(before_removal));
  EXPECT_EQ(std::get<ApplicationMessage>(read).data, text("bob in epoch 2"));
  // The removed member, who never sees the commit, goes on writing in the epoch it knows.
  EXPECT_EQ(alice.group->process(from_carol).error(), Error::UnknownSender);
  // Epoch 2 is still kept, so the expected error is not WrongEpoch: the sender is refused because
  // carol is no longer a member of the current epoch.
  EXPECT_EQ(bob.group->process(MUST(carol.group->encrypt(text("still here?")))).error(),
            Error::UnknownSender);
}

TEST(MlsGroup, StorageMapRestoresWhole) {
  Client alice("alice"), bob("bob");
  alice.group = MUST(Group::create(alice.provider, alice.credential, alice.signer, kNow));
  auto out = MUST(alice.group->add_member(bob.key_package(), kNow));
  // Bob is not in the group yet, so alice has nobody to deliver the commit to and merges it
  // directly.
  ASSERT_TRUE(alice.group->merge_pending_commit().has_value());
  bob.group = joined(bob, out.welcome);

  // A new provider filled from the old one's entries is the same client.
  Provider restored;
  // Copies every entry, group state and keys alike. The original bob reads nothing afterwards, so
  // the restored copy alone moves on.
  restored.insert(bob.provider.entries());
  auto bob_again = MUST(Group::load(restored, bob.group->group_id()));
  auto sealed = MUST(alice.group->encrypt(text("hello")));
  EXPECT_EQ(std::get<ApplicationMessage>(MUST(bob_again.process(sealed))).data, text("hello"));
  EXPECT_TRUE(restored.signer(bob.signer.public_key));
  // The storage key is the 12-character prefix followed by 2 and 32 more bytes, 46 in all.
  EXPECT_EQ(Provider::signer_key_id(bob.signer.public_key).size(),
            std::string("mls1/signer/").size() + 2 + 32);
}

}  // namespace
}  // namespace mls
