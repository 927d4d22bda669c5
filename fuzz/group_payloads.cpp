// Fuzz target: the decrypted plaintexts of sender-key groups that a member sends (owner
// snapshots and removal proposals, group messages, sender-key distributions). The recognisers and
// parsers answer without a fault; whatever parses writes back to a record that parses the same, and
// the bytes a verifier rebuilds for its signature can be built from it.
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/groups/signed_bytes.h"
#include "check.h"

namespace {

namespace groups = messenger_app::groups;

using fuzz_fixture::check;

template <class T>
void writes_back(const T& record) {
  auto again = groups::read_record<T>(base::as_bytes(wire_json::to_json(record)));
  check(again.has_value() && *again == record);
}

// The tag and the compact record, as the writers send them.
template <class T>
base::Bytes tagged(std::string_view tag, const T& record) {
  std::string text = std::string(tag) + wire_json::to_json(record);
  return base::Bytes(text.begin(), text.end());
}

void plaintexts(base::ByteView input) {
  const bool control = groups::is_group_control(input);
  if (!groups::reject_legacy(input)) check(control);

  if (auto offer = groups::parse_group_control(input)) {
    check(control);
    auto ctrl = groups::read_record<groups::GroupCtrl>(input.subspan(groups::kTagSize));
    check(ctrl.has_value() && !ctrl->proposal);
    writes_back(*ctrl);
    check(groups::parse_group_control(tagged(groups::kSnapshotTag, *ctrl)) == offer);
    check(!groups::v2::control_bytes(*ctrl).empty());
  }
  if (auto message = groups::parse_group_message(input)) {
    check(control);
    writes_back(*message);
    check(groups::parse_group_message(tagged(groups::kMessageTag, *message)) == message);
    check(!groups::v2::signed_bytes(*message).empty());
  }
  if (auto distribution = groups::parse_group_distribution(input)) {
    check(control && distribution->chain_key.size() == 32);
    writes_back(*distribution);
    check(!groups::v2::distribution_bytes(*distribution).empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::ByteView input(data, size);
  plaintexts(input);
  return 0;
}
