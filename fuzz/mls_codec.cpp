// Fuzz target: the MLS decoders on untrusted bytes (MLSMessage of every wire format, ratchet tree,
// key package, UpdatePath, commit). Whatever decodes must encode back to exactly the bytes it came
// from, since the encoding admits one form per value.
#include <cstdint>
#include <cstdlib>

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
  }
  read_whole_and_compare<mls::KeyPackage>(input);
  read_whole_and_compare<mls::UpdatePath>(input);
  read_whole_and_compare<mls::Commit>(input);
  return 0;
}
