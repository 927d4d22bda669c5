// The JSON details of the account jobs' answers: registration hits and a payment history page.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "messenger_app/registration/payment_history.h"
#include "messenger_app/worker/account_arms.h"
#include "messenger_gateway_client/registration_lookup.h"
#include "messenger_onchain_pay/client/history_check.h"

namespace messenger_app::runtime {

namespace client = messenger_onchain_pay::client;

namespace {

// The renderings below list their fields in ascending order of key.
struct HitJson {
  static constexpr std::string_view kJsonName = "RegistrationHit";
  std::string commitment;
  uint64_t height = 0;
  std::string kind;
  std::string txid;
  template <class V>
  void fields(V& v) {
    v("commitment", commitment);
    v("height", height);
    v("kind", kind);
    v("txid", txid);
  }
};

// One accepted payment. `name` is empty unless the payment is a commit or reveal of one of the
// profile's own name claims.
struct PaymentRowJson {
  static constexpr std::string_view kJsonName = "PaymentHistoryRow";
  std::string dir;
  int64_t height = 0;
  std::string name;
  std::string txid;
  int64_t value = 0;
  template <class V>
  void fields(V& v) {
    v("dir", dir);
    v("height", height);
    v("name", name);
    v("txid", txid);
    v("value", value);
  }
};

// One reason for refusal with the number of history items it applied to.
struct RefusalJson {
  static constexpr std::string_view kJsonName = "RefusalTally";
  uint64_t count = 0;
  std::string reason;
  template <class V>
  void fields(V& v) {
    v("count", count);
    v("reason", reason);
  }
};

// `refused` is the total and `refusals` its breakdown by reason: three refused items, two of them
// for the same reason, give refused 3 and two tallies with counts 2 and 1.
struct PaymentHistoryJson {
  static constexpr std::string_view kJsonName = "PaymentHistory";
  std::vector<RefusalJson> refusals;
  uint64_t refused = 0;
  std::vector<PaymentRowJson> rows;
  std::optional<uint64_t> tip;
  template <class V>
  void fields(V& v) {
    v("refusals", refusals);
    v("refused", refused);
    v("rows", rows);
    v("tip", tip);
  }
};

}  // namespace

std::string registration_hits_json(const ChainReadService::Hits& hits) {
  std::vector<HitJson> rendered;
  rendered.reserve(hits.size());
  // The hits keep their order. The braces fill HitJson by position and three of its four fields
  // are strings, so reordering those members would swap values without a compile error.
  for (const auto& hit : hits)
    rendered.push_back({hit.commitment_hex, hit.height, hit.kind, hit.txid});
  return wire_json::to_json(rendered);
}

std::string payment_history_json(const client::HistoryPage& page,
                                 const std::map<std::string, std::string>& claims) {
  // The total is taken from the page itself, not added up from the tallies.
  PaymentHistoryJson rendered{
      .refusals = {}, .refused = page.refused.size(), .rows = {}, .tip = page.tip_height};
  // The tallies are temporaries of this loop, so their reason texts can be moved out.
  for (auto& tally : registration::history_refusal_tally(page.refused))
    rendered.refusals.push_back({tally.count, std::move(tally.reason)});
  for (const client::CheckedHistoryItem& row : page.accepted) {
    // The txid is normalised just for the lookup, to match the keys built by name_claims; the row
    // shows it as the history gave it.
    const auto claim = claims.find(client::norm_hex(row.item.txid));
    // Filled by position too, in the order direction, height, name, txid, value.
    rendered.rows.push_back({row.item.direction_hint, row.item.height,
                             claim == claims.end() ? std::string() : claim->second,
                             row.item.txid, row.item.value_sat});
  }
  return wire_json::to_json(rendered);
}

}  // namespace messenger_app::runtime
