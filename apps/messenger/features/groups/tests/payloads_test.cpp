// Group payload tags, recognisers, records and parsers: what each accepts and refuses, and the
// exact text the writers produce.
#include "messenger_app/groups/payloads.h"

#include <gtest/gtest.h>

#include <string>

namespace messenger_app::groups {
namespace {

using namespace std::string_literals;

// Both parts are copied by length, so the NUL bytes inside a tag survive. Passing the tag on as a
// C string would cut it at the first NUL.
std::string payload(std::string_view tag, std::string_view json) {
  return std::string(tag) + std::string(json);
}

// Serves for generations and for chain keys, since both travel as arrays of byte values.
// generation_json(3, 9) gives [9,9,9], and a count of 0 gives [].
std::string generation_json(size_t count, int value = 1) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(value);
  return out + "]";
}

constexpr std::string_view kIdentity = R"({"ed25519_b64":"AAAA","curve25519_b64":"BBBB"})";

// Both lengths are parameters so that a test can make one array a byte too short or too long while
// the rest of the record stays valid.
std::string distribution_json(size_t chain_key_size, size_t generation_size = 32) {
  // The brace that opens the third raw literal closes "binding", not the record. The chain key is
  // filled with 9 and the generation with 1, which keeps the two arrays apart.
  return R"({"signature":"c2ln","binding":{"generation":)" + generation_json(generation_size) +
         R"(,"identity":)" + std::string(kIdentity) +
         R"(},"group_id":"g","sender_mailbox":"mb","chain_key":)" +
         generation_json(chain_key_size, 9) + R"(,"iteration":4})";
}

// The version is pasted without quotes, so callers can try any number spelling, such as 2.0 or
// 2e0. The body is pasted between quotes without escaping, so a line feed passed in `ct` reaches
// the reader as a raw byte inside the string, which JSON itself forbids.
std::string message_json(std::string_view version = "2", std::string_view ct = "YWJj") {
  return R"({"version":)" + std::string(version) + R"(,"signer":"k","generation":)" +
         generation_json(32) + R"(,"signature":"s","group_id":"g","sender_mailbox":"mb",)" +
         R"("index":3,"ct":")" + std::string(ct) + R"("})";
}

// The proposal flag goes into the body independently of the tag, so a test can make the two
// disagree. `members` is raw JSON for the same reason: it may hold rows of the wrong shape.
std::string control_json(
    bool proposal,
    std::string_view members = R"([["alice","mb-a","owner"],["bob","mb-b","member"]])") {
  // The `s` suffix makes the first operand a std::string. Without it the sum would begin with two
  // character pointers, which does not compile.
  return R"({"signature":"","controller":"c","author_keys":{},"proposal":)"s +
         (proposal ? "true" : "false") +
         R"(,"group_id":"g","name":"n","owner_id":"alice","members":)" + std::string(members) +
         R"(,"epoch":5})";
}

// Recognising and parsing are separate questions here: a plaintext can be group traffic, and so
// must not be shown as chat text, while no parser accepts it.
TEST(GroupPayloads, RecognisersSortEveryTagByItsStemAndItsVersion) {
  struct Case {
    // Cases with a NUL use the `s` suffix. Built from a plain literal, the string would end at the
    // leading NUL and the case would test an empty plaintext.
    std::string plaintext;
    bool group_control;
    bool refused_as_legacy;
  };
  const Case cases[] = {
      {"\0TGRPK2\0{}"s, true, false},
      {"\0TGRPR2\0{}"s, true, false},
      {"\0TGRPM2\0{}"s, true, false},
      {"\0TGRPD2\0{}"s, true, false},
      {"\0TGRPK1\0{}"s, true, true},
      {"\0TGRPM1\0"s, true, true},
      {"\0TGRPD1\0{}"s, true, true},
      // There is no legacy proposal tag.
      {"\0TGRPR1\0{}"s, true, false},
      // A version this program does not know is still group traffic.
      {"\0TGRPK3\0{}"s, true, false},
      // Seven bytes of the snapshot tag: a stem, but too short for any tag.
      {"\0TGRPK2"s, true, false},
      {"\0TGRPK"s, true, false},
      {"\0TGRP"s, false, false},
      {"\0TGRPX2\0{}"s, false, false},
      {"hello", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the NUL bytes, so a failing case shows its whole tag.
    SCOPED_TRACE(::testing::PrintToString(c.plaintext));
    base::ByteView bytes = base::as_bytes(c.plaintext);
    EXPECT_EQ(is_group_control(bytes), c.group_control);
    auto legacy = reject_legacy(bytes);
    // A value from reject_legacy means "not legacy", hence the negation against the column.
    EXPECT_EQ(!legacy.has_value(), c.refused_as_legacy);
    if (!legacy) {
      EXPECT_EQ(legacy.error(), messaging::MessagingError::group_protocol(kLegacyGroupRefused));
    }
    // The current tags fail as well, because their body {} lacks the required keys. Being
    // recognised by is_group_control therefore promises nothing about parsing.
    EXPECT_FALSE(parse_group_control(bytes));
    EXPECT_FALSE(parse_group_message(bytes));
    EXPECT_FALSE(parse_group_distribution(bytes));
  }
}

// Each plaintext goes through all three parsers, and at most one may take it. A proposal is taken
// by none, under either tag, although its tag counts as group control.
TEST(GroupPayloads, ParsersTakeOnlyTheirOwnTagAndWellFormedRecords) {
  struct Case {
    const char* what;
    std::string plaintext;
    bool control, message, distribution;
  };
  // Places all four JSON whitespace characters between the tag and the record, and two more bytes
  // after it. Only whitespace may follow: the cases with "x" or a second {} there are refused.
  const std::string spaced_message = "\0TGRPM2\0 \t\r\n"s + message_json() + " \n";
  // The version must be a plain integer that fits 16 bits: 65535 is the largest such value, so
  // 65536 is refused. 2.0 and 2e0 equal 2 but are refused for their spelling. A version of 1 still
  // parses, so the parser does not compare this field with the tag.
  const Case cases[] = {
      {"snapshot", payload(kSnapshotTag, control_json(false)), true, false, false},
      {"proposal under the snapshot tag", payload(kSnapshotTag, control_json(true)), false, false,
       false},
      {"proposal under its own tag", payload(kProposalTag, control_json(true)), false, false,
       false},
      {"snapshot with a member of two strings",
       payload(kSnapshotTag, control_json(false, R"([["alice","mb-a"]])")), false, false, false},
      {"snapshot with a member of four strings",
       payload(kSnapshotTag, control_json(false, R"([["alice","mb-a","owner","x"]])")), false,
       false, false},
      {"snapshot with a member that is an object",
       payload(kSnapshotTag,
               control_json(false, R"([{"member_id":"a","member_mailbox":"m","role":"owner"}])")),
       false, false, false},
      {"snapshot under version 3", "\0TGRPK3\0"s + control_json(false), false, false, false},
      {"message", payload(kMessageTag, message_json()), false, true, false},
      {"message of version 1 under the v2 tag", payload(kMessageTag, message_json("1")), false,
       true, false},
      {"whitespace around the record", spaced_message, false, true, false},
      {"text after the record", payload(kMessageTag, message_json() + "x"), false, false, false},
      {"a second record after the first", payload(kMessageTag, message_json() + "{}"), false, false,
       false},
      {"version beyond 16 bits", payload(kMessageTag, message_json("65536")), false, false, false},
      {"negative version", payload(kMessageTag, message_json("-2")), false, false, false},
      {"fractional version", payload(kMessageTag, message_json("2.0")), false, false, false},
      {"version with an exponent", payload(kMessageTag, message_json("2e0")), false, false, false},
      {"distribution", payload(kDistributionTag, distribution_json(32)), false, false, true},
      {"chain key of 31 bytes", payload(kDistributionTag, distribution_json(31)), false, false,
       false},
      {"chain key of 33 bytes", payload(kDistributionTag, distribution_json(33)), false, false,
       false},
      {"binding generation of 31 bytes", payload(kDistributionTag, distribution_json(32, 31)),
       false, false, false},
      {"distribution under the message tag", payload(kMessageTag, distribution_json(32)), false,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::ByteView bytes = base::as_bytes(c.plaintext);
    EXPECT_EQ(parse_group_control(bytes).has_value(), c.control);
    EXPECT_EQ(parse_group_message(bytes).has_value(), c.message);
    EXPECT_EQ(parse_group_distribution(bytes).has_value(), c.distribution);
  }
}

TEST(GroupPayloads, SnapshotOfferCarriesTheRosterAndDropsTheKeys) {
  // The joined string is a temporary that dies at the end of this statement. The offer is read
  // afterwards, so it has to own its strings.
  auto offer = parse_group_control(base::as_bytes(payload(kSnapshotTag, control_json(false))));
  ASSERT_TRUE(offer);
  // The outer parentheses are needed: the preprocessor does not treat braces as grouping and would
  // split the initialiser at its commas into extra macro arguments.
  EXPECT_EQ(*offer,
            (SnapshotOffer{
                "g", "n", "alice", {{"alice", "mb-a", "owner"}, {"bob", "mb-b", "member"}}, 5}));
}

TEST(GroupPayloads, RecordsReadKeysInAnyOrderSkipUnknownKeysAndRefuseRepeats) {
  // substr(1) drops the opening brace of the helper's record, since the prefix already supplies
  // one. The unknown key comes first and holds nested arrays, objects and a null, so skipping it
  // must consume a whole value.
  const std::string extra = R"({"extra":[1,{"deep":[{"x":null}]}],)" + message_json().substr(1);
  auto with_extra = read_record<GroupMsg>(base::as_bytes(extra));
  auto plain = read_record<GroupMsg>(base::as_bytes(message_json()));
  ASSERT_TRUE(with_extra && plain);
  EXPECT_EQ(*with_extra, *plain);
  EXPECT_EQ(base::as_text(plain->ct), "abc");

  // The two group ids differ, "h" and then "g", so taking either one silently would change which
  // group the message belongs to.
  const std::string repeated = R"({"group_id":"h",)" + message_json().substr(1);
  EXPECT_FALSE(read_record<GroupMsg>(base::as_bytes(repeated)));
  std::string missing = message_json();
  // 10 is the length of "index":3, with its quotes and comma, so the remaining text is still valid
  // JSON and only the key is absent. If the helper's spelling changes, find returns npos and
  // replace throws.
  missing.replace(missing.find(R"("index":3,)"), 10, "");
  EXPECT_FALSE(read_record<GroupMsg>(base::as_bytes(missing)));

  // Nesting beyond 128 levels refuses the record, also inside a skipped key.
  const std::string deep = R"({"skipped":)" + std::string(128, '[') + std::string(128, ']') + "," +
                           message_json().substr(1);
  // The record's own object is level 1 and the 128 arrays sit inside it, so the innermost is level
  // 129. The brackets balance, which leaves depth as the only reason to refuse.
  EXPECT_FALSE(read_record<GroupMsg>(base::as_bytes(deep)));
}

TEST(GroupPayloads, MessageBodyIsCanonicalPaddedBase64) {
  struct Case {
    std::string_view ct;
    // An empty optional means the record is refused. That differs from an empty string, which is
    // the valid decoding of an empty body.
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"YWJj", "abc"}, {"YWI=", "ab"}, {"", ""},     {"YWI", {}},  // padding is required
      {"YWJ=", {}},                                                // non-zero leftover bits
      {"YQ==", "a"},   {"YW==", {}},   {"YR==", {}}, {"YWJj\n", {}}, {"YW-j", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ct));
    auto message = read_record<GroupMsg>(base::as_bytes(message_json("2", c.ct)));
    // Has to be an ASSERT: the branch below dereferences the expected bytes, which exist only if
    // both sides agree.
    ASSERT_EQ(message.has_value(), c.bytes.has_value());
    if (message) {
      EXPECT_EQ(base::as_text(message->ct), *c.bytes);
    }
  }
  GroupMsg message;
  message.ct = base::to_bytes("ab");
  // The closing brace in the searched text also pins `ct` as the last key of the record.
  EXPECT_NE(wire_json::to_json(message).find(R"("ct":"YWI="})"), std::string::npos);
}

TEST(GroupPayloads, ControlWriterIsCompactInFieldOrderWithAuthorKeysInByteOrder) {
  GroupCtrl control;
  control.signature = "sig";
  control.controller = "ctl";
  // The mailboxes are inserted out of order on purpose. Byte order puts "Mb-Z" first, because M is
  // 0x4D and m is 0x6D. The empty list given to it must be written as [], not left out.
  control.author_keys["mb-b"] = {{"e2", "c2"}};
  control.author_keys["Mb-Z"] = {};
  control.author_keys["mb-a"] = {{"e1", "c1"}, {"e3", "c3"}};
  control.group_id = "g";
  // Only the quotes and the line feed are escaped on output. The slash, the 0x7f byte and the
  // Cyrillic UTF-8 bytes go out as they are.
  control.name = "Клуб \"друзей\"\n/\x7f";
  control.owner_id = "alice";
  control.members = {{"alice", "mb-a", "owner"}};
  // The largest 64-bit value. A detour through a double would round it up to 18446744073709551616,
  // so it shows that the epoch stays an integer both ways.
  control.epoch = 18446744073709551615u;
  const std::string text = wire_json::to_json(control);
  // `proposal` was never set, yet it is written as false: defaults are not omitted. The 0x7f byte
  // stands in an ordinary literal between the raw ones, because raw literals do not process
  // escapes.
  EXPECT_EQ(text, R"({"signature":"sig","controller":"ctl","author_keys":{"Mb-Z":[],)"
                  R"("mb-a":[{"ed25519_b64":"e1","curve25519_b64":"c1"},)"
                  R"({"ed25519_b64":"e3","curve25519_b64":"c3"}],)"
                  R"("mb-b":[{"ed25519_b64":"e2","curve25519_b64":"c2"}]},"proposal":false,)"
                  R"("group_id":"g","name":"Клуб \"друзей\"\n/)"
                  "\x7f"
                  R"(","owner_id":"alice","members":[["alice","mb-a","owner"]],)"
                  R"("epoch":18446744073709551615})");
  EXPECT_EQ(read_record<GroupCtrl>(base::as_bytes(text)), control);

