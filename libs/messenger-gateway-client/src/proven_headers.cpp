/*
 * Remembers what header checking has already proven from one anchor, so that later proofs can
 * start higher and skip repeated work. The state is a floor of recent headers with its accumulated
 * work, the next height to verify, an optional checkpoint audit and a memo of proof-of-work
 * results. saved_snapshot turns all but the memo into bytes, and restore and retain_saved read
 * them back. The memo, the floor and the audit each have their own mutex; code that needs both of
 * the last two locks the audit first.
 */
#include "messenger_gateway_client/proven_headers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/little_endian.h"
#include "base/processors.h"
#include "base/result.h"
#include "messenger_registration/spv_pow.h"

namespace messenger_gateway_client::proven_headers {
namespace {

using messenger_registration::chainproof::Anchor;
using messenger_registration::headerchain::kHeaderBytes;
using messenger_registration::spv::block_identity;

// The first four bytes choose the layout in restore: TPH1 is a floor alone, TPH3 a memory record
// with an optional floor behind it, and TPH4 an audit floor followed by a memory record.
constexpr std::string_view kFloorMagic = "TPH1";
constexpr std::string_view kMemoryMagic = "TPH3";
constexpr std::string_view kAuditMagic = "TPH4";
// 4 + 32 + 16 + 2 bytes.
constexpr size_t kFloorPrefix = 54;   // magic, anchor, work, count
// 4 + 32 + 8 bytes.
constexpr size_t kMemoryPrefix = 44;  // magic, anchor, verified_next
// 4 + 1 + 4 bytes.
constexpr size_t kAuditPrefix = 9;    // magic, state, length

bool starts_with(base::ByteView bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// The anchor sits right after the magic, so 4 + 32 = 36 bytes must be present before the
// comparison.
bool anchor_at_4(base::ByteView bytes, const Hash32& anchor) {
  return bytes.size() >= 36 && std::memcmp(bytes.data() + 4, anchor.data(), 32) == 0;
}

}  // namespace

// Floor ------------------------------------------------------------------------------------

std::optional<Floor> Floor::from_saved(const Hash32& anchor, base::ByteView bytes) {
  // A floor saved under another anchor is refused, since its work and links mean nothing for this
  // one.
  if (!starts_with(bytes, kFloorMagic) || !anchor_at_4(bytes, anchor)) return std::nullopt;
  if (bytes.size() < kFloorPrefix) return std::nullopt;
  // Offset 52 is the magic, the anchor and the 16-byte work; the length check above makes this
  // read valid.
  const auto count = base::read_le<uint16_t>(bytes.data() + 52);
  if (count < 1 || count > kFloorHeaders) return std::nullopt;
  // The size must match exactly: a count of 2 needs 54 + 2 * kHeaderBytes bytes, and trailing
  // bytes make the record unusable.
  if (bytes.size() != kFloorPrefix + kHeaderBytes * count) return std::nullopt;
  Floor floor;
  floor.work = base::read_le<u128>(bytes.data() + 36);
  for (size_t i = 0; i < count; ++i) {
    auto header = BlockHeader::from_wire(bytes.subspan(kFloorPrefix + kHeaderBytes * i, kHeaderBytes));
    if (!header) return std::nullopt;
    // Links only: the bytes come from the profile's own encrypted store, so no proof of work.
    if (!floor.headers.empty() && (header->height != floor.headers.back().height + 1u ||
                                   header->prev_hash != block_identity(floor.headers.back())))
      return std::nullopt;
    floor.headers.push_back(*header);
  }
  return floor;
}

// Writes the fields in the order from_saved reads them, so the two must change together. An empty
// floor would be written with a count of 0, which from_saved refuses.
base::Bytes Floor::to_saved(const Hash32& anchor) const {
  base::Bytes out = base::to_bytes(kFloorMagic);
  base::append(out, anchor);
  base::append_le(out, work);
  base::append_le(out, static_cast<uint16_t>(headers.size()));
  for (const auto& h : headers) base::append(out, h.to_wire());
  return out;
}

const BlockHeader& Floor::top() const {
  // Precondition for top, anchor and everything built on them: a floor holds at least one header.
  if (headers.empty()) base::fatal("пол не бывает пустым");
  return headers.back();
}

Anchor Floor::anchor() const { return {block_identity(top()), top().height}; }

std::string_view display(CheckpointState state) {
  switch (state) {
    case CheckpointState::Pending: return "pending";
    case CheckpointState::Verified: return "verified";
    case CheckpointState::Rejected: return "rejected";
  }
  return "pending";
}

// The floor record is preceded by its length, because its size varies with the header count. The
// memory record needs none, as it runs to the end.
base::Bytes CheckpointAudit::saved(const Hash32& anchor, base::ByteView memory_record) const {
  const base::Bytes floor_record = floor.to_saved(anchor);
  base::Bytes out = base::to_bytes(kAuditMagic);
  out.push_back(static_cast<uint8_t>(state));
  base::append_le(out, static_cast<uint32_t>(floor_record.size()));
  base::append(out, floor_record);
  base::append(out, memory_record);
  return out;
}

// Chooses the thread count from the variable's text, limited to 1 to 4 by the processor count.
// With 8 processors the cap is 4: " +3 " gives 3, "9" gives 4 and "0" gives 1. Missing, empty,
// non-numeric or overflowing text leaves the cap itself.
unsigned pow_threads_for(const char* variable, unsigned processors) {
  const unsigned cap = std::min(std::max(processors, 1u), 4u);
  unsigned count = cap;
  if (variable) {
    std::string_view text(variable);
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(kSpace);
    text = first == std::string_view::npos ? std::string_view{}
                                           : text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "3x" is not taken as 3.
    if (!text.empty() && error == std::errc{} && end == text.data() + text.size() &&
        std::isdigit(static_cast<unsigned char>(text.front())))
      count = value == 0 ? 1 : static_cast<unsigned>(std::min<uint64_t>(value, cap));
  }
  return std::clamp(count, 1u, 16u);
}

// ProvenHeaders ----------------------------------------------------------------------------

ProvenHeaders::ProvenHeaders(Private, const Hash32& anchor, unsigned threads,
                             messenger_registration::spv::ProofOfWork pow_fn)
    : anchor_(anchor), pow_threads_(std::clamp(threads, 1u, 16u)), pow_fn_(std::move(pow_fn)) {}

std::shared_ptr<ProvenHeaders> ProvenHeaders::create(const Hash32& anchor) {
  return with_pow_threads(
      anchor, pow_threads_for(std::getenv("TAVRIN_POW_THREADS"), base::processors_available()));
}

std::shared_ptr<ProvenHeaders> ProvenHeaders::with_pow_threads(
    const Hash32& anchor, unsigned threads, messenger_registration::spv::ProofOfWork pow_fn) {
  // Objects are made as shared pointers because memoized_pow calls shared_from_this, which needs
  // an existing shared owner.
  return std::make_shared<ProvenHeaders>(Private{}, anchor, threads, std::move(pow_fn));
}

// Overwrites the state instead of raising it, which suits the fresh object restore fills; merging
// into a memory in use goes through retain_saved.
void ProvenHeaders::install(std::optional<Floor> floor, uint64_t verified_next,
                            uint64_t progress_height) {
  std::lock_guard lock(floor_mutex_);
  floor_ = std::move(floor);
  verified_next_ = verified_next;
  progress_height_ = progress_height;
}

// Rebuilds a memory from saved bytes. Bytes it cannot use are not reported as an error: the caller
// gets the fresh, empty memory and proves again from the anchor.
std::shared_ptr<ProvenHeaders> ProvenHeaders::restore(const Hash32& anchor,
                                                      base::ByteView saved) {
  auto memory = create(anchor);
  if (starts_with(saved, kAuditMagic)) {
    // The state byte is limited to 0 to 2 before the cast.
    if (saved.size() < kAuditPrefix || saved[4] > 2) return memory;
    const auto state = static_cast<CheckpointState>(saved[4]);
    // Held in 64 bits so that adding the prefix cannot overflow. A 100-byte record has 91 bytes
    // left after the prefix, so a length of 92 is refused.
    const uint64_t length = base::read_le<uint32_t>(saved.data() + 5);
    if (saved.size() - kAuditPrefix < length) return memory;
    auto audit_floor = Floor::from_saved(anchor, saved.subspan(kAuditPrefix, length));
    // An audit floor must be full, while an ordinary floor may hold fewer headers.
    if (!audit_floor || audit_floor->headers.size() != kFloorHeaders) return memory;
    const base::ByteView rest = saved.subspan(kAuditPrefix + length);
    // Requiring the memory magic here also limits the recursion below to one level, since the
    // inner record cannot be another audit.
    if (!starts_with(rest, kMemoryMagic) || !anchor_at_4(rest, anchor)) return memory;
    auto restored = restore(anchor, rest);
    // A verified audit is believed only if the restored floor stands at least as high as the
    // audited one; otherwise the whole record is dropped.
    if (state == CheckpointState::Verified) {
      const auto height = restored->floor_height();
      if (!height || *height < audit_floor->top().height) return memory;
    }
    restored->audit_ = CheckpointAudit{std::move(*audit_floor), state};
    return restored;
  }
  if (starts_with(saved, kMemoryMagic)) {
    if (saved.size() < kMemoryPrefix || !anchor_at_4(saved, anchor)) return memory;
    const uint64_t verified_next = base::read_le<uint64_t>(saved.data() + 36);
    std::optional<Floor> floor;
    // Exactly 44 bytes means no floor was saved. Anything longer must be one valid floor, or the
    // record is not used.
    if (saved.size() > kMemoryPrefix) {
      floor = Floor::from_saved(anchor, saved.subspan(kMemoryPrefix));
      if (!floor) return memory;
    }
    // 0 stands for nothing verified. Header heights are 32-bit, so the highest possible next
    // height is 2^32, one past 4294967295.
    if (verified_next < 1 || verified_next > (uint64_t{1} << 32)) return memory;
    // The next height must lie above the floor: a top at 100 needs at least 101.
    if (floor && verified_next <= floor->top().height) return memory;
    const uint64_t progress = floor ? floor->top().height : 0;
    memory->install(std::move(floor), verified_next, progress);
    return memory;
  }
  // A floor alone carries no verified height, so it is derived: a top at 100 gives a next height
  // of 101 and progress of 100. The top is read before the floor is moved away.
  if (auto floor = Floor::from_saved(anchor, saved)) {
    const uint64_t top = floor->top().height;
    memory->install(std::move(floor), top + 1, top);
  }
  return memory;
}

// Merges saved bytes into this memory without lowering anything already known. Unusable bytes come
// back from restore as an empty memory and change nothing.
void ProvenHeaders::retain_saved(base::ByteView saved) {
  const auto stored = restore(anchor_, saved);
  if (stored->audit_) {
    std::lock_guard lock(audit_mutex_);
    if (!audit_) {
      // With the same floor, the audit state only moves towards a verdict: Rejected replaces any
      // state, Verified replaces only Pending, and a stored Pending changes nothing. An audit of a
      // different floor leaves the present one in place.
      audit_ = stored->audit_;
    } else if (audit_->floor == stored->audit_->floor) {
      const CheckpointState theirs = stored->audit_->state;
      if (theirs == CheckpointState::Rejected ||
          (theirs == CheckpointState::Verified && audit_->state == CheckpointState::Pending))
        audit_->state = theirs;
    }
  }
  note_verified_next(stored->verified_next_.load());
  std::optional<Floor> floor;
  {
    // The floor is copied out and this lock released before raise takes this object's own floor
    // lock, so the two are not held together.
    std::lock_guard lock(stored->floor_mutex_);
    floor = stored->floor_;
  }
  if (floor) raise(floor->headers, floor->work);
}

// The caller must hold the floor mutex, because the pointer leads into floor_.
base::Bytes ProvenHeaders::saved_snapshot_locked(const Hash32& anchor, const Floor* floor,
                                                 uint64_t verified_next) {
  base::Bytes out = base::to_bytes(kMemoryMagic);
  base::append(out, anchor);
  base::append_le(out, verified_next);
  if (floor) base::append(out, floor->to_saved(anchor));
  return out;
}

std::optional<base::Bytes> ProvenHeaders::saved_snapshot() const {
  // The audit lock comes before the floor lock, as in start_for; taking them in opposite orders
  // could deadlock two threads.
  std::lock_guard audit_lock(audit_mutex_);
  std::lock_guard floor_lock(floor_mutex_);
  const uint64_t verified_next = verified_next_.load();
  const base::Bytes memory_record =
      saved_snapshot_locked(anchor_, floor_ ? &*floor_ : nullptr, verified_next);
  // An audit is saved even when nothing has been verified yet. Without one, an empty memory gives
  // no record at all.
  if (audit_) return audit_->saved(anchor_, memory_record);
  if (verified_next == 0) return std::nullopt;
  return memory_record;
}

// Answers from the memo when it can. The computation runs outside the lock so that other threads
// can go on, which means two of them may compute the same input; they store it under the same key.
// A failed computation is not stored and will be tried again.
std::optional<PowOutput> ProvenHeaders::pow(uint64_t height, const Hash32& header_hash,
                                            uint64_t nonce) {
  const PowInput input{header_hash, height, nonce};
  {
    std::lock_guard lock(memo_mutex_);
    if (auto it = memo_.find(input); it != memo_.end()) return it->second;
  }
  const auto output = pow_fn_(height, header_hash, nonce);  // no lock held
  if (!output) return std::nullopt;
  ++pow_computed_;
  std::lock_guard lock(memo_mutex_);
  // The whole memo is dropped at the bound, which keeps memory limited; lost results are simply
  // computed again.
  if (memo_.size() >= kMemoBound) memo_.clear();
  memo_.insert_or_assign(input, *output);
  return output;
}

messenger_registration::spv::ProofOfWork ProvenHeaders::memoized_pow() {
  // The function holds a shared owner, so this memory stays alive as long as the function does.
  return [self = shared_from_this()](uint64_t height, const Hash32& hash, uint64_t nonce) {
    return self->pow(height, hash, nonce);
  };
}

// Lists the inputs a run still needs computed, leaving out those in the memo and repeats within
// the run.
std::vector<PowInput> ProvenHeaders::pow_inputs_of(const Anchor& start,
                                                   std::span<const BlockHeader> run) {
  std::lock_guard lock(memo_mutex_);
  std::vector<PowInput> out;
  Hash32 identity = start.block_identity;
  uint64_t height = start.height;
  for (const auto& header : run) {
    // Stops at the first header that does not follow the one before, so no work is spent past a
    // break. From a start at 100, a run of 101, 102, 104 yields inputs for 101 and 102 at most.
    if (header.height != static_cast<uint32_t>(height + 1) || header.prev_hash != identity) break;
    const PowInput input{header.kawpow_header_hash(), header.height, header.nonce};
    if (!memo_.contains(input) && std::find(out.begin(), out.end(), input) == out.end())
      out.push_back(input);
    identity = block_identity(header);
    height = header.height;
  }
  return out;
}

// The threads start on first use, and only once. If none could be started, this call and later
// ones return null, so callers must be ready to work without a pool.
const pow_pool::PowPool* ProvenHeaders::pool() {
  std::call_once(pool_once_, [&] { pool_ = pow_pool::PowPool::spawn(pow_threads_, workers_); });
  return pool_ ? &*pool_ : nullptr;
}

void ProvenHeaders::count_pool_results(uint64_t computed) {
  pow_computed_ += computed;
  pow_computed_in_parallel_ += computed;
}

// The lock lasts as long as the returned guard. Calling pow or pow_inputs_of while holding it
// would take the same mutex again.
Guard<Memo> ProvenHeaders::memo_guard() { return {std::unique_lock(memo_mutex_), memo_}; }

Guard<std::optional<Floor>> ProvenHeaders::floor_guard() {
  return {std::unique_lock(floor_mutex_), floor_};
}

std::optional<uint32_t> ProvenHeaders::floor_height() const {
  std::lock_guard lock(floor_mutex_);
  if (!floor_) return std::nullopt;
  return floor_->top().height;
}

// Floors are compared by work, not height, and a tie keeps the present one: with 50 held, 50 is
// ignored and 51 replaces it. The run must not be empty, since top() aborts on a floor without
// headers.
void ProvenHeaders::raise(std::span<const BlockHeader> run, u128 work) {
  std::lock_guard lock(floor_mutex_);
  if (floor_ && work <= floor_->work) return;
  floor_ = Floor{work, {run.begin(), run.end()}};
}

// Picks the floor a walk to the target may start from. An empty result means starting at the
// trusted anchor, as happens for a checkpoint anchor or one other than this memory's.
std::optional<Floor> ProvenHeaders::start_for(const TrustedAnchor& trusted, uint64_t target) const {
  if (trusted.kind == TrustedAnchor::Kind::Checkpoint || trusted.block_identity != anchor_)
    return std::nullopt;
  std::lock_guard audit_lock(audit_mutex_);
  // A pending audit takes priority over the ordinary floor, so that the next walk high enough
  // starts from the floor under audit. Walks only climb, so the target must not lie below the
  // floor's top.
  if (audit_ && audit_->state == CheckpointState::Pending && target >= audit_->floor.top().height)
    return audit_->floor;
  std::lock_guard floor_lock(floor_mutex_);
  if (floor_ && target >= floor_->top().height) return floor_;
  return std::nullopt;
}

// Stores the height plus one, which leaves 0 free to mean that nothing is verified: height 0 is
// stored as 1.
void ProvenHeaders::note_verified(uint64_t height) { note_verified_next(height + 1); }

void ProvenHeaders::note_verified_next(uint64_t next) {
  uint64_t current = verified_next_.load();
  // Raises the value without a lock and does not lower it. A failed exchange reloads current, so
  // the loop ends once another thread has stored an equal or higher value.
  while (current < next && !verified_next_.compare_exchange_weak(current, next)) {
  }
}

std::pair<uint64_t, uint64_t> ProvenHeaders::progress() const {
  // Two separate loads: an update between them can pair an older height with a newer target.
  return {progress_height_.load(), progress_target_.load()};
}

std::optional<uint64_t> ProvenHeaders::highest_verified_height() const {
  const uint64_t next = verified_next_.load();
  if (next == 0) return std::nullopt;
  return next - 1;
}

base::Result<void, std::string_view> ProvenHeaders::require_latest_verified_height(
    uint64_t tip) const {
  // Only an exact match passes. A verified height below or above the tip is refused, and so is an
  // empty one, which equals no number.
  if (highest_verified_height() != tip) return base::fail(kNotLatest);
  return base::ok();
}

std::optional<CheckpointAudit> ProvenHeaders::audit() const {
  std::lock_guard lock(audit_mutex_);
  // Returns a copy made under the lock, so the caller can read it while the state changes here.
  return audit_;
}

}  // namespace messenger_gateway_client::proven_headers
