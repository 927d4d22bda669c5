// Group slot message: canonical bytes and the hex form of its byte members.
#include "messenger_relay_protocol/group_slot.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace {

using messenger_relay_protocol::group_slot::GroupSlotMessageV2;
using wire_json::from_json;
using wire_json::to_json;

GroupSlotMessageV2 example() { return {2, "ab", 1, {0x01, 0x02}, base::Bytes(64, 0xAB)}; }

TEST(RelayProtocolGroupSlot, CanonicalBytesOfTheExample) {
  auto bytes = example().canonical_bytes();
  EXPECT_EQ(bytes.size(), 22u);
  EXPECT_EQ(base::to_hex(bytes), "0002" "00000002" "6162" "0000000000000001" "00000002" "0102");
}

TEST(RelayProtocolGroupSlot, CanonicalBytesCoverEverythingButTheSignature) {
  const auto base_bytes = example().canonical_bytes();
  const std::function<void(GroupSlotMessageV2&)> changes[] = {
      [](auto& m) { m.v = 3; },
      [](auto& m) { m.slot_id = "ac"; },
      [](auto& m) { m.seq = 2; },
      [](auto& m) { m.descriptor.push_back(0); },
  };
  for (const auto& change : changes) {
    auto m = example();
    change(m);
    EXPECT_NE(m.canonical_bytes(), base_bytes);
  }
  auto m = example();
  m.sig_owner = base::Bytes(64, 0);
  EXPECT_EQ(m.canonical_bytes(), base_bytes);
}

TEST(RelayProtocolGroupSlot, JsonWithHexMembers) {
  auto m = example();
  m.descriptor = {0x0A, 0xFF};
  m.sig_owner = {0xBE, 0xEF};
  std::string text = to_json(m);
  EXPECT_EQ(text, R"({"v":2,"slot_id":"ab","seq":1,"descriptor":"0aff","sig_owner":"beef"})");
  EXPECT_EQ(from_json<GroupSlotMessageV2>(text).value(), m);

  struct Case {
    const char* descriptor;
    bool ok;
    base::Bytes bytes;
  };
  const Case cases[] = {{"", true, {}}, {"0A", true, {0x0A}}, {"0a", true, {0x0A}}, {"aBcD", true, {0xAB, 0xCD}},
                        {"abc", false, {}}, {"zz", false, {}}, {"0x0a", false, {}}};
  for (const auto& c : cases) {
    auto read = from_json<GroupSlotMessageV2>(std::string(R"({"v":2,"slot_id":"s","seq":0,"descriptor":")") +
                                              c.descriptor + R"(","sig_owner":""})");
    ASSERT_EQ(read.has_value(), c.ok) << c.descriptor;
    if (c.ok) {
      EXPECT_EQ(read->descriptor, c.bytes);
    } else {
      EXPECT_EQ(read.error().path, "descriptor");
    }
  }
  auto odd = from_json<GroupSlotMessageV2>(R"({"v":2,"slot_id":"s","seq":0,"descriptor":"","sig_owner":"abc"})");
  EXPECT_EQ(odd.error().detail, "hex length is odd");
  EXPECT_FALSE(from_json<GroupSlotMessageV2>(R"({"v":2,"slot_id":"s","seq":0,"descriptor":[1],"sig_owner":""})")
                   .has_value());
}

}  // namespace
