// Group relay slots: one admin-signed descriptor per group id, replaced only by a newer one
// from the same admin key, in its signed slot envelope or bare.
#include "json/codec.h"
#include "messenger_registration/group_relay.h"
#include "messenger_registration/signed_bytes.h"
#include "messenger_relay_protocol/group_slot.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/relay_error.h"
#include "messenger_relay_server/request_headers.h"

namespace messenger_relay_server {

namespace {

using http::server::Request;
using http::server::Response;
using messenger_registration::group_relay::GroupRelayDescriptor;
using messenger_relay_protocol::group_slot::GroupSlotMessageV2;

// A checked upload: the bytes to keep, the descriptor they hold, and the group id.
struct GroupUpload {
  // Taken from the x-group-id header; both upload forms must hold a descriptor that names the same
  // id.
  std::string group_id;
  // For an enveloped upload this is the inner descriptor text without its envelope, for a bare one
  // the whole body, so group_relay_upload can parse whatever it finds held as a plain descriptor.
  base::Bytes value;
  GroupRelayDescriptor descriptor;
};

base::Result<GroupUpload, Response> enveloped(std::string_view group_id,
                                              const GroupSlotMessageV2& slot) {
  using messenger_relay_store::kMaxSlotIdBytes;
  // Shape checks come before parsing and signatures, and a failure here is Malformed; what fails
  // from the trust checks on is Unauthorized.
  bool well_formed = slot.v == messenger_relay_protocol::group_slot::kGroupSlotVersion &&
                     !slot.slot_id.empty() && slot.slot_id.size() <= kMaxSlotIdBytes &&
                     !slot.descriptor.empty() && slot.slot_id.size() == group_id.size() &&
                     slot.sig_owner.size() == core_crypto::signatures::kSignatureSize &&
                     slot.slot_id == group_id;
  if (!well_formed) return base::fail(err(RelayError::Malformed));
  auto descriptor = wire_json::from_json<GroupRelayDescriptor>(slot.descriptor);
  if (!descriptor) return base::fail(err(RelayError::Malformed));
  // Two signatures must hold: the descriptor's own, and the envelope's under the admin key that
  // descriptor names. The envelope's seq is tied to the version, so seq 7 around a version 6
  // descriptor is refused.
  bool trusted = descriptor->group_id == group_id && descriptor->version == slot.seq &&
                 descriptor->verify() &&
                 messenger_registration::verify_bytes(descriptor->admin_pubkey,
                                                      core_crypto::signatures::kGroupSlotEnvelopeV2,
                                                      slot.canonical_bytes(), slot.sig_owner);
  if (!trusted) return base::fail(err(RelayError::Unauthorized));
  return GroupUpload{std::string(group_id), slot.descriptor, std::move(*descriptor)};
}

// Header, JSON and signature checks, before the store lock is taken.
base::Result<GroupUpload, Response> check_group_upload(const Request& request) {
  auto group_id = visible_header(request, "x-group-id");
  if (!group_id) return base::fail(err(RelayError::Malformed));
  // The envelope form is tried first. A body that parses as an envelope is judged as one, with no
  // second try as a bare descriptor if its checks fail.
  if (auto slot = wire_json::from_json<GroupSlotMessageV2>(std::string_view(request.body))) {
    return enveloped(*group_id, *slot);
  }
  auto descriptor = wire_json::from_json<GroupRelayDescriptor>(std::string_view(request.body));
  if (!descriptor) return base::fail(err(RelayError::Malformed));
  if (descriptor->group_id != *group_id || !descriptor->verify()) {
    return base::fail(err(RelayError::Unauthorized));
  }
  return GroupUpload{std::string(*group_id), base::to_bytes(request.body), std::move(*descriptor)};
}

Response group_relay_upload(SharedStore&, RelayStore& store, const Request&, GroupUpload upload) {
  // One arrival time serves both the read and the write, so the slot cannot expire between the
  // two.
  int64_t at = arrival_now();
  auto held = store.get_group_relay(upload.group_id, at);
  // An expired slot counts as empty: neither its admin key nor its version binds the next upload.
  if (!held && held.error() != RelayError::Expired) return err(held.error());
  if (held && *held) {
    auto stored = wire_json::from_json<GroupRelayDescriptor>(base::ByteView(**held));
    // Without a readable stored descriptor there is no key or version to compare, so the slot is
    // left alone.
    if (!stored) return err(RelayError::Internal);
    // With version 5 held, 6 from the same key is stored, while 4 or a repeated 5 is refused.
    if (stored->admin_pubkey != upload.descriptor.admin_pubkey ||
        upload.descriptor.version <= stored->version) {
      return err(RelayError::Unauthorized);
    }
  }
  auto expires = store.put_group_relay(upload.group_id, upload.value, at);
  if (!expires) return err(expires.error());
  return stored_until(*expires, "seq", upload.descriptor.version);
}

Response group_relay_lookup(SharedStore&, RelayStore& store, const Request& request) {
  return held_object(store.get_group_relay(request.param("group_id").value_or(""), store_now()));
}

}  // namespace

// The GroupUpload that check_group_upload returns becomes the last argument of group_relay_upload;
// when the check fails, its response is the answer.
void add_group_relay_routes(http::server::Router& router, const RelayState& state) {
  router
      .route("POST", "/v1/grouprelay/upload",
             on_store_prepared(state.store, check_group_upload, group_relay_upload))
      .route("GET", "/v1/grouprelay/{group_id}", on_store_read(state.store, group_relay_lookup));
}

}  // namespace messenger_relay_server
