/*
 * Writes entries into the journal of a scratch database and reads them back with pending_sends. An
 * entry is a send record as JSON, sealed under the history key; the read returns the sends in
 * journal order, or a refusal as soon as one entry cannot be opened or parsed.
 */
#include "messenger_app/worker/pending_sends.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/worker/messaging_worker.h"
#include "messenger_store/accepted_sends.h"

namespace {

using namespace messenger_app::runtime;
using messenger_app::messaging::encrypt_history;
using messenger_app::testing::test_key;
namespace store = messenger_store;

class PendingSends : public ::testing::Test {
 protected:
  void journal(std::string_view message_id, base::ByteView entry) {
    ASSERT_TRUE(store::accept_send(db_, message_id, "c", entry));
  }
  base::Bytes sealed(const AcceptedSend& send) {
    return encrypt_history(key_, base::as_bytes(wire_json::to_json(send)));
  }

  messenger_app::testing::TempDir dir_;
  store::EncryptedDb db_ = messenger_app::testing::scratch_db(dir_);
  base::Secret<32> key_ = test_key(3);
};

TEST_F(PendingSends, ReadsTheJournalInOrder) {
  AcceptedSend first{"c", "mb", "me", "c", "m1", "привет"};
  AcceptedSend second{"c", "mb", "me", "c", "m2", "again"};
  journal("m1", sealed(first));
  journal("m2", sealed(second));
  auto sends = pending_sends(db_, key_);
  ASSERT_TRUE(sends);
  EXPECT_EQ(*sends, (std::vector<AcceptedSend>{first, second}));
  EXPECT_TRUE(pending_sends(db_, key_)->size() == 2);
}

// A refusal stands for the whole read: the good "m0" accepted before the bad entry is not returned
// either.
TEST_F(PendingSends, TheFirstUnreadableEntryEndsTheRead) {
  struct Case {
    const char* name;
    base::Bytes entry;
    std::string_view refusal;
  };
  AcceptedSend good{"c", "mb", "me", "c", "m0", "hi"};
  // The first two entries fail at decryption. The last two decrypt but do not make a send, which
  // has a refusal of its own.
  const Case cases[] = {
      {"shorter than the nonce", base::Bytes(23, 1), kRefusedStoreDecrypt},
      {"sealed under another key",
       encrypt_history(test_key(4), base::as_bytes(wire_json::to_json(good))),
       kRefusedStoreDecrypt},
      {"not a send record", encrypt_history(key_, base::as_bytes(R"({"contact_id":"c"})")),
       kRefusedStoreFormat},
      {"not JSON", encrypt_history(key_, base::as_bytes("hello")), kRefusedStoreFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A database for each case, since a bad entry left by an earlier case would end the read
    // first.
    messenger_app::testing::TempDir dir;
    auto db = messenger_app::testing::scratch_db(dir);
    ASSERT_TRUE(store::accept_send(db, "m0", "c", sealed(good)));
    ASSERT_TRUE(store::accept_send(db, "m1", "c", c.entry));
    auto sends = pending_sends(db, key_);
    ASSERT_FALSE(sends);
    EXPECT_EQ(sends.error(), c.refusal);
  }
}

}  // namespace
