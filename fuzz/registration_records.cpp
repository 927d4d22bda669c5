// Fuzz target: the registration formats that arrive from the chain, from files and from peers:
// TREG records in raw, script and memo form, the bootstrap document, minisign keys and
// signature files, device lists, relay descriptors and open bundles. What a JSON reader takes
// must write out and read back to an equal record; every check must answer without a fault.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/codec.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_registration/descriptor.h"
#include "messenger_registration/device_list.h"
#include "messenger_registration/record.h"
#include "messenger_registration/release_signature.h"

namespace {

namespace mr = messenger_registration;

template <class T>
const T* read_and_round_trip(std::string_view text, T& out) {
  auto read = wire_json::from_json<T>(text);
  if (!read) return nullptr;
  auto again = wire_json::from_json<T>(wire_json::to_json(*read));
  if (!again || !(*again == *read)) std::abort();
  out = std::move(*read);
  return &out;
}

// A minisign public key of the tests (key id 68D60FEFD9327D3C).
constexpr std::string_view kReleaseKey = "RWQ8fTLZ7w/WaC4cid+mzOZb9YLdFqAkM0qVU8n3BxDTYaj0hYTcp3mc";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::ByteView bytes(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto record = mr::record::OnchainRecord::decode(bytes)) {
    if (mr::record::OnchainRecord::decode(record->encode()) != record) std::abort();
  }
  (void)mr::record::decode_from_script(bytes);
  std::array<uint8_t, mr::record::kMemoSize> memo{};
  std::copy_n(data, std::min(size, memo.size()), memo.begin());
  (void)mr::record::decode_from_memo(memo);

  if (auto document = mr::bootstrap::TavrinBootstrapV1::parse(bytes)) {
    (void)document->check("2026-12-15T00:00:00Z", 0);
    (void)document->quorum_capable_anchors();
  }
  (void)mr::bootstrap::utc_seconds(text.substr(0, 20));

  (void)mr::release_signature::MinisignPublicKey::parse(text);
  static const auto key = mr::release_signature::MinisignPublicKey::parse(kReleaseKey).value();
  (void)mr::release_signature::verify_minisign(key, base::as_bytes("tavrin release file\n"), bytes);

  mr::device_list::DeviceList list;
  if (read_and_round_trip(text, list)) (void)list.verify();
  mr::descriptor::SignedRelayDescriptor descriptor;
  if (read_and_round_trip(text, descriptor)) {
    (void)descriptor.check_against_anchor(mr::descriptor::DescriptorAnchor{}, 1);
  }
  mr::record::OpenBundle bundle;
  if (read_and_round_trip(text, bundle)) {
    (void)bundle.verify_and_bind(mr::record::OnchainRecord{mr::record::OnchainRecord::Open{}});
  }
  return 0;
}
