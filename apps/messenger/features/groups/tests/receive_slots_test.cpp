// Receive slots, bindings, recovery checkpoints, delivery records and terminal copies on a real
// profile database. Identifier hashes are frozen from b3sum over the JSON pair texts.
#include "messenger_app/groups/receive_slots.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "messenger_app/groups/delivered.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_app/testing/outbound_fixture.h"

namespace messenger_app::groups::v2 {
namespace {

namespace t = messenger_app::testing;
using messaging::MessagingError;
namespace gsk = core_crypto::group_sender_key;

// The expected values are fixed constants because these names are database keys: a change in the
// hashed text would leave records already stored under names that nobody looks up.
TEST(ReceiveSlotIds, PairHashesOfTheCompactJsonPair) {
  // b3sum of ["a","k"], of ["a\"b","k"], of ["мб","k"] and of ["g","v2:5ea5…"].
  EXPECT_EQ(receive_slot("a", "k"),
            "v2:5ea5e8f132e0b641ee3bb9ebfbdf74ca4a53bfa226abaa98f609378634a6c3a3");
  // The quote is escaped before hashing. Hashing a JSON pair, not joined text, keeps the boundary
  // between the parts: ["a","bc"] and ["ab","c"] are different inputs.
  EXPECT_EQ(receive_slot("a\"b", "k"),
            "v2:103b74aa28767b3e1775082aa8933c8bd337f08ca2e469ad71a883c530616586");
  EXPECT_EQ(receive_slot("мб", "k"),
            "v2:50f1bdaeb74f1039842fb02d59b1b4203aa4a2602997b5f926d57de84d9d0043");
  const std::string slot = receive_slot("a", "k");
  // Here the pair is the group and the complete slot name, with its "v2:" prefix.
  EXPECT_EQ(binding_key("g", slot),
            "group_v2:1ea6e73193ba88720c8bc60909d8c1a0df8d45906cc14ec21aed92677be36612");
  // A checkpoint key is the binding key behind a prefix, so any change to the binding key moves
  // the checkpoints as well.
  EXPECT_EQ(checkpoint_key("g", slot),
            "group_checkpoint:group_v2:"
            "1ea6e73193ba88720c8bc60909d8c1a0df8d45906cc14ec21aed92677be36612");
  // Unlike the binding key, this one carries the group and the slot in readable form, without a
  // second hash.
  EXPECT_EQ(chain_owner_key("g", slot), "group_chain_owner:g:" + slot);
  // One device has one slot in every group; its bindings are per group.
  EXPECT_NE(binding_key("g", slot), binding_key("h", slot));
  // The "d:" and "m:" prefixes keep devices and members apart within one delivery list. The device
  // pair is JSON, so a quote in a part cannot blur where it ends.
  EXPECT_EQ(device_entry("a", "b"), "d:[\"a\",\"b\"]");
  EXPECT_EQ(device_entry("a\"", "b"), "d:[\"a\\\"\",\"b\"]");
  EXPECT_EQ(member_entry("mb-a"), "m:mb-a");
}

// The default key equals the default signer of message_at, so a checkpoint and a message made with
// defaults belong together.
ChainBinding binding_of(uint8_t generation, std::string ed25519 = "signer") {
  ChainBinding b;
  b.generation.fill(generation);
  b.identity = {std::move(ed25519), "curve"};
  return b;
}

// Group, mailbox and generation match message_at, which lets a test vary one property at a time.
// The key is filled with 0x5c so that a recovered chain can be traced to the checkpoint.
// `key_size` exists to store a key of the wrong length.
GroupDist checkpoint_at(uint32_t iteration, uint8_t generation = 1, size_t key_size = 32) {
  GroupDist d;
  d.signature = "sig";
  d.binding = binding_of(generation);
  d.group_id = "g";
  d.sender_mailbox = "mb-a";
  d.chain_key = base::SecretBytes(base::Bytes(key_size, 0x5c));
  d.iteration = iteration;
  return d;
}

// Signature and body stay unset, since recovery and discarding succeed here without them.
GroupMsg message_at(uint32_t index, uint8_t generation = 1, std::string signer = "signer") {
  GroupMsg m;
  m.signer = std::move(signer);
  m.generation.fill(generation);
  m.group_id = "g";
  m.sender_mailbox = "mb-a";
  m.index = index;
  return m;
}

gsk::SenderChain chain_at(uint32_t iteration) {
  gsk::SenderChain chain = gsk::SenderChain::generate();
  chain.iteration = iteration;
  return chain;
}

class SlotRecords : public ::testing::Test {
 protected:
  // Writes the row directly under its key, so a test can also store a checkpoint with an unusable
  // key.
  void store_checkpoint(const GroupDist& d) {
    t::put(db_, checkpoint_key("g", slot_), base::as_bytes(wire_json::to_json(d)));
  }

