/*
 * Builds header memories that still owe a checkpoint audit, and the gateway pages that can settle
 * it. One generated chain supplies the floor, the audit and the pages, so they agree unless a test
 * damages the audit.
 */
#include "messenger_gateway_client/testing/audited_chain.h"

#include <algorithm>

#include "messenger_gateway_client/testing/header_pages.h"
#include "messenger_registration/targets.h"

namespace messenger_gateway_client::testing {

namespace hc = messenger_registration::headerchain;
using proven_headers::CheckpointAudit;
using proven_headers::CheckpointState;
using proven_headers::Floor;
using proven_headers::kFloorHeaders;
using proven_headers::ProvenHeaders;

AuditedChain::AuditedChain()
    : chain(messenger_registration::testing::make_chain(1'010)),
      genesis(messenger_registration::spv::block_identity(chain[0])) {}

// Needs top + 1 to be at least kFloorHeaders and at most the chain's length. The work counts from
// chain[0], while the headers are only the last ones: with 62, top 1,000 keeps indices 939 to
// 1,000.
Floor AuditedChain::floor_at(size_t top) const {
  return {
      .work = hc::cumulative_work(std::span(chain).first(top + 1)),
      .headers = std::vector(chain.begin() + (top + 1 - kFloorHeaders), chain.begin() + top + 1)};
}

std::shared_ptr<ProvenHeaders> AuditedChain::memory(
    size_t floor_top, const std::function<void(Floor&)>& damage,
    messenger_registration::spv::ProofOfWork pow) const {
  CheckpointAudit audit{.floor = floor_at(1'000), .state = CheckpointState::Pending};
  // Changes the audit's copy alone; the memory's own floor is built afterwards and stays intact.
  if (damage) damage(audit.floor);
  Floor floor = floor_at(floor_top);
  auto memory = ProvenHeaders::with_pow_threads(genesis, 1, std::move(pow));
  memory->retain_saved(
      audit.saved(genesis, ProvenHeaders::saved_snapshot_locked(genesis, &floor, floor_top + 1)));
  return memory;
}

void AuditedChain::serve_audit_pages(FakeGateway& gateway, size_t from) const {
  // Each page starts at the header the previous one ended on. From 939 the starts are 947, 955 and
  // so on to 995, whose page is cut at 1,000; a start of 1,000 ends the loop.
  for (size_t start = from; start < 1'000; start = std::min<size_t>(start + 8, 1'000))
    serve(gateway, header_pages(chain, start, std::min<size_t>(start + 8, 1'000), 8));
}

}  // namespace messenger_gateway_client::testing
