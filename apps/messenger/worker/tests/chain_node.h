// A stand-in for the one gateway a registration talks to: a loopback HTTP server that answers
// both the payment gateway's routes (server information, the account's outputs, broadcast) and
// the chain gateway's (network parameters, inclusion proofs, header pages) over a generated
// header chain sealed with the stand-in proof of work. A broadcast transaction is read as a
// node would (its id from its bytes) and mined into the block at kBlockHeight, whose header and
// every later one are sealed again; or it waits in the mempool, or the node refuses version 3
// transactions, or it lies about where the transaction was mined. The state is guarded by its
// own mutex; answers are written on the server's thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace messenger_gateway_client {
class ChainProfiles;
}
namespace messenger_gateway_client::proven_headers {
class ProvenHeaders;
}
namespace messenger_registration::record {
struct OnchainRecord;
}

namespace messenger_app::runtime::testing {

class ChainNode {
 public:
  static constexpr uint64_t kBlockHeight = 100;
  static constexpr size_t kChainLength = 130;

  enum class Mining {
    InBlock,  // the transaction is in the block at kBlockHeight
    Mempool,  // known, in no block yet
    Lie,      // answered as mined under a header the chain does not hold
  };

  ChainNode();
  ~ChainNode();

  std::string base() const;
  const messenger_gateway_client::ChainProfiles& profiles() const;
  const std::array<uint8_t, 32>& genesis() const;
  std::shared_ptr<messenger_gateway_client::proven_headers::ProvenHeaders> fresh_headers() const;

  void set_mining(Mining mining);
  // Version 3 broadcasts answered 400 with these words.
  void refuse_version3(std::string words);
  // Every broadcast answered `status` (400, a refusal, unless told otherwise) with these words.
  void refuse_every_broadcast(std::string words, int status = 400);
  // Broadcasts taken again.
  void take_broadcasts();
  // The ids of the transactions taken, in display hex, and the versions of every broadcast.
  std::vector<std::string> taken() const;
  std::vector<uint32_t> broadcast_versions() const;
  // The registration record a taken transaction carries in an output, if any.
  std::optional<messenger_registration::record::OnchainRecord> taken_record(
      const std::string& txid) const;
  // Mines `raw_hex` as though it had been broadcast; its id in display hex.
  std::string mine_raw(const std::string& raw_hex);
  // The shielded outputs of the last transaction taken, the bodies of "/output/{txid}/{index}";
  // an index past them is answered 404 with `end_reason` (none: a bare 404).
  void shielded_outputs(std::vector<std::string> outputs,
                        std::optional<std::string> end_reason = "output_index_out_of_range");
  std::vector<std::string> paths() const;

 private:
  // The chain, what was taken and the server, compiled apart so that a test does not compile
  // the chain fixture, the transaction codec and the loopback server.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace messenger_app::runtime::testing
