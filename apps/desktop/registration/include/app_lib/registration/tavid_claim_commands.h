// Claiming a TavID handle in its two transactions, as the interface asks for it: what a name
// costs now by the gateways' checked price ladder; the commit, which publishes only a
// commitment to the name, its owner key and a secret nonce, and keeps that nonce in a ticket in
// the profile; and the reveal, which reads the ticket back, waits out a price about to change,
// refuses a price above the one the user confirmed, proves from the payment history that the
// commit is mined, and pays the name's price. Spending commands check the payment password
// first. Each command holds a network lease for its whole run and locks AppState only for short
// reads and writes, never across a request or a wait; the bodies run on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/face/wallet.h"

namespace app_lib {

class AppHandle;
class AppState;

inline constexpr std::string_view kNoGatewayForPrice =
    "не настроен шлюз (вкладка «Сеть») — цену имени называет только узел через шлюз";
inline constexpr int64_t kMinCommitDelay = 6;

struct TavidQuoteOut {
  static constexpr std::string_view kJsonName = "TavidQuoteOut";
  std::string name;
  uint64_t length = 0;
  uint64_t tier = 0;
  uint64_t price_atoms = 0;
  uint64_t tier_price_atoms = 0;
  uint64_t era_base_atoms = 0;
  uint64_t demand_bp = 0;
  uint64_t miner_share_atoms = 0;
  uint64_t relay_pool_share_atoms = 0;
  int64_t price_height = 0;
  int64_t tip_height = 0;
  int64_t term_blocks = 0;
  bool commit_reveal_active = true;
  int64_t min_commit_delay = kMinCommitDelay;

  template <class V>
  void fields(V& v) {
    v("name", name);
    v("length", length);
    v("tier", tier);
    v("price_atoms", price_atoms);
    v("tier_price_atoms", tier_price_atoms);
    v("era_base_atoms", era_base_atoms);
    v("demand_bp", demand_bp);
    v("miner_share_atoms", miner_share_atoms);
    v("relay_pool_share_atoms", relay_pool_share_atoms);
    v("price_height", price_height);
    v("tip_height", tip_height);
    v("term_blocks", term_blocks);
    v("commit_reveal_active", commit_reveal_active);
    v("min_commit_delay", min_commit_delay);
  }
  bool operator==(const TavidQuoteOut&) const = default;
};

struct TavidCommitOut {
  static constexpr std::string_view kJsonName = "TavidCommitOut";
  std::string txid;
  std::string commitment_hex;
  std::string name;
  uint32_t owner_index = 0;
  int64_t min_commit_delay = kMinCommitDelay;

  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("commitment_hex", commitment_hex);
    v("name", name);
    v("owner_index", owner_index);
    v("min_commit_delay", min_commit_delay);
  }
  bool operator==(const TavidCommitOut&) const = default;
};

struct TavidRevealOut {
  static constexpr std::string_view kJsonName = "TavidRevealOut";
  std::string txid;
  uint64_t price_atoms = 0;
  int64_t price_height = 0;
  std::string name;

  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("price_atoms", price_atoms);
    v("price_height", price_height);
    v("name", name);
  }
  bool operator==(const TavidRevealOut&) const = default;
};

using TavidNamePrice = messenger_app::face::TavidNamePrice;

// The name held to the registration rules and priced by the first gateway whose ladder passes
// the checks (asked through the session's `registration`), with that gateway; refused when that
// gateway's name index says the chain already holds the name.
base::Result<std::pair<TavidNamePrice, std::string>, std::string> tavid_price_gate(
    messenger_app::face::Registration& registration, std::span<const std::string> targets,
    std::string_view name, const messenger_app::face::TransportConfig& transport);

// How the reveal waits while the gateways name a price just before a demand-epoch boundary.
struct PriceWait {
  std::chrono::milliseconds step{15'000};
  std::chrono::milliseconds limit{540'000};
  // Both empty: the steady clock and the thread's own sleep. Tests pass a clock their sleep
  // advances.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The price the reveal pays: priced as the gate does, asked again one step later while a
// demand-epoch boundary is 1 to 3 blocks ahead, until the wait limit would pass.
base::Result<TavidNamePrice, std::string> tavid_price_for_payment(
    messenger_app::face::Registration& registration, std::span<const std::string> targets,
    std::string_view name, const messenger_app::face::TransportConfig& transport,
    const PriceWait& wait = {});

// The command bodies, with the lease and on the calling thread.
base::Result<TavidQuoteOut, std::string> quote_tavid_name(AppState& state, std::string_view name);
base::Result<TavidCommitOut, std::string> commit_tavid_name(
    AppState& state, std::string_view name, const std::optional<std::string>& password);
base::Result<TavidRevealOut, std::string> reveal_tavid_name(
    AppState& state, std::string_view commitment_hex, const std::optional<std::string>& password,
    uint64_t confirmed_price_atoms, const PriceWait& wait = {});

base::Result<TavidQuoteOut, std::string> tavid_quote_name(const AppHandle& app,
                                                          std::string_view name);
base::Result<TavidCommitOut, std::string> tavid_commit_name(
    const AppHandle& app, std::string_view name, const std::optional<std::string>& password);
base::Result<TavidRevealOut, std::string> tavid_reveal_name(
    const AppHandle& app, std::string_view commitment_hex,
    const std::optional<std::string>& password, uint64_t confirmed_price_atoms);

}  // namespace app_lib
