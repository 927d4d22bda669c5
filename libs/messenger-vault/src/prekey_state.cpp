/*
 * Holds the steps that PrekeyState::maintain strings together, plus the JSON form of secret bytes.
 * Rotation, refill and device change each raise the revision and record a reason in pending; the
 * verdict compares that revision with the published one. note_published makes the two equal and
 * clears the reason, so a bundle stays due until a publication is reported.
 */
#include "messenger_vault/prekey_state.h"

#include <algorithm>
#include <limits>

namespace messenger_vault::prekey {
namespace {

// Stops at the maximum instead of wrapping, so a retirement height near the limit cannot yield a
// small expiry height that has already passed.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

void SecretBytesForm::write(wire_json::Writer& w, const base::SecretBytes& bytes) {
  w.byte_array(bytes.view());
}

base::Result<void, wire_json::JsonError> SecretBytesForm::read(wire_json::Reader& r,
                                                               base::SecretBytes& bytes) {
  if (r.peek() != wire_json::Token::Array) return base::fail(r.unexpected("an array of bytes"));
  // Count first, so that the bytes go straight into a buffer of their final size.
  auto start = r.mark();
  TRY(r.begin_array());
  size_t count = 0;
  // The first pass validates and counts; an error carries the index of the bad element, such as
  // [3].
  for (; TRY(r.next_element()); ++count) {
    auto byte = r.read_unsigned(255, "u8");
    if (!byte)
      return base::fail(
          std::move(std::move(byte).error().under("[" + std::to_string(count) + "]")));
  }
  r.rewind(start);
  // Allocated once at full size, because a growing buffer could leave secret bytes in released
  // memory.
  base::SecretBytes out(count);
  TRY(r.begin_array());
  for (size_t i = 0; TRY(r.next_element()); ++i) {
    out.data()[i] = static_cast<uint8_t>(TRY(r.read_unsigned(255, "u8")));
  }
  // Assigned after the last element has been read, so a failed read leaves the caller's value as
  // it was.
  bytes = std::move(out);
  return base::ok();
}

PrekeyState PrekeyState::new_for_device_set(base::ByteView signed_prekey, uint64_t height,
                                            uint32_t one_time_remaining,
                                            base::ByteView device_fingerprint) {
  // Revision starts at 1 with no published revision, so the first verdict is NeverPublished unless
  // a stronger reason is recorded first.
  PrekeyState state;
  state.signed_prekey = SecretMaterial(signed_prekey);
  state.signed_prekey_height = height;
  state.one_time_remaining = one_time_remaining;
  state.device_fingerprint.assign(device_fingerprint.begin(), device_fingerprint.end());
  return state;
}

// A key retired at height 5000 is kept through 15079 and wiped from 15080 on.
std::optional<size_t> PrekeyState::expire_retired(uint64_t height) {
  if (!retired || height < saturating_add(retired->retired_at_height, kRetiredPrekeyBlocks))
    return std::nullopt;
  size_t length = retired->secret.size();
  retired.reset();  // the secret wipes itself as it is released
  return length;
}

std::optional<size_t> PrekeyState::rotate(base::ByteView new_signed_prekey, uint64_t height) {
  std::optional<size_t> displaced;
  if (retired) displaced = retired->secret.size();
  // The current key has to move into the retired slot before it is overwritten below. A key still
  // in that slot is released here, which is why its length was read first.
  retired = RetiredPrekey{std::move(signed_prekey), height};
  signed_prekey = SecretMaterial(new_signed_prekey);
  signed_prekey_height = height;
  revision = saturating_add(revision, 1);
  // Rotated is the highest rank, so it may replace any earlier reason.
  pending = RepublishReason::Rotated;
  return displaced;
}

bool PrekeyState::rotation_due(uint64_t height) const {
  // A height below the recorded one counts as age 0 rather than wrapping to a huge age. A key made
  // at 100 is due at 10180.
  uint64_t age = height > signed_prekey_height ? height - signed_prekey_height : 0;
  return age >= kSignedPrekeyBlocks;
}

std::optional<uint32_t> PrekeyState::refill_wanted() const {
  if (one_time_remaining > kOneTimeRefillAt) return std::nullopt;
  // The stock is at most 20 here, so the subtraction cannot wrap: 20 left asks for 80, none left
  // asks for 100.
  return kOneTimeTarget - one_time_remaining;
}

uint32_t PrekeyState::note_refilled(size_t generated) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  uint32_t count = generated > kMax ? kMax : static_cast<uint32_t>(generated);
  // Nothing made means nothing to publish; the stock stays low and the next run asks again.
  if (count == 0) return 0;
  one_time_remaining = one_time_remaining > kMax - count ? kMax : one_time_remaining + count;
  revision = saturating_add(revision, 1);
  // Only raises the reason, so a pending DeviceChanged or Rotated is kept.
  if (!pending || *pending < RepublishReason::Replenished) pending = RepublishReason::Replenished;
  return count;
}

std::optional<RepublishReason> PrekeyState::republish_verdict() const {
  // An absent published revision compares unequal to any number, so a new state is always due.
  if (published_revision == revision) return std::nullopt;
  return pending.value_or(RepublishReason::NeverPublished);
}

void PrekeyState::note_published(uint64_t height) {
  // Marks whatever revision is current now, so call this before making any further change to the
  // bundle.
  published_revision = revision;
  published_at_height = height;
  pending.reset();
  last_publish_error.reset();
}

void PrekeyState::note_publish_failed(std::string_view error) {
  // Revision and pending stay untouched, so the verdict still asks for publication.
  last_publish_error = std::string(error);
}

bool PrekeyState::note_device_change(base::ByteView fingerprint) {
  // Comparing both full ranges makes a difference in length count as a change too.
  if (std::equal(fingerprint.begin(), fingerprint.end(), device_fingerprint.begin(),
                 device_fingerprint.end()))
    return false;
  device_fingerprint.assign(fingerprint.begin(), fingerprint.end());
  revision = saturating_add(revision, 1);
  // Replaces an absent or weaker reason but keeps Rotated, which ranks higher.
  pending = pending == RepublishReason::Rotated ? RepublishReason::Rotated
                                                : RepublishReason::DeviceChanged;
  return true;
}

}  // namespace messenger_vault::prekey
