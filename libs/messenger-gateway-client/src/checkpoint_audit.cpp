/*
 * Audits a stored checkpoint by walking the headers from the current floor, or from the anchor, up
 * to the checkpoint's height. drive_checkpoint_audit repeats steps while the state is Pending;
 * each step fetches one page, and audit_checkpoint_headers proves it, raises the floor and settles
 * the state as Verified or Rejected when it can. Once the state has left Pending, a further step
 * returns success without doing anything. The audit state is guarded by audit_mutex_, which is
 * released while a page is being proved.
 */
#include "messenger_gateway_client/checkpoint_audit.h"

#include <algorithm>
#include <limits>

#include "messenger_gateway_client/segment_prover.h"
#include "messenger_registration/spv_pow.h"
#include "messenger_registration/targets.h"

namespace messenger_gateway_client::proven_headers {

namespace {

using Kind = GatewayError::Kind;
namespace hc = messenger_registration::headerchain;
using messenger_registration::spv::block_identity;

}  // namespace

std::string CheckpointStatus::to_json() const {
  return R"({"state":")" + std::string(display(state)) + R"(","height":)" + std::to_string(height) +
         R"(,"target":)" + std::to_string(target) + "}";
}

// Takes audit_mutex_ before floor_mutex_; code that needs both must keep this order or two threads
// can deadlock. Height is 0 while there is no floor.
std::optional<CheckpointStatus> ProvenHeaders::checkpoint_status() const {
  std::lock_guard audit_lock(audit_mutex_);
  if (!audit_) return std::nullopt;
  std::lock_guard floor_lock(floor_mutex_);
  return CheckpointStatus{.state = audit_->state,
                          .height = floor_ ? floor_->top().height : 0,
                          .target = audit_->floor.top().height};
}

bool ProvenHeaders::checkpoint_pending() const {
  auto status = checkpoint_status();
  return status && status->state == CheckpointState::Pending;
}

base::Result<void, GatewayError> ProvenHeaders::audit_checkpoint_step(const GatewayClient& gateway,
                                                                      std::stop_token stop) {
  auto status = checkpoint_status();
  if (!status || status->state != CheckpointState::Pending) return {};
  std::optional<Floor> floor = floor_guard().value;
  const Hash32 start = floor ? block_identity(floor->top()) : anchor_;
  // Headroom below the largest uint64_t, so that adding a page length to the height cannot wrap
  // round to a small target.
  const uint64_t room = std::numeric_limits<uint64_t>::max() - status->height;
  const uint64_t page_target =
      std::min(status->target, status->height + std::min(kAuditPageHeaders, room));
  HeaderChainPage page = TRY(gateway.header_chain(start, page_target, std::move(stop)));
  return audit_checkpoint_headers(page.headers);
}

base::Result<void, GatewayError> ProvenHeaders::audit_checkpoint_headers(
    std::span<const BlockHeader> page) {
  // The audited floor is copied under the lock and the lock dropped, so that checkpoint_status
  // need not wait for the proof below.
  Floor audited;
  {
    std::lock_guard lock(audit_mutex_);
    if (!audit_ || audit_->state != CheckpointState::Pending) return {};
    audited = audit_->floor;
  }
  std::optional<Floor> floor = floor_guard().value;
  if (page.empty()) return base::fail(GatewayError(Kind::Malformed));
  const Hash32 start_id = floor ? block_identity(floor->top()) : anchor_;
  const uint64_t start_height = floor ? floor->top().height : 0;
  // The page must begin with the very header the floor ends on, or with the anchor, and bring at
  // least one new header. That overlap explains the limit of kAuditPageHeaders + 1.
  if (page.front().height != start_height || block_identity(page.front()) != start_id ||
      page.size() < 2 || page.size() > kAuditPageHeaders + 1)
    return base::fail(GatewayError::unverified_header_chain(kCheckpointCursorMismatch));
  const BlockHeader& checkpoint = audited.top();
  if (page.back().height > checkpoint.height)
    return base::fail(GatewayError::unverified_header_chain(kCheckpointPageExceedsBudget));

  // The run joins the floor's headers to the new ones. A floor of 10 headers ending at height 50
  // and a page of 50 to 53 give 13 headers, with first_new at 10, so that just 51 to 53 add work.
  // Without a floor the page's first header seeds the work and first_new stays 1.
  std::vector<BlockHeader> run;
  u128 work = 0;
  size_t first_new = 1;
  if (floor) {
    run = floor->headers;
    first_new = run.size();
    run.insert(run.end(), page.begin() + 1, page.end());
    work = floor->work;
  } else {
    run.assign(page.begin(), page.end());
    work = hc::work_of_bits(page.front().bits);
  }
  // Nothing is compared, counted or stored until the whole run, old floor headers included, has
  // passed.
  TRY(prove_part(run, *this, 0, run.size(), /*use_pool=*/false));
  const auto fresh = std::span(run).subspan(first_new);
  work = add_work_saturating(work, hc::cumulative_work(fresh));

  const uint64_t audited_from = audited.headers.front().height;
  // Heights below the audited floor's first header have no counterpart and are skipped. The index
  // relies on the audited headers having consecutive heights: if they start at 90, height 93 is
  // compared with element 3.
  bool mismatch = std::any_of(fresh.begin(), fresh.end(), [&](const BlockHeader& h) {
    if (h.height < audited_from || h.height > checkpoint.height) return false;
    return h.to_wire() != audited.headers[h.height - audited_from].to_wire();
  });
  const bool at_checkpoint = run.back().height == checkpoint.height;
  // The audited work is a total up to the checkpoint, so it can be compared only when the run ends
  // exactly there.
  if (!mismatch && at_checkpoint) mismatch = audited.work != work;

  std::lock_guard lock(audit_mutex_);
  // The state is read again because another thread may have settled the audit while the lock was
  // free.
  if (!audit_ || audit_->state != CheckpointState::Pending) return {};
  const size_t keep = std::min(run.size(), kFloorHeaders);
  // The floor rises even on a mismatch: these headers have passed the proof, and the difference
  // counts against the stored checkpoint. At most the last kFloorHeaders are kept.
  raise(std::span(run).last(keep), work);
  note_verified(run.back().height);
  if (mismatch)
    audit_->state = CheckpointState::Rejected;
  else if (at_checkpoint)
    audit_->state = CheckpointState::Verified;
  return {};
}

// Each round tries the gateways in order and stops at the first success. The pause then equals the
// time the round took, but at least 100 ms: a 400 ms round waits 400 ms, a 20 ms round waits 100
// ms. If no gateway succeeds the pause is 5 seconds.
void drive_checkpoint_audit(ProvenHeaders& memory, std::span<const GatewayClient> gateways,
                            const std::function<bool()>& stop_requested, const AuditClock& clock,
                            std::stop_token stop) {
  using std::chrono::milliseconds;
  constexpr milliseconds kShortest{100};
  constexpr milliseconds kAfterFailures{5'000};
  if (stop_requested()) return;
  clock.wait(kShortest);
  while (memory.checkpoint_pending()) {
    const auto started = clock.now();
    bool stepped = false;
    for (const GatewayClient& gateway : gateways) {
      if (memory.audit_checkpoint_step(gateway, stop)) {
        stepped = true;
        break;
      }
    }
    if (stop_requested()) return;
    const auto took = std::chrono::duration_cast<milliseconds>(clock.now() - started);
    clock.wait(stepped ? std::max(took, kShortest) : kAfterFailures);
  }
}

}  // namespace messenger_gateway_client::proven_headers