  // Declared before db_, because db_ is opened inside it and members are destroyed in reverse
  // order: the database closes before its directory goes.
  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
  const std::string slot_ = receive_slot("mb-a", "signer");
};

TEST_F(SlotRecords, BindingsReadBackAndRefuseWhatIsNotOne) {
  // Absence is a successful result without a value, not an error. MUST unwraps the result and
  // EXPECT_FALSE tests the optional inside.
  EXPECT_FALSE(MUST(binding(db_, "g", slot_)));
  MUST(put_binding(db_, "g", slot_, binding_of(7)));
  EXPECT_EQ(MUST(binding(db_, "g", slot_)), binding_of(7));
  EXPECT_FALSE(MUST(binding(db_, "h", slot_)));
  // An empty row, cut-off JSON and a one-byte generation without identity all count as damage. For
  // a binding, an empty row is not the same as none.
  for (std::string_view stored : {"", "{", "{\"generation\":[1]}"}) {
    t::put(db_, binding_key("g", slot_), base::as_bytes(stored));
    EXPECT_EQ(binding(db_, "g", slot_).error(), MessagingError::Kind::Crypto) << stored;
  }
  // Reads fail for as long as this object lives, so it comes last. The kind tells the causes
  // apart: Crypto for a row that was read but is damaged, Store for one that could not be read.
  t::FailingReads failing(db_);
  EXPECT_EQ(binding(db_, "g", slot_).error(), MessagingError::Kind::Store);
}

TEST_F(SlotRecords, AnEmptyCheckpointIsNoneAndAForeignOneAStoreFailure) {
  EXPECT_FALSE(MUST(recovery_checkpoint(db_, "g", slot_)));
  // An empty row is what discard_spent_checkpoint leaves behind, so it has to read as "no
  // checkpoint".
  t::put(db_, checkpoint_key("g", slot_), {});
  EXPECT_FALSE(MUST(recovery_checkpoint(db_, "g", slot_)));
  store_checkpoint(checkpoint_at(100));
  EXPECT_EQ(MUST(recovery_checkpoint(db_, "g", slot_)), checkpoint_at(100));
  // Well-formed JSON of another record type. The next checks show that recovering and discarding
  // pass the error on and do not carry on as if there were no checkpoint.
  t::put(db_, checkpoint_key("g", slot_), base::as_bytes(wire_json::to_json(binding_of(1))));
  EXPECT_EQ(recovery_checkpoint(db_, "g", slot_).error(), MessagingError::Kind::Store);
  EXPECT_EQ(recover_chain(db_, message_at(100), slot_, chain_at(50)).error(),
            MessagingError::Kind::Store);
  EXPECT_EQ(discard_spent_checkpoint(db_, message_at(100), slot_).error(),
            MessagingError::Kind::Store);
}

// With the checkpoint at 100 the window runs to 10100 inclusive: a distance of 10000 is served,
// 10001 is not. The chain must also be behind the checkpoint, and generation and signer must
// match. A miss gives an empty result, not an error.
TEST_F(SlotRecords, ACheckpointServesOnlyMessagesInsideItsWindow) {
  store_checkpoint(checkpoint_at(100));
  struct Case {
    const char* name;
    GroupMsg message;
    uint32_t chain;
    bool used;
  } cases[] = {
      {"at the checkpoint", message_at(100), 50, true},
      {"at the window's end", message_at(10100), 50, true},
      {"before the checkpoint", message_at(99), 50, false},
      {"past the window", message_at(10101), 50, false},
      {"the chain already there", message_at(100), 100, false},
      {"another generation", message_at(100, 2), 50, false},
      {"another signer", message_at(100, 1, "other"), 50, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto recovered = MUST(recover_chain(db_, c.message, slot_, chain_at(c.chain)));
    ASSERT_EQ(recovered.has_value(), c.used);
    if (c.used) {
      // The chain comes back at the checkpoint's own iteration, even for the message at 10100.
      // Advancing it to the message is not part of recovery.
      EXPECT_EQ(recovered->iteration, 100u);
      EXPECT_EQ(base::Bytes(recovered->chain_key.view().begin(), recovered->chain_key.view().end()),
                base::Bytes(32, 0x5c));
    }
  }
  EXPECT_TRUE(MUST(recovery_checkpoint(db_, "g", slot_)));  // reading never spends it

  // A checkpoint near the top of the counter keeps its whole window.
  store_checkpoint(checkpoint_at(UINT32_MAX - 5));
  // In 32 bits, 4294967290 + 10000 wraps to 9994, and this message would seem far past the window.
  // Its real distance from the checkpoint is 5, so it must be served.
  EXPECT_TRUE(MUST(recover_chain(db_, message_at(UINT32_MAX), slot_, chain_at(0))));

  // A 31-byte key is an error only when the checkpoint would be used. Message 99 lies before the
  // window, so it gets the usual empty result from the same damaged record.
  store_checkpoint(checkpoint_at(100, 1, 31));
  EXPECT_EQ(recover_chain(db_, message_at(100), slot_, chain_at(50)).error(),
            MessagingError::Kind::Crypto);
  EXPECT_FALSE(MUST(recover_chain(db_, message_at(99), slot_, chain_at(50))));
}

TEST_F(SlotRecords, ACheckpointIsSpentByAMessageAtOrPastIt) {
  EXPECT_TRUE(discard_spent_checkpoint(db_, message_at(5), slot_));  // none: nothing to do
  store_checkpoint(checkpoint_at(100));
  // 99 is before the checkpoint, which may still be needed for messages from 100 on, so it stays.
  MUST(discard_spent_checkpoint(db_, message_at(99), slot_));
  EXPECT_TRUE(MUST(recovery_checkpoint(db_, "g", slot_)));
  MUST(discard_spent_checkpoint(db_, message_at(100, 9), slot_));  // the generation is not asked
  EXPECT_FALSE(MUST(recovery_checkpoint(db_, "g", slot_)));
  // The row remains with an empty value and is not deleted.
  EXPECT_EQ(messenger_store::get_blob(db_, checkpoint_key("g", slot_)), base::Bytes{});
}

class DeliveryRecords : public SlotRecords {
 protected:
  // Reads the raw row, bypassing Delivered, so the tests compare the exact text on disk.
  std::optional<std::string> stored(std::string_view key) {
    auto value = messenger_store::get_blob(db_, key);
    if (!value) return std::nullopt;
    return std::string(base::as_text(*value));
  }
  // b3sum of "abc".
  static constexpr std::string_view kAbcHash =
      "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85";
};

TEST_F(DeliveryRecords, EntriesAreRecordedOnceAndMergedWithOtherRuns) {
  Delivered first = MUST(Delivered::load(db_, "g", "dist", base::as_bytes("abc")));
  EXPECT_EQ(first.key, "group_delivered:dist:g");
  // The payload hash ties the entries to one payload. It is stored with them and compared on the
  // next load.
  EXPECT_EQ(first.payload_hash, kAbcHash);
  EXPECT_TRUE(first.entries.empty());

  // A second run loaded before the first one recorded anything.
  Delivered second = MUST(Delivered::load(db_, "g", "dist", base::as_bytes("abc")));
  MUST(first.record(db_, member_entry("mb-z")));
  // `second` still has an empty list in memory, so recording has to merge with the stored row.
  // Writing its own list alone would lose the member that `first` recorded.
  MUST(second.record(db_, device_entry("mb-a", "d1")));
  // Entries are sorted, so "d:" comes before "m:" although it was recorded later. The device entry
  // is JSON inside a JSON string, hence its escaped quotes.
  const std::string both =
      "[\"" + std::string(kAbcHash) + "\",[\"d:[\\\"mb-a\\\",\\\"d1\\\"]\",\"m:mb-z\"]]";
  EXPECT_EQ(stored(first.key), both);
  EXPECT_TRUE(second.contains("m:mb-z"));
  EXPECT_FALSE(first.contains(device_entry("mb-a", "d1")));  // in memory until it records again

  // Recording what is already there writes nothing.
  t::put(db_, first.key, base::as_bytes("sentinel"));
  // `second` picked up this member in the merge above. The sentinel is not a valid record, so any
  // write would have replaced it.
  MUST(second.record(db_, member_entry("mb-z")));
  EXPECT_EQ(stored(first.key), "sentinel");

  // A record never stored stays so.
  Delivered unstored{.payload_hash = std::string(kAbcHash)};
  // The key was left unset, so the entry is kept in memory only and no row appears.
  MUST(unstored.record(db_, member_entry("mb-y")));
  EXPECT_TRUE(unstored.contains("m:mb-y"));
  EXPECT_FALSE(stored(""));
}

TEST_F(DeliveryRecords, ARecordOfAnotherPayloadOrDamagedReadsEmptyAndIsOverwritten) {
  // In turn: the hash of another payload, a wrong shape, cut-off JSON, an empty row, and an object
  // where a pair is expected. None is an error; each simply means that nothing counts as delivered
  // yet.
  for (std::string_view old :
       {"[\"0000\",[\"m:old\"]]", "[1,2]", "{", "", "{\"payload_hash\":\"6437\",\"entries\":[]}"}) {
    SCOPED_TRACE(old);
    t::put(db_, "group_delivered:ctrl:g", base::as_bytes(old));
    Delivered record = MUST(Delivered::load(db_, "g", "ctrl", base::as_bytes("abc")));
    EXPECT_TRUE(record.entries.empty());
    MUST(record.record(db_, member_entry("mb-a")));
    // "m:old" is gone: entries of another payload are replaced, not merged.
    EXPECT_EQ(stored("group_delivered:ctrl:g"), "[\"" + std::string(kAbcHash) + "\",[\"m:mb-a\"]]");
  }
  t::FailingReads failing(db_);
  // A failed read must not pass for an empty record, or deliveries already made would be
  // forgotten.
  EXPECT_EQ(Delivered::load(db_, "g", "ctrl", base::as_bytes("abc")).error(),
            MessagingError::Kind::Store);
}

TEST_F(DeliveryRecords, AFailedWriteIsAStoreError) {
  Delivered record = MUST(Delivered::load(db_, "g", "dist", base::as_bytes("abc")));
  // Set after loading, so that the write inside record is the step that fails. The pattern covers
  // the key group_delivered:dist:g.
  t::refuse_kv_writes(db_, "group_delivered:%");
  EXPECT_EQ(record.record(db_, member_entry("mb-a")).error(), MessagingError::Kind::Store);
  EXPECT_FALSE(stored(record.key));
}

TEST_F(DeliveryRecords, ATerminalCopyOpensOnlyForItsDevice) {
  t::PeerDevice device, other;
  const auto addressing = MUST(messaging::CopyAddressing::read(db_));
  auto copy = MUST(
      terminal_copy(addressing, "mb-a", device.wrap.public_key(), base::as_bytes("payload"), 600));
  // Same arguments as before, to show that the envelope name is not determined by the inputs.
  auto again = MUST(
      terminal_copy(addressing, "mb-a", device.wrap.public_key(), base::as_bytes("payload"), 600));
  const std::string& name = copy.envelope.header.envelope_id;
  // 32 lowercase hex digits, which is 16 bytes.
  EXPECT_EQ(name.size(), 32u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(name, again.envelope.header.envelope_id);
  EXPECT_EQ(
      MUST(messenger_crypto::envelope_wrap::unwrap(device.wrap, copy.envelope.payload.sealed_blob)),
      base::to_bytes("payload"));
  // Sealing is to the device's key, not to the mailbox: another device's key cannot open the blob.
  EXPECT_FALSE(
      messenger_crypto::envelope_wrap::unwrap(other.wrap, copy.envelope.payload.sealed_blob));
  // A default-initialised public key gives an error and no copy.
  EXPECT_EQ(terminal_copy(addressing, "mb-a", {}, base::as_bytes("payload"), 600).error(),
            MessagingError::Kind::Crypto);
}

}  // namespace
}  // namespace messenger_app::groups::v2
