// AdminStats: the relay store's figures that the relay's statistics and metrics handlers
// answer, as a JSON object in member order. Plain value; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace messenger_relay_store {

struct AdminStats {
  static constexpr std::string_view kJsonName = "AdminStats";
  int64_t total_mailboxes = 0;
  int64_t stored_envelopes = 0;
  int64_t stored_bytes = 0;
  int64_t stored_blob_bytes = 0;
  int64_t expired_envelopes = 0;
  int64_t rejected_quota = 0;
  int64_t accepted_envelopes = 0;
  int64_t duplicate_receipts = 0;
  int64_t total_prekeys = 0;
  // Mailboxes whose bundle has at most one_time_prekey_low_watermark one-time prekeys left.
  int64_t low_watermark_mailboxes = 0;

  template <class V>
  void fields(V& v) {
    v("total_mailboxes", total_mailboxes);
    v("stored_envelopes", stored_envelopes);
    v("stored_bytes", stored_bytes);
    v("stored_blob_bytes", stored_blob_bytes);
    v("expired_envelopes", expired_envelopes);
    v("rejected_quota", rejected_quota);
    v("accepted_envelopes", accepted_envelopes);
    v("duplicate_receipts", duplicate_receipts);
    v("total_prekeys", total_prekeys);
    v("low_watermark_mailboxes", low_watermark_mailboxes);
  }
  bool operator==(const AdminStats&) const = default;
};

}  // namespace messenger_relay_store
