// The kept totals of the prekey and slot tables in relay_accounting, which their caps read
// instead of summing the tables on every request: every write that adds, replaces or removes a
// row moves them in the same transaction, and the ladder takes them once (step 14). The SQL
// below is the one spelling of what a row counts. Constants only; any thread.
#pragma once

#include <string_view>

namespace messenger_relay_store::detail {

// Bytes that a one-time prekey row and a bundle row count in the prekey byte cap: their data,
// the mailbox id's bytes and 64.
inline constexpr std::string_view kPrekeyRowBytes =
    "LENGTH(prekey_blob) + LENGTH(CAST(mailbox_id AS BLOB)) + 64";
inline constexpr std::string_view kBundleRowBytes =
    "LENGTH(signed_prekey_blob) + LENGTH(signed_prekey_sig) + LENGTH(CAST(mailbox_id AS BLOB)) + "
    "64";

// Σ of both over the whole store, and the number of one-time prekeys (the statistics').
inline constexpr std::string_view kPrekeyBytes = "prekey_bytes";
inline constexpr std::string_view kHeldPrekeys = "held_prekeys";

// A slot table's rows and the sum of their size_bytes.
struct SlotTotals {
  std::string_view rows;
  std::string_view bytes;
};
inline constexpr SlotTotals kDeviceListTotals = {"device_list_rows", "device_list_bytes"};
inline constexpr SlotTotals kGroupRelayTotals = {"group_relay_rows", "group_relay_bytes"};
inline constexpr SlotTotals kCloudBackupTotals = {"cloud_backup_rows", "cloud_backup_bytes"};

}  // namespace messenger_relay_store::detail
