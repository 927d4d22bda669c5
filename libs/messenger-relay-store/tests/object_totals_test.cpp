// The prekey and slot caps read kept totals instead of summing their tables. Across a long random
// mix of publications, fetches, wipes, slot writes and sweeps (stale bundles and abandoned
// mailboxes, slots past their year), with the caps small enough that the mix meets them often:
// every cap answers what a recount of the rows says it must, and the kept totals equal a
// recount after every step.
#include <gtest/gtest.h>

#include <random>

#include "objects_test_util.h"

namespace {

using namespace relay_objects_test;
using messenger_relay_protocol::PrekeyBundleRecord;

constexpr int kSteps = 400;
constexpr int64_t kDay = 86400;
// The prekey cap and each slot table's byte cap: an eighth of the database cap. The data that
// fits under all four caps stays well below the database cap, which therefore never answers.
constexpr uint64_t kDbBytes = 4u << 20;
constexpr int64_t kCap = int64_t(kDbBytes / 8);
const base::Bytes kPublisher(32, 0x0a);
const std::vector<std::string> kMailboxes = {"pk-0", "pk-1", "pk-2", "pk-3", "pk-4", "pk-5"};

RelayStoreLimits mix_limits() {
  RelayStoreLimits limits = object_limits();
  limits.max_db_bytes = kDbBytes;
  limits.max_attachment_bytes = 160 * 1024;
  limits.prekey_fetch_rate_limit = 1000000;
  limits.abandoned_mailbox_ttl_secs = 20 * kDay;
  return limits;
}

// What a row counts in the prekey cap, spelled here from the rule: its data, its mailbox id's
// bytes and 64.
constexpr std::string_view kPrekeyRow =
    "LENGTH(prekey_blob) + LENGTH(CAST(mailbox_id AS BLOB)) + 64";
constexpr std::string_view kBundleRow =
    "LENGTH(signed_prekey_blob) + LENGTH(signed_prekey_sig) + LENGTH(CAST(mailbox_id AS BLOB)) + "
    "64";

struct SlotTable {
  std::string table;
  std::string totals;  // the prefix of its kept totals
  std::string key_column;
};
const std::vector<SlotTable> kSlots = {{"device_lists", "device_list", "account_hex"},
                                       {"group_relays", "group_relay", "group_id"},
                                       {"cloud_backups", "cloud_backup", "backup_id"}};

class Mix {
 public:
  explicit Mix(FileStore& s) : s_(s), store_(s.store) {}

  int accepted_publications = 0, capped_publications = 0, accepted_slots = 0, capped_slots = 0;
  int swept_prekeys = 0, swept_slots = 0;

  std::string step() {
    now_ += pick(0, 24) == 0 ? pick(5, 200) * kDay : pick(0, 900);
    switch (pick(0, 9)) {
      case 0:
      case 1:
      case 2:
        return publish();
      case 3:
        (void)store_.fetch_prekeys(mailbox(), "peer", now_);
        return "fetch";
      case 4:
        if (pick(0, 3) > 0) return publish();
        (void)store_.wipe_mailbox(mailbox(), kPublisher);
        return "wipe";
      case 5: {
        int64_t prekeys = s_.scalar("SELECT COUNT(*) FROM one_time_prekeys;");
        int64_t slots = slot_rows();
        MUST(store_.cleanup_expired(now_));
        if (s_.scalar("SELECT COUNT(*) FROM one_time_prekeys;") < prekeys) ++swept_prekeys;
        if (slot_rows() < slots) ++swept_slots;
        return "sweep";
      }
      default:
        return put_slot();
    }
  }

