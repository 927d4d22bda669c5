/*
 * Checks the parts of a descriptor harvest that need no network. They follow the path of an
 * answer: the outcome of one ask is judged, its text is shortened for the report, the pause before
 * the next attempt is worked out, two harvests are merged, and descriptors are read out of the
 * collected bodies and matched to a roster member. The descriptors are properly signed, with keys
 * made from a seed, so the same seed with a higher sequence number gives a reissue by the same
 * relay. The tests share no state and can run in any order.
 */
#include "messenger_app/first_contact/descriptor_harvest.h"

#include <gtest/gtest.h>

#include "core_crypto/testing/fixed_keys.h"
#include "json/codec.h"
#include "messenger_app/first_contact/descriptor_asks.h"

namespace messenger_app::first_contact {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Ask = DescriptorAsk;
using Verdict = DescriptorVerdict;
using core_crypto::testing::filled_key;

// The seed settles the key, the label and the address; seq alone tells a reissue from the first
// issue.
SignedRelayDescriptor descriptor_of(uint8_t seed, uint64_t seq) {
  auto key = filled_key(seed);
  messenger_registration::descriptor::RelayDescriptor descriptor;
  const auto& pub = key.public_key_bytes();
  descriptor.relay_pubkey.assign(pub.begin(), pub.end());
  descriptor.endpoint.label = "relay-" + std::to_string(seed);
  descriptor.endpoint.https = "https://relay" + std::to_string(seed) + ".test";
  return MUST(SignedRelayDescriptor::sign_with(descriptor, seq, 5000, std::nullopt, key));
}

// Writes the list through the same JSON codec that the wire types use, so the bytes have the form
// of a relay's answer.
base::Bytes body_of(const std::vector<SignedRelayDescriptor>& descriptors) {
  return base::to_bytes(wire_json::to_json(descriptors));
}

// A 200 with an empty or unreadable list is asked again, and so are 408, 425, 429 and statuses
// from 500 up. Other statuses in the table, such as 301, 404 and 499, are final. A time-out is
// final as well because of the wait it costs, while a connection that fails quickly gets another
// try. Quoted text is trimmed and its line breaks and tabs become spaces.
TEST(DescriptorAsks, EveryKindJudged) {
  // The verdict must carry these bytes on unchanged, as they are parsed again when descriptors are
  // collected.
  auto found = body_of({descriptor_of(1, 1)});
  auto again = [](std::string reason) { return Verdict{Verdict::AskAgain{std::move(reason)}}; };
  auto give_up = [](std::string reason) { return Verdict{Verdict::GiveUp{std::move(reason)}}; };
  struct Case {
    const char* name;
    Ask ask;
    Verdict verdict;
  } cases[] = {
      {"descriptors", {Ask::Body{found}}, {Verdict::Found{found}}},
      {"empty list",
       {Ask::Body{base::to_bytes(" [ ] ")}},
       again("ответил 200 пустым списком дескрипторов")},
      {"no list",
       {Ask::Body{base::to_bytes(R"({"descriptors":[]})")}},
       again("ответил 200, но тело — не список дескрипторов")},
      {"list of something else",
       {Ask::Body{base::to_bytes("[1,2]")}},
       again("ответил 200, но тело — не список дескрипторов")},
      {"no body", {Ask::Body{}}, again("ответил 200 без тела")},
      {"404 gives up", {Ask::Status{404, ""}}, give_up("ответил 404")},
      {"404 with a snippet",
       {Ask::Status{404, " no such route\r\n"}},
       give_up("ответил 404 «no such route»")},
      {"503 asks again", {Ask::Status{503, "busy"}}, again("ответил 503 «busy»")},
      {"408", {Ask::Status{408, ""}}, again("ответил 408")},
      {"425", {Ask::Status{425, ""}}, again("ответил 425")},
      {"429", {Ask::Status{429, ""}}, again("ответил 429")},
      {"500", {Ask::Status{500, ""}}, again("ответил 500")},
      {"499", {Ask::Status{499, ""}}, give_up("ответил 499")},
      {"301", {Ask::Status{301, "moved"}}, give_up("ответил 301 «moved»")},
      {"a time-out gives up",
       {Ask::Transport{true, "Timeout was reached\n"}},
       give_up("не ответил за срок запроса (Timeout was reached); второй раз столько не ждём")},
      {"another failure asks again",
       {Ask::Transport{false, "Couldn't connect to server"}},
       again("не ответил: Couldn't connect to server")},
      {"refused here",
       {Ask::Refused{"  no pin\tfor this anchor "}},
       give_up("no pin for this anchor")},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_descriptor_ask(c.ask), c.verdict) << c.name;
}

// The limit is 80 characters and not bytes, with an ellipsis added only when something was cut.
// Control characters become spaces, runs of them shrink to one and the ends are trimmed; a
// no-break space is kept, and a byte that is not valid UTF-8 turns into U+FFFD.
TEST(DescriptorAsks, SaidInShortCountsCharacters) {
  // Joined by a line break these make 101 characters. The cut keeps 40, the space and 39 more,
  // which is 80.
  const std::string forty(40, 'a'), sixty(60, 'b');
  std::string cyrillic;
  // Each letter takes two bytes, so the 80 characters kept are 160 bytes; a cut by bytes would
  // keep only 40 letters.
  for (int i = 0; i < 100; ++i) cyrillic += "я";
  // Some literals below are split after a hex escape, because the escape would otherwise take in a
  // following letter such as b or c as another hex digit.
  struct Case {
    std::string text, said;
  } cases[] = {
      {forty + "\n" + sixty, forty + " " + sixty.substr(0, 39) + "…"},
      {cyrillic, cyrillic.substr(0, 160) + "…"},
      {std::string(80, 'c'), std::string(80, 'c')},
      {"\x01 hi\x7f\xc2\x9b", "hi"},
      {"a\xc2\x85"
       "b\xc2\x9f"
       "c\xc2\xa0"
       "d",
       "a b c\xc2\xa0"
       "d"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"\t\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(said_in_short(c.text), c.said) << c.text;
}

// The pause is the base doubled attempt - 2 times: attempt 4 waits 1 s * 2 * 2 = 4 s. Doubling
// stops after 16 steps, so from attempt 18 on it stays at 65536 s.
TEST(DescriptorRetry, PausesDoubleFromTheSecondAttemptAndSaturate) {
  const DescriptorRetry retry{seconds(1), 4};
  struct Case {
    uint32_t attempt;
    milliseconds pause;
  } cases[] = {
      {0, seconds(0)},       {1, seconds(0)},       {2, seconds(1)},
      {3, seconds(2)},       {4, seconds(4)},       {17, seconds(32'768)},
      {18, seconds(65'536)}, {19, seconds(65'536)}, {UINT32_MAX, seconds(65'536)},
  };
  for (const auto& c : cases) EXPECT_EQ(retry.pause_before(c.attempt), c.pause) << c.attempt;

  // Doubling this once still fits and doubling it twice does not, so attempt 4 must give the
  // largest value and not an overflowed, negative one.
  const DescriptorRetry huge{milliseconds::max() / 2, 4};
  EXPECT_EQ(huge.pause_before(2), milliseconds::max() / 2);
  EXPECT_EQ(huge.pause_before(4), milliseconds::max());
  EXPECT_EQ((DescriptorRetry{milliseconds::max(), 1}).pause_before(40), milliseconds::max());
  // A zero base stays zero however many attempts there were, which lets tests retry without
  // waiting.
  EXPECT_EQ((DescriptorRetry{milliseconds(0), 1}).pause_before(40), milliseconds(0));
}

// The second harvest decides which anchors are still missing, in what order and why; the first
// adds its bodies in front and its attempts to theirs. So a3 has 4 + 1 = 5 attempts and a1 has 2 +
// 2 = 4, a2 is gone because it missed no more, and a9 keeps its own 1. The number of anchors asked
// stays 5, not 5 + 3.
TEST(DescriptorHarvest, ASecondHarvestMergedIntoTheFirst) {
  DescriptorHarvest first{.found = {base::to_bytes("one")},
                          .misses = {{"https://a1", "ответил 503", 2},
                                     {"https://a2", "ответил 404", 1},
                                     {"https://a3", "не ответил: refused", 4}},
                          .asked = 5};
  EXPECT_EQ(first.missed_anchors(),
            (std::vector<std::string>{"https://a1", "https://a2", "https://a3"}));
  DescriptorHarvest again{.found = {base::to_bytes("two")},
                          .misses = {{"https://a3", "ответил 500", 1},
                                     {"https://a1", "ответил 429", 2},
                                     {"https://a9", "ответил 408", 1}},
                          .asked = 3};
  EXPECT_EQ(std::move(first).then_asked_again(std::move(again)),
            (DescriptorHarvest{.found = {base::to_bytes("one"), base::to_bytes("two")},
                               .misses = {{"https://a3", "ответил 500", 5},
                                          {"https://a1", "ответил 429", 4},
                                          {"https://a9", "ответил 408", 1}},
                               .asked = 5}));

  // Adding 3 here would wrap around to 1, so the sum has to stop at the largest value.
  DescriptorHarvest worn{.misses = {{"https://a1", "x", UINT32_MAX - 1}}};
  DescriptorHarvest once_more{.misses = {{"https://a1", "y", 3}}};
  EXPECT_EQ(std::move(worn).then_asked_again(std::move(once_more)).misses[0].attempts, UINT32_MAX);
}

// Order follows the first appearance, and a repeat is dropped whether it comes in the same body or
// a later one. A body that does not parse is passed over without losing the others. The reissue
// stays, because the whole signed record is compared and not just the relay's key.
TEST(DescriptorHarvest, DescriptorsCollectedOnceEach) {
  auto d1 = descriptor_of(1, 1), d2 = descriptor_of(2, 1), d3 = descriptor_of(3, 1);
  auto d1_reissued = descriptor_of(1, 2);
  std::vector<base::Bytes> bodies = {body_of({d1, d2}), base::to_bytes("not a list"),
                                     body_of({d2, d3, d2}), body_of({}), body_of({d1_reissued})};
  EXPECT_EQ(descriptors_from_blobs(bodies),
            (std::vector<SignedRelayDescriptor>{d1, d2, d3, d1_reissued}));
  EXPECT_EQ(descriptors_from_blobs({}), std::vector<SignedRelayDescriptor>{});
}

// Only descriptors carrying the member's key are considered. Among those the one matching the
// anchor wins, and without a match the first in the list is taken.
TEST(DescriptorHarvest, TheDescriptorOfAMember) {
  auto first = descriptor_of(1, 1), reissued = descriptor_of(1, 2), other = descriptor_of(2, 1);
  messenger_gateway_client::roster_v2::RosterV2Member member;
  const auto id = filled_key(1).public_key_bytes();
  // The member's relay id is the raw public key, which is what the descriptor's relay_pubkey is
  // compared with.
  std::copy(id.begin(), id.end(), member.placement.relay_id.begin());
  auto longer = first;
  longer.descriptor.relay_pubkey.push_back(0);  // the id and one byte more is another key

  DescriptorAnchor of_reissued{.anchor_hash = reissued.anchor_hash()};
  // Matches a descriptor in the list, but one of another relay, so it must not be returned for
  // this member.
  DescriptorAnchor of_other{.anchor_hash = other.anchor_hash()};
  DescriptorAnchor unknown{.anchor_hash = {9}};
  // The order is deliberate: longer comes first to catch a comparison of the leading bytes only,
  // and first precedes reissued so that choosing the reissue proves the anchor was used.
  const std::vector<SignedRelayDescriptor> descriptors = {longer, other, first, reissued};
  struct Case {
    const char* name;
    std::optional<DescriptorAnchor> anchor;
    std::vector<SignedRelayDescriptor> descriptors;
    std::optional<SignedRelayDescriptor> answer;
  } cases[] = {
      {"no anchor: the first of the member", std::nullopt, descriptors, first},
      {"the one issued under the anchor", of_reissued, descriptors, reissued},
      {"no descriptor under the anchor: the first", unknown, descriptors, first},
      {"the anchor of another relay", of_other, descriptors, first},
      {"none of the member", std::nullopt, {longer, other}, std::nullopt},
      {"no descriptors", of_reissued, {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(descriptor_of_member(member, c.anchor, c.descriptors), c.answer) << c.name;
}

}  // namespace
}  // namespace messenger_app::first_contact