  // A mailbox named twice inside the map keeps the later value; a record key twice refuses.
  auto twice = read_record<GroupCtrl>(base::as_bytes(
      R"({"signature":"","controller":"c","author_keys":{"m":[],"m":[{"ed25519_b64":"x",)"
      R"("curve25519_b64":"y"}]},"proposal":false,"group_id":"g","name":"n","owner_id":"o",)"
      R"("members":[],"epoch":1})"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->author_keys, (AuthorKeys{{"m", {{"x", "y"}}}}));
  // The two epochs stand at opposite ends of the record, so refusing the repeat takes a memory of
  // all keys seen, not a comparison of neighbours.
  EXPECT_FALSE(read_record<GroupCtrl>(base::as_bytes(
      R"({"epoch":2,"signature":"","controller":"c","author_keys":{},"proposal":false,)"
      R"("group_id":"g","name":"n","owner_id":"o","members":[],"epoch":1})")));
}

TEST(GroupPayloads, StoredRecordsRoundTripInTheirTextForm) {
  PendingGroupInvite invite{"g", "Имя", "alice", {{"alice", "mb-a", "owner"}}, 7, "contact-1"};
  // Two equal entries show the separator between records, and that a list of invites keeps
  // repeats.
  const std::vector<PendingGroupInvite> invites = {invite, invite};
  const std::string list = wire_json::to_json(invites);
  EXPECT_TRUE(list.starts_with(
      R"([{"group_id":"g","name":"Имя","owner_id":"alice","members":[["alice","mb-a","owner"]],)"
      R"("epoch":7,"sender":"contact-1"},{)"))
      << list;
  EXPECT_EQ(wire_json::from_json<std::vector<PendingGroupInvite>>(list).value(), invites);

  removal::Owed owed;
  // The rest of the snapshot stays at its defaults, and a record with such fields must survive the
  // round trip too.
  owed.snapshot.group_id = "g";
  owed.mailboxes = {"mb-b", "mb-a", "Mb-c"};
  const std::string owed_text = wire_json::to_json(owed);
  EXPECT_NE(owed_text.find(R"("mailboxes":["Mb-c","mb-a","mb-b"]})"), std::string::npos);
  EXPECT_EQ(read_record<removal::Owed>(base::as_bytes(owed_text)), owed);
  // Read as a set: order and repeats of a stored list do not matter.
  std::string shuffled = owed_text;
  // 22 is the length of the written array, brackets included. The replacement holds four names,
  // with mb-b twice, and must read back as the same three.
  shuffled.replace(shuffled.find(R"(["Mb-c","mb-a","mb-b"])"), 22,
                   R"(["mb-b","Mb-c","mb-b","mb-a"])");
  EXPECT_EQ(read_record<removal::Owed>(base::as_bytes(shuffled)), owed);

  v2::ChainBinding binding;
  binding.generation.fill(3);
  binding.identity = {"e", "c"};
  // The identity strings "e" and "c" are not valid base64, yet they read back unchanged: the
  // record reader treats them as plain text and does not decode them.
  EXPECT_EQ(read_record<v2::ChainBinding>(base::as_bytes(wire_json::to_json(binding))), binding);
  EXPECT_EQ(wire_json::to_json(binding.identity), R"({"ed25519_b64":"e","curve25519_b64":"c"})");
}

}  // namespace
}  // namespace messenger_app::groups
