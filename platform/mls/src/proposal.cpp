/*
 * Reads and writes proposals. Add, Update and Remove are parsed into typed contents, while four
 * other kinds are walked only to find where they end, then kept as bytes and written back
 * unchanged.
 */
#include "mls/proposal.h"

namespace mls {
namespace {

// Checks the shape and moves the reader on, dropping the values. The leading byte decides which
// fields come before the nonce.
base::Result<void, Error> skip_psk_id(Reader& r) {
  switch (TRY(r.u8())) {
    case 1:  // external
      TRY(r.opaque());
      break;
    case 2:  // resumption
      TRY(r.u8());
      TRY(r.opaque());
      TRY(r.u64());
      break;
    default:
      return base::fail(Error::InvalidValue);
  }
  TRY(r.opaque());  // nonce
  return base::ok();
}

// Reads past the body of a proposal kind kept as bytes.
base::Result<void, Error> skip_other(ProposalType type, Reader& r) {
  switch (type) {
    case ProposalType::PreSharedKey:
      return skip_psk_id(r);
    case ProposalType::ReInit:
      TRY(r.opaque());
      TRY(r.u16());
      TRY(r.u16());
      TRY(decode_extensions(r));
      return base::ok();
    case ProposalType::ExternalInit:
      TRY(r.opaque());
      return base::ok();
    case ProposalType::GroupContextExtensions:
      TRY(decode_extensions(r));
      return base::ok();
    // Without a known layout the end of the body cannot be found, so decoding fails.
    default:
      return base::fail(Error::InvalidValue);
  }
}

}  // namespace

void Proposal::encode(Writer& w) const {
  // The tag comes from type but the body from whatever content holds, so the two must be set
  // together.
  w.u16(uint16_t(type));
  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, Remove>) {
          w.u32(body.removed);
        } else if constexpr (std::is_same_v<T, OtherProposal>) {
          w.raw(body.body);
        } else {
          body.encode(w);
        }
      },
      content);
}

base::Bytes Proposal::encoded() const {
  Writer w;
  encode(w);
  return w.take();
}

base::Result<Proposal, Error> Proposal::decode(Reader& r) {
  Proposal p;
  p.type = ProposalType(TRY(r.u16()));
  switch (p.type) {
    case ProposalType::Add:
      p.content = TRY(KeyPackage::decode(r));
      break;
    case ProposalType::Update:
      p.content = TRY(LeafNode::decode(r));
      break;
    case ProposalType::Remove:
      p.content = Remove{TRY(r.u32())};
      break;
    default: {
      // The body is what the skip consumed: with 50 bytes unread before it and 38 after, the first
      // 12 are kept.
      const auto before = r.rest();
      TRY(skip_other(p.type, r));
      p.content = OtherProposal{base::Bytes(before.begin(), before.end() - r.remaining())};
    }
  }
  return p;
}

}  // namespace mls