  // The kept totals equal a recount of the rows.
  void expect_totals_match(const std::string& step) {
    EXPECT_EQ(kept("prekey_bytes"), prekey_bytes()) << step;
    EXPECT_EQ(kept("held_prekeys"), s_.scalar("SELECT COUNT(*) FROM one_time_prekeys;")) << step;
    EXPECT_EQ(MUST(store_.admin_stats()).total_prekeys,
              s_.scalar("SELECT COUNT(*) FROM one_time_prekeys;"))
        << step;
    for (const auto& slot : kSlots) {
      EXPECT_EQ(kept(slot.totals + "_rows"), s_.scalar("SELECT COUNT(*) FROM " + slot.table + ";"))
          << step << " " << slot.table;
      EXPECT_EQ(kept(slot.totals + "_bytes"),
                s_.scalar("SELECT COALESCE(SUM(size_bytes), 0) FROM " + slot.table + ";"))
          << step << " " << slot.table;
    }
    EXPECT_LT(MUST(store_.db_size_bytes()), kDbBytes) << step;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  const std::string& mailbox() { return kMailboxes[size_t(pick(0, int(kMailboxes.size()) - 1))]; }
  int64_t kept(const std::string& key) {
    return s_.scalar("SELECT value FROM relay_accounting WHERE key = '" + key + "';");
  }
  int64_t slot_rows() {
    int64_t rows = 0;
    for (const auto& slot : kSlots) rows += s_.scalar("SELECT COUNT(*) FROM " + slot.table + ";");
    return rows;
  }
  int64_t prekey_bytes(const std::string& where_prekey = "", const std::string& where_bundle = "") {
    return s_.scalar("SELECT (SELECT COALESCE(SUM(" + std::string(kPrekeyRow) +
                     "), 0) FROM one_time_prekeys" + where_prekey + ") + (SELECT COALESCE(SUM(" +
                     std::string(kBundleRow) + "), 0) FROM prekey_bundles" + where_bundle + ");");
  }

  // A publication at the mailbox's floor (appending), or now and then above it (replacing),
  // judged first by a recount: refused by the cap exactly when the rows after it would pass it.
  std::string publish() {
    const std::string& mb = mailbox();
    const int64_t floor =
        s_.scalar("SELECT COALESCE((SELECT prekey_generation_floor FROM mailboxes WHERE id = '" +
                  mb + "'), 0);");
    PrekeyBundleRecord record;
    record.mailbox = mb;
    record.bundle_version = 2;
    record.generation = uint32_t(floor + (pick(0, 4) == 0 ? 1 : 0));
    record.signed_prekey_blob = base::Bytes(size_t(pick(32, 4096)), 0xb0);
    record.signed_prekey_sig = base::Bytes(size_t(pick(1, 512)), 0x51);
    for (int i = pick(0, 200); i > 0; --i) {
      record.one_time_prekeys.push_back(base::Bytes(size_t(pick(1, 256)), uint8_t(i)));
    }
    int64_t added = 0;
    for (const auto& prekey : record.one_time_prekeys)
      added += int64_t(mb.size() + 64 + prekey.size());
    added += int64_t(mb.size() + 64 + record.signed_prekey_blob.size() +
                     record.signed_prekey_sig.size());
    const std::string of_mailbox = " WHERE mailbox_id = '" + mb + "'";
    const int64_t replaced = prekey_bytes(
        of_mailbox + " AND generation < " + std::to_string(record.generation), of_mailbox);
    const bool over_cap = prekey_bytes() + added - replaced > kCap;

    const int64_t refused_before = rejected_quota(store_);
    auto published = store_.publish_prekeys(record, kPublisher, now_);
    const bool capped = !published && published.error() == RelayError::QuotaExceeded &&
                        rejected_quota(store_) == refused_before + 1;
    EXPECT_EQ(capped, over_cap) << "publication of " << record.one_time_prekeys.size()
                                << " keys to " << mb;
    if (!over_cap && !published) {
      // The one other refusal the mix meets: more than 1000 keys of the generation.
      EXPECT_EQ(published.error(), RelayError::QuotaExceeded);
      EXPECT_EQ(rejected_quota(store_), refused_before);
    }
    capped_publications += capped;
    accepted_publications += bool(published);
    return "publication";
  }

  // A slot write, new or over an earlier one, judged first by a recount of its table.
  std::string put_slot() {
    const SlotTable& slot = kSlots[size_t(pick(0, 2))];
    const std::string key = "s-" + std::to_string(pick(0, 7));
    const int64_t length = pick(1, 160 * 1024);
    const int64_t existing = s_.scalar("SELECT COALESCE((SELECT size_bytes FROM " + slot.table +
                                       " WHERE " + slot.key_column + " = '" + key + "'), 0);");
    const bool over_cap =
        s_.scalar("SELECT COALESCE(SUM(size_bytes), 0) FROM " + slot.table + ";") + length -
            existing >
        kCap;

    const int64_t refused_before = rejected_quota(store_);
    const base::Bytes bytes(static_cast<size_t>(length), static_cast<uint8_t>(length));
    auto written = slot.table == "device_lists"   ? store_.put_device_list(key, bytes, 1, now_)
                   : slot.table == "group_relays" ? store_.put_group_relay(key, bytes, now_)
                                                  : store_.put_cloud_backup(key, bytes, now_);
    const bool capped = !written && written.error() == RelayError::QuotaExceeded &&
                        rejected_quota(store_) == refused_before + 1;
    EXPECT_EQ(capped, over_cap) << slot.table << " " << key << " of " << length << " bytes";
    EXPECT_EQ(bool(written), !over_cap) << slot.table << " " << key;
    capped_slots += capped;
    accepted_slots += bool(written);
    return "slot write";
  }

  FileStore& s_;
  RelayStore& store_;
  std::mt19937 random_{20270105};
  int64_t now_ = 1'800'000'000;
};

TEST(RelayObjectTotals, CapsAnswerAsARecountAndTotalsMatchItAfterEveryStep) {
  FileStore s(mix_limits());
  Mix mix(s);
  for (int i = 0; i < kSteps; ++i) {
    std::string name = mix.step();
    mix.expect_totals_match("step " + std::to_string(i) + " (" + name + ")");
    if (HasFailure()) return;
  }
  // The mix did reach both answers of each cap, and sweeps that removed rows of both kinds.
  EXPECT_GT(mix.accepted_publications, 0);
  EXPECT_GT(mix.capped_publications, 0);
  EXPECT_GT(mix.accepted_slots, 0);
  EXPECT_GT(mix.capped_slots, 0);
  EXPECT_GT(mix.swept_prekeys, 0);
  EXPECT_GT(mix.swept_slots, 0);
}

}  // namespace
