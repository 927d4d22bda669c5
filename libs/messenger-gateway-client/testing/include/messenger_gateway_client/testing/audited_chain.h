// A generated chain with a release checkpoint at height 1,000 and proven-header memories that
// owe its audit: the audit holds the 62 headers ending at the checkpoint and the work up to it,
// the memory's floor sits where the case puts it, and a gateway can serve the audit's pages.
// For tests only; plain values.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "messenger_gateway_client/proven_headers.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_registration/spv_pow.h"
#include "messenger_registration/testing/chain_fixture.h"

namespace messenger_gateway_client::testing {

struct AuditedChain {
  std::vector<messenger_registration::testing::BlockHeader> chain;
  Hash32 genesis{};

  AuditedChain();
  proven_headers::Floor floor_at(size_t top) const;
  // A memory with its floor at `floor_top` owing the audit (the audited floor changed by
  // `damage` first), checking proof of work with `pow`.
  std::shared_ptr<proven_headers::ProvenHeaders> memory(
      size_t floor_top, const std::function<void(proven_headers::Floor&)>& damage = {},
      messenger_registration::spv::ProofOfWork pow = messenger_registration::testing::FakePow{})
      const;
  // Pages of 8 headers from `from` up to the checkpoint.
  void serve_audit_pages(FakeGateway& gateway, size_t from) const;
};

}  // namespace messenger_gateway_client::testing
