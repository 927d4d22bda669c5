// Prekeys, registration bundles and device lists: the relay as a small key directory for the
// accounts whose mailboxes it keeps.
#include <limits>

#include "json/writer.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/json_body.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/relay_clock.h"
#include "messenger_relay_server/relay_error.h"
#include "messenger_relay_server/request_headers.h"

namespace messenger_relay_server {

namespace {

using http::server::Request;
using http::server::Response;
using messenger_relay_protocol::FetchPrekeysRequest;
using messenger_relay_protocol::PublishPrekeysRequest;

// The body has already been parsed by the json_body step that add_prekey_routes puts in front, so
// only store errors are left to answer here.
Response publish_prekeys(SharedStore&, RelayStore& store, const Request&,
                         PublishPrekeysRequest body) {
  // Uploads in these routes are stamped with arrival_now, while the fetches read with store_now.
  auto published = store.publish_prekeys(body.bundle, body.owner_token, arrival_now());
  if (!published) return err(published.error());
  return json_answer(wire_json::to_json(published_prekeys_body()));
}

Response fetch_prekeys(SharedStore&, RelayStore& store, const Request&, FetchPrekeysRequest body) {
  auto fetched = store.fetch_prekeys(body.mailbox, body.requester_id, store_now());
  if (!fetched) return err(fetched.error());
  return json_answer(wire_json::to_json(*fetched));
}

// Both headers are checked inside the store step, as this route has no preparing step. The body is
// stored as raw bytes and never parsed here.
Response registration_bundle_upload(SharedStore&, RelayStore& store, const Request& request) {
  auto sender = sender_token_header(request);
  if (!sender) return err(RelayError::Malformed);
  auto blob_id = visible_header(request, "x-blob-id");
  if (!blob_id) return err(RelayError::Malformed);
  auto bucket =
      store.put_registration_bundle(*blob_id, base::as_bytes(request.body), *sender, arrival_now());
  // On success the store hands back a bucket, which is sent to the uploader together with the blob
  // id it chose.
  if (!bucket) return err(bucket.error());
  return json_answer(wire_json::to_json(
      messenger_relay_protocol::BlobUploadResponse{std::string(*blob_id), *bucket}));
}

// The checked upload, ready to store.
struct DeviceListUpload {
  std::string account_hex;
  // At most the largest int64_t, which check_device_list enforces; the cast in device_list_upload
  // relies on it.
  uint64_t version = 0;
};

// The checks that need no store, in order: the two headers, the list itself, its account key,
// its version and its signature. The store keeps versions as signed 64-bit numbers, so a
// larger version could never be ordered and is refused as malformed.
base::Result<DeviceListUpload, Response> check_device_list(const DeviceListReader& reader,
                                                           const Request& request) {
  auto version =
      decimal_header(request, "x-list-version", uint64_t(std::numeric_limits<int64_t>::max()));
  if (!version) return base::fail(err(RelayError::Malformed));
  auto account = visible_header(request, "x-account-hex");
  if (!account) return base::fail(err(RelayError::Malformed));
  // Without a reader no list can be verified, so an upload with good headers is answered
  // Unauthorized rather than stored unchecked.
  if (!reader) return base::fail(err(RelayError::Unauthorized));
  auto head = reader(request.body);
  if (!head) return base::fail(err(RelayError::Malformed));
  // The header must match the lower-case hex of the key inside the list exactly, so the same key
  // written in capitals is refused.
  if (hex_lower(head->account_pubkey) != *account) return base::fail(err(RelayError::Unauthorized));
  // The header's version is the one that gets stored, so it has to equal the one in the list: a
  // header of 7 over a list that says 6 is refused even if the signature holds.
  if (head->version != *version || !head->verified) {
    return base::fail(err(RelayError::Unauthorized));
  }
  return DeviceListUpload{std::string(*account), *version};
}

// Stores the request body byte for byte, the same bytes the reader checked, so that a later fetch
// can hand out the list as it was uploaded.
Response device_list_upload(SharedStore&, RelayStore& store, const Request& request,
                            DeviceListUpload upload) {
  auto expires = store.put_device_list(upload.account_hex, base::as_bytes(request.body),
                                       static_cast<int64_t>(upload.version), arrival_now());
  if (!expires) return err(expires.error());
  return stored_until(*expires, "version", upload.version);
}

Response device_list_fetch(SharedStore&, RelayStore& store, const Request& request) {
  // A missing path parameter is looked up as an empty account.
  return held_object(
      store.get_device_list(request.param("account_hex").value_or(""), store_now()));
}

}  // namespace

messenger_relay_protocol::PublishResponse published_prekeys_body() { return {"published"}; }

// The bytes are copied into the response, so the view need only last for this call.
Response octet_stream(base::ByteView bytes) {
  return Response::with_body(200, "application/octet-stream", std::string(base::as_text(bytes)));
}

// There are two layers to unwrap: the outer result says whether the store could answer, the inner
// optional whether it holds the object. A failed read keeps its own error and only a true absence
// becomes NotFound.
Response held_object(const messenger_relay_store::RelayResult<std::optional<base::Bytes>>& held) {
  if (!held) return err(held.error());
  if (!*held) return err(RelayError::NotFound);
  return octet_stream(**held);
}

// An empty field name leaves out the last pair. With expires_at 1000, field "version" and value 7
// the body is {"expires_at":1000,"ok":true,"version":7}.
Response stored_until(int64_t expires_at, std::string_view field, uint64_t value) {
  wire_json::Writer w;
  w.begin_object();
  w.key("expires_at");
  w.signed_integer(expires_at);
  w.comma();
  w.key("ok");
  w.boolean(true);
  if (!field.empty()) {
    w.comma();
    w.key(field);
    w.unsigned_integer(value);
  }
  w.end_object();
  return json_answer(w.take());
}

int64_t store_now() { return relay_clock().now(); }

int64_t arrival_now() { return relay_clock().arrival(); }

void add_prekey_routes(http::server::Router& router, const RelayState& state) {
  // Copied out because state is only a reference: the route's lambda keeps its own reader for
  // requests that come after this function has returned.
  auto reader = state.services->device_lists;
  router
      .route("POST", "/v1/prekeys/publish",
             on_store_prepared(state.store, json_body<PublishPrekeysRequest>, publish_prekeys))
      .route("POST", "/v1/prekeys/fetch",
             on_store_prepared(state.store, json_body<FetchPrekeysRequest>, fetch_prekeys))
      .route("POST", "/v1/registration/bundle/upload",
             on_store(state.store, registration_bundle_upload))
      .route("POST", "/v1/devicelist/upload",
             on_store_prepared(
                 state.store,
                 [reader](const Request& request) { return check_device_list(reader, request); },
                 device_list_upload))
      .route("GET", "/v1/devicelist/{account_hex}", on_store_read(state.store, device_list_fetch));
}

}  // namespace messenger_relay_server
