// A scripted stand-in for one relay of a swarm: it answers its exchanges, plain or
// receipt-carrying, from one list in order, signs receipts for the envelope it is sent, and
// records what it was sent. An exchange past the end of the list is RelayUnavailable. Its hedge
// is what a write waits for the others once one answered (kHang unless set). Each relay is
// used by one thread at a time; relays that share a Gathering may be used side by side.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_relay_client/relay_client_error.h"
#include "messenger_relay_protocol/mailbox.h"
#include "relay_receipts/storage_receipt.h"
#include "relay_receipts/write_quorum.h"

namespace messenger_app::testing {

// The identity key of relay n: the signing key whose seed is n repeated.
relay_receipts::RelayKey relay_key(uint8_t n);

// One answer: a refusal, or success; a successful receipt-carrying exchange returns a receipt
// for the sent envelope signed by relay `signer` (for another envelope id when one is given).
struct RelayAnswer {
  std::optional<messenger_relay_client::RelayClientError> refusal;
  uint8_t signer = 0;
  std::optional<std::string> receipt_envelope_id;
  bool hangs = false;  // no answer until the exchange is stopped (at most kHang)
};
RelayAnswer receipt_by(uint8_t signer);
RelayAnswer receipt_for_other_envelope(uint8_t signer);
RelayAnswer accepts();  // a plain exchange's success
RelayAnswer refuses(messenger_relay_client::RelayClientError::Kind kind);
RelayAnswer silent();  // no answer at all, as from a relay cut off: the stall time-out
// Nothing until the exchange is stopped, then no answer: a relay cut off, still waited for.
RelayAnswer hangs();
inline constexpr std::chrono::seconds kHang{10};

// Relays that hold their first exchange until every one of them has been asked, or a second
// has passed: whether they were asked side by side. Shared by the relays; any thread.
class Gathering {
 public:
  explicit Gathering(size_t relays) : expected_(relays) {}
  // Counts one relay's first exchange and waits for the others; true when all came in time.
  bool arrive();
  bool all_met() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable met_;
  size_t expected_;
  size_t arrived_ = 0;   // guarded by mutex_
  bool missed_ = false;  // guarded by mutex_
};

struct SentExchange {
  bool v2 = false;
  std::optional<messenger_relay_protocol::EnqueueToken> token;
  std::string envelope_id;
  base::Bytes sealed;
  uint32_t ttl_secs = 0;
};

class ScriptedRelay {
 public:
  ScriptedRelay(std::string base, std::vector<RelayAnswer> answers)
      : base_(std::move(base)), answers_(std::move(answers)) {}

  std::string_view base() const { return base_; }
  // How long a write waits for the other relays once one answered (RelayClient::hedge).
  std::chrono::milliseconds hedge() const { return hedge_; }
  void set_hedge(std::chrono::milliseconds hedge) { hedge_ = hedge; }
  base::Result<messenger_relay_protocol::EnqueueResponse, messenger_relay_client::RelayClientError>
  enqueue_envelope(const messenger_relay_protocol::EnqueueRequest& request,
                   std::stop_token stop) const;
  base::Result<relay_receipts::EnqueueResponseV2, messenger_relay_client::RelayClientError>
  enqueue_envelope_v2(const messenger_relay_protocol::EnqueueRequest& request,
                      std::stop_token stop) const;

  const std::vector<SentExchange>& sent() const { return sent_; }
  // Raises `stop` while its next exchange is in flight (that exchange is still answered).
  void raise_on_exchange(std::stop_source& stop) { raise_ = &stop; }
  // Holds the first exchange at `gathering` until all its relays were asked.
  void gather_at(std::shared_ptr<Gathering> gathering) { gathering_ = std::move(gathering); }

 private:
  // The next answer, recording the exchange; RelayUnavailable past the script.
  RelayAnswer next(const messenger_relay_protocol::EnqueueRequest& request, bool v2) const;

  std::string base_;
  std::chrono::milliseconds hedge_ = kHang;
  std::vector<RelayAnswer> answers_;
  mutable std::vector<SentExchange> sent_;
  mutable std::stop_source* raise_ = nullptr;
  mutable std::shared_ptr<Gathering> gathering_;
};

}  // namespace messenger_app::testing
