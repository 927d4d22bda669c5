// Prekey maintenance state of a device: at each proven chain height it decides whether the
// signed prekey is due for rotation, whether the retired one may be wiped, whether the one-time
// stock needs refilling, and whether the prekey bundle must be published again and why. Kept by
// its caller (as JSON in the profile's key-value table); a value is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "json/codec.h"

namespace messenger_vault::prekey {

// A signed prekey is current for this many blocks, and a retired one kept as long again.
inline constexpr uint64_t kSignedPrekeyBlocks = 10080;
inline constexpr uint64_t kRetiredPrekeyBlocks = 10080;
// At or below this stock the one-time prekeys are refilled up to the target.
inline constexpr uint32_t kOneTimeRefillAt = 20;
inline constexpr uint32_t kOneTimeTarget = 100;

// The JSON form of a wiping byte string: an array of numbers 0-255, read without leaving
// unwiped copies behind.
struct SecretBytesForm {
  static void write(wire_json::Writer& w, const base::SecretBytes& bytes);
  static base::Result<void, wire_json::JsonError> read(wire_json::Reader& r,
                                                       base::SecretBytes& bytes);
};

// Bytes overwritten with zeros when dropped. JSON: {"bytes":[...]}.
class SecretMaterial {
 public:
  static constexpr std::string_view kJsonName = "SecretMaterial";

  SecretMaterial() = default;
  explicit SecretMaterial(base::ByteView bytes) : bytes_(bytes) {}

  base::ByteView view() const { return bytes_.view(); }
  size_t size() const { return bytes_.size(); }
  SecretMaterial clone() const { return SecretMaterial(view()); }

  template <class V>
  void fields(V& v) {
    v("bytes", bytes_, SecretBytesForm{});
  }
  bool operator==(const SecretMaterial&) const = default;

 private:
  base::SecretBytes bytes_;
};

// The signed prekey that was current before the last rotation.
struct RetiredPrekey {
  static constexpr std::string_view kJsonName = "RetiredPrekey";
  SecretMaterial secret;
  uint64_t retired_at_height = 0;

  template <class V>
  void fields(V& v) {
    v("secret", secret);
    v("retired_at_height", retired_at_height);
  }
  bool operator==(const RetiredPrekey&) const = default;
};

// Why the bundle must be published again; the order is the rank, lowest first.
enum class RepublishReason : uint8_t {
  NeverPublished,
  Replenished,
  DeviceChanged,
  Rotated,
};

constexpr std::array<std::string_view, 4> wire_names(RepublishReason) {
  return {"NeverPublished", "Replenished", "DeviceChanged", "Rotated"};
}

struct MaintenanceReport {
  std::optional<size_t> wiped;  // length of a retired secret overwritten and released in this run
  uint32_t one_time_generated = 0;
  bool rotated = false;
  bool expired = false;
  std::optional<RepublishReason> republish;  // absent when the current revision is published

  bool operator==(const MaintenanceReport&) const = default;
};

// What maintenance needs of a device identity; the device identity supplies the real one.
template <class SignedPrekey, class OneTimePrekey>
class PrekeyMaker {
 public:
  virtual ~PrekeyMaker() = default;
  // A new signed prekey record, or nothing when the identity cannot make one.
  virtual std::optional<SignedPrekey> make_signed_prekey() = 0;
  // About `count` new one-time prekeys (an identity may also hand back older unpublished ones).
  virtual std::vector<OneTimePrekey> make_one_time_prekeys(uint32_t count) = 0;
};

// Receives the newest signed prekey record; counts how often a held record was replaced.
template <class SignedPrekey>
struct SignedPrekeySlot {
  std::optional<SignedPrekey> record;
  uint64_t replacements = 0;  // 0 when the slot held nothing before the last put

  void put(SignedPrekey newest) {
    replacements = record ? replacements + 1 : 0;
    record = std::move(newest);
  }
};

struct PrekeyState {
  static constexpr std::string_view kJsonName = "PrekeyState";

