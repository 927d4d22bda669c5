// Judging chain roster answers over a generated roster (members, leaves, root, coinbase
// attestation, anchored relays with signed descriptors): one answer under each state of the
// unanchored window, the roster readings that place the wrong relays, and the handshake over
// several answers with its swarm, TLS keys and refusals.
#include "messenger_app/first_contact/roster_handshake.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_gateway_client/roster_boundary.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_registration/mailbox_pair.h"
#include "messenger_registration/testing/roster_fixture.h"

namespace {

using namespace messenger_app::first_contact;
namespace gw = messenger_gateway_client;
namespace bh = messenger_registration::bootstrap_handshake;
namespace fixture = messenger_registration::testing;
namespace mailbox_pair = messenger_registration::mailbox_pair;
namespace roster = messenger_registration::roster;
namespace testing_gw = messenger_gateway_client::testing;
using W = UnanchoredWindowAtTip;

// The chain name and the mailbox both feed the placement rule. expected_swarm and contact_of must
// use the same pair, or the swarms they give could not be compared.
constexpr std::string_view kChain = "tavrin-test";
constexpr std::string_view kMailbox = "a-fresh-profile's-mailbox";

// Generated once and shared by all tests as const. Tests that need a damaged roster edit the
// answers built from it, not the chain itself.
const fixture::RosterChain& chain() {
  static const auto generated = fixture::roster_chain({.members = 5, .anchored = true});
  return generated;
}

// Returns a new value on each call, so a case can alter its epoch, root or height without touching
// the others.
roster::TrstAttestation attestation() {
  return MUST(roster::attestation_from_anchored_coinbase(chain().coinbase, chain().txid, false));
}

// The anchor itself is the same each time and the depth is the variable: 60 confirmations are
// final, 59 are not.
AnchorEvidence proven(int64_t confirmations) {
  return {AnchorEvidence::Proven{chain().height, confirmations, attestation()}};
}

// The text is the reason that refusals quote in parentheses. The optional count is what a gateway
// says without proof, kept apart from the count of a proven anchor.
AnchorEvidence unproven(std::optional<int64_t> confirmations = std::nullopt) {
  return {AnchorEvidence::Unproven{"шлюз якоря не назвал", confirmations}};
}

// A gateway's answer read from its snapshot, registry and roster v2 routes.
ChainRosterAnswer snapshot_answer(std::string gateway, AnchorEvidence evidence) {
  // Goes through JSON and from_wire instead of filling structs, so the tests judge what the
  // parsers really accept.
  auto snapshot = MUST(gw::RosterSnapshot::from_wire(
      base::as_bytes(testing_gw::to_json(testing_gw::snapshot_answer(chain())))));
  const auto registry = MUST(gw::RosterRegistry::from_wire(
      base::as_bytes(testing_gw::to_json(testing_gw::registry_answer(chain())))));
  // Members come from the snapshot and the registry together, verified against the test genesis.
  // The snapshot is moved in and must not be read afterwards.
  auto members = MUST(gw::roster_members_verified_from_parts(
      std::move(snapshot), registry, fixture::test_genesis(), fixture::test_networks()));
  // Parsed separately from the verified members. Nothing here ties the two together, which is why
  // verify_chain_answer has to compare epoch, root and relays, and why the tests can break one
  // side alone.
  auto v2 = MUST(gw::roster_v2::RosterV2::from_wire(
      base::as_bytes(testing_gw::to_json(testing_gw::roster_v2_answer(chain())))));
  return {std::move(evidence), std::move(gateway), std::move(members), std::move(v2)};
}

// A gateway's answer read from its epoch-boundary route.
ChainRosterAnswer boundary_answer(std::string gateway, AnchorEvidence evidence) {
  // One response supplies both the verified members and the roster with its TREP records, where
  // snapshot_answer needs three routes. Agreement between the two builders therefore shows that
  // the route does not change the result.
  auto answer = MUST(gw::roster_boundary::RosterBoundaryAnswer::from_wire(
      base::as_bytes(testing_gw::to_json(testing_gw::boundary_answer(chain()))),
      fixture::test_genesis(), fixture::test_networks()));
  return {std::move(evidence), std::move(gateway), std::move(answer.verified),
          std::move(answer.roster)};
}

// Folds the three possible outcomes into one string so that tables can compare them: an error
// becomes its text, true is a final anchor, and false is an answer admitted by the unanchored
// window alone.
std::string judged(const ChainRosterAnswer& answer, const W& window) {
  const auto verdict = verify_chain_answer(answer, window);
  if (!verdict) return display(verdict.error());
  return *verdict ? "final" : "in the window";
}

TEST(VerifyChainAnswer, AnchorUnderEachWindowState) {
  // Open and Closed carry the window's end and the verified tip. The closed one has a tip equal to
  // the end, 10140 and 10140, which pins the boundary: the window ends at that height and not one
  // block later.
  const W open{W::Open{10140, 10100}}, closed{W::Closed{10140, 10140}},
      no_tip{W::NoVerifiedTip{10140}}, none{W::NoWindow{}};
  // A refusal joins two halves: why the anchor does not serve, then why the window does not help.
  // Keeping them apart lets the table pair each anchor reason with each window state.
  const std::string shallow =
      "у ростера нет годного якоря (доказанный якорь имеет 59 "
      "подтверждений — не финальный), а ";
  const std::string unnamed = "у ростера нет годного якоря (шлюз якоря не назвал), а ";
  const std::string closed_tail =
      "окно без якоря D-374 закрыто: проверенная по заголовкам вершина 10140 >= 10140";
  const std::string no_tip_tail =
      "проверенной по заголовкам вершины нет — окно без якоря D-374 "
      "(до 10140) судить нечем";
  const std::string no_window_tail = "окна без якоря у этой цепи нет";
  // With 60 confirmations the window is not consulted. With 59, or without proof, the verdict
  // depends on it alone. A claimed depth of 60 without proof stays a refusal. In the last case the
  // tip is 2^63, which as a signed number would be negative and so below 10140; the comparison
  // must be unsigned, and it must be made even when the state says Open.
  const struct {
    const char* name;
    AnchorEvidence evidence;
    W window;
    std::string verdict;
  } cases[] = {
      {"60, open", proven(60), open, "final"},
      {"60, closed", proven(60), closed, "final"},
      {"60, no tip", proven(60), no_tip, "final"},
      {"60, no window", proven(60), none, "final"},
      {"59, open", proven(59), open, "in the window"},
      {"59, closed", proven(59), closed, shallow + closed_tail},
      {"59, no tip", proven(59), no_tip, shallow + no_tip_tail},
      {"59, no window", proven(59), none, shallow + no_window_tail},
      {"unproven, open", unproven(), open, "in the window"},
      {"unproven, closed", unproven(), closed, unnamed + closed_tail},
      {"unproven, no tip", unproven(), no_tip, unnamed + no_tip_tail},
      {"unproven, no window", unproven(), none, unnamed + no_window_tail},
      {"unproven with 60 confirmations", unproven(60), none,
       "у ростера нет годного якоря (шлюз якоря не назвал; якорь назван финальным, но его "
       "включение не доказано), а окна без якоря у этой цепи нет"},
      {"a tip past the signed range closes the window", proven(59),
       W{W::Open{10140, uint64_t{1} << 63}},
       shallow + "окно без якоря D-374 закрыто: проверенная по заголовкам вершина "
                 "9223372036854775808 >= 10140"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judged(snapshot_answer("gw", c.evidence), c.window), c.verdict) << c.name;
  }
}

TEST(VerifyChainAnswer, AttestationAndPlacementRefusals) {
  // Without a window only a final anchor passes, so each refusal below comes from the one edit its
  // case makes, and "final" means that the edit was tolerated.
  const W none{W::NoWindow{}};
  const auto hex_of = [](const roster::Hash32& id) { return base::to_hex(id); };
  // The answer is a function so that each case starts from a new valid answer and breaks it when
  // the loop calls it.
  const struct {
    const char* name;
    std::function<ChainRosterAnswer()> answer;
    std::string verdict;
  } cases[] = {
      {"an attestation of another epoch",
       [] {
         auto evidence = proven(60);
         // The generated snapshot is of epoch 5, so 6 is well formed but belongs to another
         // roster.
         std::get<AnchorEvidence::Proven>(evidence.value).attestation.roster_epoch = 6;
         return snapshot_answer("gw", evidence);
       },
       "ростер не сходится с якорем TRST цепи: эпоха аттестации 6 не равна эпохе снимка 5"},
      {"an attestation of other members",
       [] {
         auto evidence = proven(60);
         // Flipping one bit is enough: the attested root no longer matches the members, while
         // epoch and height still do.
         std::get<AnchorEvidence::Proven>(evidence.value).attestation.root[0] ^= 1;
         return snapshot_answer("gw", evidence);
       },
       "ростер не сходится с якорем TRST цепи: "},
      {"a boundary roster taken at another height than its attestation",
       [] {
         auto evidence = proven(60);
         // The boundary roster was taken at 10079. Root and epoch still match, so the height
         // comparison is what refuses this answer.
         std::get<AnchorEvidence::Proven>(evidence.value).attestation.snapshot_height = 10085;
         return boundary_answer("gw", evidence);
       },
       "ростер не сходится с якорем TRST цепи: аттестация снята на высоте 10085, ростер "
       "границы на 10079"},
      {"another trep_source is not held to the attestation's height",
       [] {
         auto evidence = proven(60);
         // The same edit as in the case above, on an answer from the snapshot route. It must pass,
         // because the height is compared for boundary rosters and not for this source.
         std::get<AnchorEvidence::Proven>(evidence.value).attestation.snapshot_height = 10085;
         return snapshot_answer("gw", evidence);
       },
       "final"},
      {"a roster reading of another epoch",
       [] {
         auto answer = snapshot_answer("gw", proven(60));
         answer.roster.roster_epoch = 4;
         return answer;
       },
       "места ростера не привязаны к составу: эпоха roster/v2 4 не равна эпохе проверенного "
       "снимка 5"},
      {"a roster reading with another root",
       [] {
         auto answer = snapshot_answer("gw", proven(60));
         // Still 64 hex digits, so the refusal is about a root that differs and not about one that
         // cannot be read.
         answer.roster.merkle_root_internal = std::string(64, '0');
         return answer;
       },
       "места ростера не привязаны к составу: корень roster/v2 не равен корню, пересчитанному "
       "из прообразов"},
      {"a relay listed as member and as refused",
       [&] {
         auto answer = snapshot_answer("gw", proven(60));
         // Six names now stand against five verified relays, yet the repeated relay is reported
         // and not the count, so the more exact reason wins.
         answer.roster.refused.push_back(
             {hex_of(answer.roster.members[1].placement.relay_id), 5, {}});
         return answer;
       },
       "места ростера не привязаны к составу: roster/v2 называет реле вне проверенного состава "
       "(или дважды)"},
      {"a refused relay outside the roster",
       [] {
         auto answer = snapshot_answer("gw", proven(60));
         answer.roster.refused.push_back({std::string(64, 'e'), 5, {}});
         return answer;
       },
       "места ростера не привязаны к составу: roster/v2 называет реле вне проверенного состава "
       "(или дважды)"},
      {"a verified relay missing",
       [] {
         auto answer = snapshot_answer("gw", proven(60));
         // The four that remain are all valid and distinct. Only the comparison of totals, 4
         // against 5, can notice the gap.
         answer.roster.members.pop_back();
         return answer;
       },
       "места ростера не привязаны к составу: roster/v2 называет 4 реле, проверенный состав — 5"},
      {"a placement that is not the committed one",
       [] {
         auto answer = snapshot_answer("gw", proven(60));
         // The relay id stays right and its placement id does not. The placement is recomputed
         // from the committed preimage, so a gateway cannot move a relay to another place in the
         // swarm.
         answer.roster.members[2].placement.placement_id[0] ^= 1;
         return answer;
       },
       "места ростера не привязаны к составу: the gateway's roster did not survive "
       "recomputation: placement_id differs from committed v2 preimage"},
      {"a member set aside and still named counts as named",
       [&] {
         auto answer = snapshot_answer("gw", proven(60));
         // Copied before pop_back, since a reference to the last element would dangle after it.
         // Four members and one refused still name all five relays, so the answer stands.
         const auto last = answer.roster.members.back();
         answer.roster.members.pop_back();
         answer.roster.refused.push_back({hex_of(last.placement.relay_id), 4, {}});
         return answer;
       },
       "final"},
  };
  for (const auto& c : cases) {
    const std::string got = judged(c.answer(), none);
    if (c.verdict.ends_with(": ")) {  // the attestation check's own text follows
      // The size check makes sure that a reason really follows the prefix; starts_with alone would
      // accept an empty one.
      EXPECT_TRUE(got.starts_with(c.verdict) && got.size() > c.verdict.size()) << c.name << got;
    } else {
      EXPECT_EQ(got, c.verdict) << c.name;
    }
  }
}

// The relay ids of the generated members in member order, and the five relays the placement
// rule puts the mailbox on.
std::vector<mailbox_pair::RelayPlacement> expected_swarm() {
  // Built from the generator's own members and not from a gateway answer, so it is an independent
  // expectation for the handshake's swarm.
  std::vector<mailbox_pair::RelayPlacement> all;
  for (const auto& m : chain().members_v2) {
    all.push_back(
        {base::Bytes(m.relay_id.begin(), m.relay_id.end()), roster::trst_placement_v2(m)});
  }
  std::vector<mailbox_pair::RelayPlacement> out;
  // The rule returns pointers, and the placements are copied out so that the result owns its
  // values once `all` is gone. Order is kept, because tests compare the whole vector.
  for (const auto* p : mailbox_pair::swarm_by_placement(kChain, kMailbox, all)) out.push_back(*p);
  return out;
}

// The defaults describe the plain case: no unanchored window, a descriptor for each member and no
// gateway refused beforehand. A test passes just what it changes.
base::Result<ChainFirstContact, RosterHandshakeError> contact_of(
    std::vector<ChainRosterAnswer> answers, const W& window = W{W::NoWindow{}},
    std::vector<SignedRelayDescriptor> descriptors = chain().descriptors,
    std::vector<SourceRefusal> refusals = {}) {
  return chain_handshake_from_answers(answers, std::move(refusals), descriptors, window, kMailbox,
                                      kChain);
}

TEST(ChainHandshakeFromAnswers, TwoFinalAnswersGiveTheNetworkSwarmAndPins) {
  std::vector<ChainRosterAnswer> answers;
  // The two answers come from different routes and differ in depth, 60 and 61. Neither difference
  // may count as disagreement, since both describe the same roster.
  answers.push_back(boundary_answer("https://gw-a", proven(60)));
  answers.push_back(snapshot_answer("https://gw-b", proven(61)));
  const auto contact = contact_of(std::move(answers));
  ASSERT_TRUE(contact.has_value()) << display(contact.error());
  const auto& agreed = contact->accepted.agreed;
  // Sources are listed in the order in which the answers were given.
  EXPECT_EQ(agreed.sources, (std::vector<std::string>{"https://gw-a", "https://gw-b"}));
  EXPECT_EQ(agreed.roster_epoch, 5u);
  EXPECT_EQ(agreed.roster_root, chain().attestation.root);
  EXPECT_EQ(agreed.snapshot_height, 10079u);
  EXPECT_EQ(agreed.swarm, expected_swarm());
  EXPECT_EQ(contact->accepted.height, chain().height + 59);  // the boundary's tip is the highest
  EXPECT_TRUE(contact->anchors_final);

  // Every member, in member order, at its descriptor's endpoint with its own id and placement.
  ASSERT_EQ(contact->swarm.size(), 5u);
  ASSERT_EQ(contact->tls_pins.size(), 5u);
  // One index serves members, endpoints, pins and descriptors, which holds here because each
  // descriptor names a next TLS key. This order is by member, unlike `agreed.swarm`, which follows
  // the placement rule.
  for (size_t i = 0; i < 5; ++i) {
    const auto& member = chain().members_v2[i];
    const auto& endpoint = contact->swarm[i];
    EXPECT_EQ(endpoint.relay_pubkey, base::Bytes(member.relay_id.begin(), member.relay_id.end()));
    EXPECT_EQ(endpoint.placement_id, roster::trst_placement_v2(member));
    EXPECT_EQ(endpoint.https, chain().descriptors[i].descriptor.endpoint.https);
    EXPECT_EQ(contact->tls_pins[i].first, member.relay_id);
    // The pin is the key that the descriptor names as next.
    EXPECT_EQ(contact->tls_pins[i].second, chain().descriptors[i].tls_spki_next);
  }
}

TEST(ChainHandshakeFromAnswers, AnAnswerAdmittedByTheWindowIsNotFinal) {
  std::vector<ChainRosterAnswer> answers;
  answers.push_back(snapshot_answer("https://gw-a", proven(60)));
  // Unproven, but the tip 10100 is below the window's end 10140. The answer counts towards the two
  // that are needed and clears `anchors_final` for the whole contact, although the other anchor is
  // final.
  answers.push_back(snapshot_answer("https://gw-b", unproven()));
  const auto contact = contact_of(std::move(answers), W{W::Open{10140, 10100}});
  ASSERT_TRUE(contact.has_value()) << display(contact.error());
  EXPECT_FALSE(contact->anchors_final);
  EXPECT_EQ(contact->accepted.agreed.swarm, expected_swarm());
}

TEST(ChainHandshakeFromAnswers, OneAcceptedAmongThreeRefusedIsTooFewClaims) {
  std::vector<ChainRosterAnswer> answers;
  answers.push_back(snapshot_answer("https://gw-a", unproven()));
  answers.push_back(snapshot_answer("https://gw-b", proven(60)));
  answers.push_back(snapshot_answer("https://gw-c", proven(59)));
  // Its anchor is final, so the wrong epoch in the roster reading is the sole reason for this
  // refusal.
  auto emptied = snapshot_answer("https://gw-d", proven(60));
  emptied.roster.roster_epoch = 9;
  answers.push_back(std::move(emptied));
  const auto contact = contact_of(std::move(answers), W{W::NoWindow{}}, chain().descriptors,
                                  {{"https://gw-0", "шлюз \"молчит\""}});
  ASSERT_FALSE(contact.has_value());
  const auto* few = std::get_if<RosterHandshakeError::TooFewClaims>(&contact.error().value);
  ASSERT_NE(few, nullptr);
  EXPECT_EQ(few->usable, 1u);
  EXPECT_EQ(few->needed, 2u);
  const std::string no_window = "), а окна без якоря у этой цепи нет";
  const std::vector<SourceRefusal> refusals = {
      {"https://gw-0", "шлюз \"молчит\""},
      {"https://gw-a", "у ростера нет годного якоря (шлюз якоря не назвал" + no_window},
      {"https://gw-c",
       "у ростера нет годного якоря (доказанный якорь имеет 59 подтверждений — не финальный" +
           no_window},
      {"https://gw-d",
       "места ростера не привязаны к составу: эпоха roster/v2 9 не равна эпохе "
       "проверенного снимка 5"},
  };
  EXPECT_EQ(few->refusals, refusals);
  // Quotes inside a reason are escaped in the text, so a gateway's own words cannot be mistaken
  // for the end of the quoted item.
  EXPECT_EQ(display(contact.error()),
            "пригодных заявлений о ростере 1, нужно 2; отказы: [(\"https://gw-0\", \"шлюз "
            "\\\"молчит\\\"\"), (\"https://gw-a\", \"" +
                refusals[1].reason + "\"), (\"https://gw-c\", \"" + refusals[2].reason +
                "\"), (\"https://gw-d\", \"" + refusals[3].reason + "\")]");
}

// Member `index`'s descriptor signed again by its relay, without a next TLS key.
SignedRelayDescriptor without_next_tls_key(size_t index) {
  const auto& original = chain().descriptors[index];
  // The fixture does not hand out its signing keys, so the five seeds 0x41 to 0x45 are tried until
  // one gives the relay's public key.
  for (uint8_t seed = 0x41; seed < 0x41 + 5; ++seed) {
    auto key = core_crypto::testing::filled_key(seed);
    if (!std::ranges::equal(key.public_key_bytes(), original.descriptor.relay_pubkey)) continue;
    // Descriptor, sequence number and validity height are carried over and the signature is made
    // anew, so the absent TLS key is the sole difference from the original.
    return MUST(SignedRelayDescriptor::sign_with(original.descriptor, original.seq,
                                                 original.valid_until_height, std::nullopt, key));
  }
  // The function returns a value, so a fatal assertion cannot be used here. The failure is
  // recorded, and the original is returned to let the caller go on.
  ADD_FAILURE() << "no generated key signs member " << index;
  return original;
}

TEST(ChainHandshakeFromAnswers, DescriptorsDecideTheSwarmAndItsPins) {
  // Built anew for each call, because contact_of takes the answers by value and the tests below
  // need the same pair twice.
  const auto two_snapshots = [] {
    std::vector<ChainRosterAnswer> answers;
    answers.push_back(snapshot_answer("https://gw-a", proven(60)));
    answers.push_back(snapshot_answer("https://gw-b", proven(60)));
    return answers;
  };
  // Outside a boundary roster no anchor is taken, so a descriptor without a next TLS key is
  // used: its relay is in the swarm and adds no pin.
  auto descriptors = chain().descriptors;
  descriptors[3] = without_next_tls_key(3);
  const auto contact = contact_of(two_snapshots(), W{W::NoWindow{}}, descriptors);
  ASSERT_TRUE(contact.has_value()) << display(contact.error());
  EXPECT_EQ(contact->swarm.size(), 5u);
  // Five relays but four pins, so here a pin cannot be matched to an endpoint by index. Each pin
  // carries its relay id for that purpose.
  ASSERT_EQ(contact->tls_pins.size(), 4u);
  for (const auto& [relay, pin] : contact->tls_pins) {
    EXPECT_NE(relay, chain().members_v2[3].relay_id);
  }

  // A member without any descriptor stops the handshake and is named.
  descriptors.erase(descriptors.begin() + 2);
  const auto missing = contact_of(two_snapshots(), W{W::NoWindow{}}, descriptors);
  ASSERT_FALSE(missing.has_value());
  const std::string relay = base::to_hex(chain().members_v2[2].relay_id);
  // The empty list and the zero are what this call knows about asking the anchors, so the text
  // ends after its first sentence.
  EXPECT_EQ(missing.error(),
            (RosterHandshakeError{RosterHandshakeError::NoDescriptor{relay, {}, 0}}));
  EXPECT_EQ(
      display(missing.error()),
      "у реле " + relay + " нет дескриптора ни на одном якоре — разместить ящик по нему нечем");

  // Under a boundary roster the descriptor is held to its TREP anchor, which names the key.
  std::vector<ChainRosterAnswer> boundaries;
  boundaries.push_back(boundary_answer("https://gw-a", proven(60)));
  boundaries.push_back(boundary_answer("https://gw-b", proven(60)));
  auto unpinned = chain().descriptors;
  // The same descriptor was accepted above with snapshot answers. Here the anchor names a TLS key
  // that the descriptor lacks, so the handshake is refused instead of going on with one pin fewer.
  unpinned[3] = without_next_tls_key(3);
  const auto refused = contact_of(std::move(boundaries), W{W::NoWindow{}}, unpinned);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<RosterHandshakeError::Refused>(refused.error().value))
      << display(refused.error());
}

