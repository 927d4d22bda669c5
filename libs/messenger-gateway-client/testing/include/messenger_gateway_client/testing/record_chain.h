// A stand-in chain gateway that holds registration records: each record travels in a
// transaction of its own (an OP_RETURN output carrying it), which is listed under a commitment
// in the registration index and answered by "/tx/inclusion/{txid}" with a merkleblock proof
// under its own block, or as waiting in the mempool, or as unknown. A commitment with nothing
// listed answers an empty list vouched for as "Unproven/Absence" unless told otherwise; a path
// given its own answer gets that. Linked by tests only; its tables are guarded by its mutex and
// answers are written on the server's thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_gateway_client::testing {

class RecordChain {
 public:
  using Answer = messenger_relay_client::testing::FakeAnswer;
  enum class Where {
    Block,    // mined, with a proof that verifies
    Mempool,  // known to the gateway, in no block yet
    Unknown,  // listed in the index, but the gateway does not know the transaction
  };

  RecordChain();

  std::string base() const { return relay_.base(); }
  std::vector<std::string> paths() const;

  // A transaction carrying `op_return_hex` listed under `commitment_hex` (64 digits); its id in
  // display hex.
  std::string put_record(std::string_view commitment_hex, std::string_view op_return_hex,
                         Where where = Where::Block);
  // A hit listed under the commitment whose transaction carries no record at all.
  std::string put_plain(std::string_view commitment_hex);
  // The empty answer for the commitment is vouched for by `answer_type` from now on.
  void empty_answer(std::string_view commitment_hex, std::string answer_type);
  // This answer for the path from now on, whatever the tables hold.
  void answer(std::string path, Answer answer);

 private:
  Answer route(const messenger_relay_client::testing::SeenRequest& request);
  std::string put_transaction(std::string_view commitment_hex, std::string_view script_hex,
                              Where where);

  std::mutex mutex_;
  uint32_t next_ = 0;                                     // guarded by mutex_
  std::map<std::string, std::vector<std::string>> hits_;  // commitment → hit objects; mutex_
  std::map<std::string, std::string> answer_types_;       // guarded by mutex_
  std::map<std::string, Answer> answers_;                 // by path; guarded by mutex_
  messenger_relay_client::testing::FakeRelay relay_;
};

}  // namespace messenger_gateway_client::testing
