// Fuzz target: the MLS decoders on untrusted bytes (MLSMessage of every wire format, ratchet tree,
// key package, UpdatePath, commit). Whatever decodes must encode back to exactly the bytes it came
// from, since the encoding admits one form per value.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "mls/framing.h"
#include "mls/ratchet_tree.h"

namespace {

template <class T>
void read_whole_and_compare(base::ByteView input) {
  mls::Reader r(input);
  auto value = T::decode(r);
  if (!value || !r.empty()) return;
  mls::Writer w;
  value->encode(w);
  if (w.bytes() != base::Bytes(input.begin(), input.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::ByteView input(data, size);
  if (auto message = mls::MlsMessage::decode(input)) {
    if (message->encode() != base::Bytes(input.begin(), input.end())) std::abort();
  }
  if (auto tree = mls::RatchetTree::decode(input)) {
    if (tree->encode() != base::Bytes(input.begin(), input.end())) std::abort();
    (void)tree->verify_parent_hashes();
    (void)tree->tree_hash();
    // The operations a commit applies, on whatever tree a peer may hand in.
    std::optional<mls::LeafIndex> first;
    for (mls::LeafIndex l = 0; l < tree->leaves(); ++l) {
      if (!tree->leaf(l)) continue;
      if (!first) first = l;
      (void)tree->filtered_direct_path(l);
    }
    for (mls::NodeIndex n = 0; n < tree->width(); ++n) (void)tree->resolution(n);
    if (first) {
      const mls::LeafNode leaf = *tree->leaf(*first);
      tree->remove_leaf(*first);
      const mls::LeafIndex added = tree->add_leaf(leaf);
      (void)tree->merge_path(
          added,
          std::vector<base::Bytes>(tree->filtered_direct_path(added).size(), base::Bytes(32, 7)));
      (void)tree->verify_parent_hashes();
    }
  }
  read_whole_and_compare<mls::KeyPackage>(input);
  read_whole_and_compare<mls::UpdatePath>(input);
  read_whole_and_compare<mls::Commit>(input);
  return 0;
}