TEST(HandshakeFromAnswers, ClaimsAndBoundaryRecords) {
  // A claim carries the gateway and a copy of its roster, without anchor evidence: this entry
  // point judges agreement and leaves anchors to the chain variant. Editing a claim does not
  // change `boundary`.
  const auto claim = [](std::string gateway, const ChainRosterAnswer& answer) {
    return GatewayRosterClaim{std::move(gateway), answer.roster};
  };
  const auto boundary = boundary_answer("gw", proven(60));
  // The claim is good in itself; it is refused because one gateway cannot confirm its own roster,
  // 1 usable against 2 needed.
  const std::vector<GatewayRosterClaim> one = {claim("https://gw-a", boundary)};
  EXPECT_EQ(handshake_from_answers(one, chain().descriptors, kMailbox, kChain).error(),
            (RosterHandshakeError{RosterHandshakeError::TooFewClaims{{}, 1, 2}}));

  std::vector<GatewayRosterClaim> bad_root = {claim("https://gw-a", boundary),
                                              claim("https://gw-b", boundary)};
  bad_root[1].roster.merkle_root_internal = "not hex";
  const auto not_hex = handshake_from_answers(bad_root, chain().descriptors, kMailbox, kChain);
  ASSERT_FALSE(not_hex.has_value());
  EXPECT_EQ(display(not_hex.error()),
            "https://gw-b назвал корень ростера не 32 байтами hex: \"not hex\"");

  std::vector<GatewayRosterClaim> unreadable = {claim("https://gw-a", boundary),
                                                claim("https://gw-b", boundary)};
  // The anchor is dereferenced without a check, which holds because boundary rosters carry one for
  // this member. An unknown address type makes the record unreadable while the rest of the roster
  // stays valid.
  unreadable[0].roster.members[1].trep_anchor->addr_type = "pigeon";
  const auto trep = handshake_from_answers(unreadable, chain().descriptors, kMailbox, kChain);
  ASSERT_FALSE(trep.has_value());
  const auto* bad = std::get_if<RosterHandshakeError::BoundaryTrepUnreadable>(&trep.error().value);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->relay, base::to_hex(chain().members_v2[1].relay_id));
  EXPECT_EQ(display(trep.error()),
            "запись TREP реле " + bad->relay + " на границе не разбирается: " + bad->detail);

  // The same record outside a boundary roster is not read at all.
  const auto& member = unreadable[0].roster.members[1];
  // Success with an empty value means there is no anchor to hold the descriptor to, and that
  // differs from an error. The last check passes the same record under the boundary source, where
  // it must fail.
  const auto outside = boundary_anchor_of("gettrstroster.trep", member);
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(*outside, std::nullopt);
  EXPECT_FALSE(boundary_anchor_of(gw::roster_boundary::kTrepSource, member).has_value());
}

TEST(RosterHandshakeError, DescriptorMissesInTheText) {
  const std::string head =
      "у реле ab нет дескриптора ни на одном якоре — разместить ящик по нему нечем";
  // With no anchors asked, the text stops at the head. With three that all answered, it says the
  // relay was not among them. With two of three failing, each failure is listed with its attempts,
  // and the third anchor is left to the count.
  const struct {
    RosterHandshakeError::NoDescriptor error;
    std::string text;
  } cases[] = {
      {{"ab", {}, 0}, head},
      {{"ab", {}, 3}, head + "; 3 якорей ответили списком, но реле среди них нет"},
      {{"ab", {{"https://a1", "ответил 503", 2}, {"https://a2", "не ответил: тайм-аут", 1}}, 3},
       head + "; список дескрипторов не отдали 2 из 3 якорей: [https://a1 ответил 503, попыток "
              "2] [https://a2 не ответил: тайм-аут, попыток 1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(display(RosterHandshakeError{c.error}), c.text);
}

}  // namespace