  uint32_t version = 1;
  SecretMaterial signed_prekey;  // the current signed prekey record
  uint64_t signed_prekey_height = 0;
  std::optional<RetiredPrekey> retired;
  uint32_t one_time_remaining = 0;
  base::Bytes device_fingerprint;
  uint64_t revision = 1;  // grows with every change of the published bundle
  std::optional<uint64_t> published_revision;
  std::optional<uint64_t> published_at_height;
  std::optional<RepublishReason> pending;  // strongest reason recorded since the last publication
  std::optional<std::string> last_publish_error;

  static PrekeyState new_for_device_set(base::ByteView signed_prekey, uint64_t height,
                                        uint32_t one_time_remaining,
                                        base::ByteView device_fingerprint);

  // Expiry, rotation, refill and the republish verdict at `height`, in that order. A rotation
  // whose signer cannot make a new signed prekey is not carried out: the current key stays,
  // and the next run tries again. A refill replaces the content of `one_time`.
  template <class SignedPrekey, class OneTimePrekey>
  MaintenanceReport maintain(uint64_t height, PrekeyMaker<SignedPrekey, OneTimePrekey>& signer,
                             SignedPrekeySlot<SignedPrekey>& slot,
                             PrekeyMaker<SignedPrekey, OneTimePrekey>& one_time_maker,
                             std::vector<OneTimePrekey>& one_time);

  // Retires the current key for `signed_prekey`; the length of an older retired key wiped now.
  std::optional<size_t> rotate(base::ByteView signed_prekey, uint64_t height);
  // The length of the retired key if it expired at `height` and was wiped now.
  std::optional<size_t> expire_retired(uint64_t height);
  void note_published(uint64_t height);
  void note_publish_failed(std::string_view error);
  // True when the fingerprint differs from the stored one (and is stored now).
  bool note_device_change(base::ByteView device_fingerprint);

  template <class V>
  void fields(V& v) {
    v("version", version);
    v("signed_prekey", signed_prekey);
    v("signed_prekey_height", signed_prekey_height);
    v("retired", retired);
    v("one_time_remaining", one_time_remaining);
    v("device_fingerprint", device_fingerprint);
    v("revision", revision);
    v("published_revision", published_revision);
    v("published_at_height", published_at_height);
    v("pending", pending);
    v("last_publish_error", last_publish_error);
  }
  bool operator==(const PrekeyState&) const = default;

 private:
  bool rotation_due(uint64_t height) const;
  // The number of one-time prekeys to ask for, when a refill is due.
  std::optional<uint32_t> refill_wanted() const;
  // Counts `generated` new one-time prekeys in; returns the count as reported.
  uint32_t note_refilled(size_t generated);
  std::optional<RepublishReason> republish_verdict() const;
};

template <class SignedPrekey, class OneTimePrekey>
MaintenanceReport PrekeyState::maintain(uint64_t height,
                                        PrekeyMaker<SignedPrekey, OneTimePrekey>& signer,
                                        SignedPrekeySlot<SignedPrekey>& slot,
                                        PrekeyMaker<SignedPrekey, OneTimePrekey>& one_time_maker,
                                        std::vector<OneTimePrekey>& one_time) {
  MaintenanceReport report;
  report.wiped = expire_retired(height);
  report.expired = report.wiped.has_value();
  if (rotation_due(height)) {
    // Without a new key the good one stays current rather than giving way to an empty one.
    if (std::optional<SignedPrekey> record = signer.make_signed_prekey()) {
      std::string text = wire_json::to_json(*record);
      std::optional<size_t> displaced = rotate(base::as_bytes(text), height);
      base::wipe(text.data(), text.size());
      slot.put(std::move(*record));
      report.rotated = true;
      if (!report.wiped) report.wiped = displaced;
    }
  }
  if (std::optional<uint32_t> wanted = refill_wanted()) {
    one_time = one_time_maker.make_one_time_prekeys(*wanted);
    report.one_time_generated = note_refilled(one_time.size());
  }
  report.republish = republish_verdict();
  return report;
}

}  // namespace messenger_vault::prekey
