// Blobs, content-addressed and charged to a sender token's byte budget (the durable upload
// answers a signed receipt), and cloud backups, named slots kept a year past their last use.
#include "json/codec.h"
#include "messenger_relay_protocol/service.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/relay_error.h"
#include "messenger_relay_server/request_headers.h"
#include "relay_receipts/blob_receipt.h"

namespace messenger_relay_server {

namespace {

using http::server::Request;
using http::server::Response;

// The checked headers of a blob upload: the sender token first, then the blob id.
struct BlobHeaders {
  std::array<uint8_t, 16> sender;
  // A view that owns nothing; the handlers copy it into a string for the answer or the receipt.
  std::string_view blob_id;
};

// Gives none when either header is missing or refused. The callers cannot tell which one it was
// and answer Malformed for both.
std::optional<BlobHeaders> blob_headers(const Request& request) {
  auto sender = sender_token_header(request);
  if (!sender) return std::nullopt;
  auto blob_id = visible_header(request, "x-blob-id");
  if (!blob_id) return std::nullopt;
  return BlobHeaders{*sender, *blob_id};
}

// The store decides on size, budget and id, and its error becomes the answer as it stands. On
// success the id is echoed with the bucket the store chose.
Response blob_upload(SharedStore&, RelayStore& store, const Request& request) {
  auto headers = blob_headers(request);
  if (!headers) return err(RelayError::Malformed);
  auto bucket = store.put_blob_object(headers->blob_id, base::as_bytes(request.body),
                                      headers->sender, arrival_now());
  if (!bucket) return err(bucket.error());
  return json_answer(wire_json::to_json(
      messenger_relay_protocol::BlobUploadResponse{std::string(headers->blob_id), *bucket}));
}

// Size and times come from the stored row and not from the request, so the receipt attests what
// the store holds. Signing comes last because it has to cover every field set here.
relay_receipts::BlobReceiptV1 sign_blob_receipt(const core_crypto::signatures::KeyPair& key,
                                                std::string_view blob_id,
                                                const messenger_relay_store::StoredObject& row) {
  relay_receipts::BlobReceiptV1 receipt;
  receipt.blob_id = std::string(blob_id);
  receipt.size_bytes = row.size_bytes;
  receipt.stored_at = row.created_at;
  receipt.expires_at = row.expires_at;
  return receipt.signed_with(key);
}

Response blob_upload_v2(const RelayKeySource& keys, RelayStore& store, const Request& request) {
  auto headers = blob_headers(request);
  if (!headers) return err(RelayError::Malformed);
  int64_t at = arrival_now();
  // The key is fetched before anything is written: a relay that cannot sign answers Internal with
  // no blob stored and no bytes charged, instead of keeping a blob for which it can give no
  // receipt.
  auto key = keys.identity ? keys.identity(store) : std::nullopt;
  if (!key) return err(RelayError::Internal);
  auto row = store.put_blob_object_durable(headers->blob_id, base::as_bytes(request.body),
                                           headers->sender, at);
  if (!row) return err(row.error());
  return json_answer(wire_json::to_json(sign_blob_receipt(*key, headers->blob_id, *row)));
}

// A missing path parameter becomes an empty id and is looked up like any other; held_object turns
// the outcome into the answer.
Response blob_fetch(SharedStore&, RelayStore& store, const Request& request) {
  return held_object(store.get_blob_object(request.param("blob_id").value_or(""), store_now()));
}

Response cloud_backup_upload(SharedStore&, RelayStore& store, const Request& request) {
  auto backup_id = visible_header(request, "x-backup-id");
  if (!backup_id) return err(RelayError::Malformed);
  // The store sets the deadline and hands it back, so the client learns from the answer how long
  // the slot is kept.
  auto expires = store.put_cloud_backup(*backup_id, base::as_bytes(request.body), arrival_now());
  if (!expires) return err(expires.error());
  return stored_until(*expires);
}

Response cloud_backup_fetch(SharedStore&, RelayStore& store, const Request& request) {
  auto backup =
      store.get_cloud_backup_with_deadline(request.param("backup_id").value_or(""), store_now());
  // Two layers are unwrapped here: the outer one is a failure of the store, the inner one a slot
  // that is not there, which is NotFound and not an error of the store.
  if (!backup) return err(backup.error());
  if (!*backup) return err(RelayError::NotFound);
  Response answer = octet_stream((*backup)->bytes);
  // The body is the backup's raw bytes, so the deadline can only travel in a header.
  answer.headers.push_back({"x-expires-at", std::to_string((*backup)->expires_at)});
  return answer;
}

}  // namespace

void add_blob_routes(http::server::Router& router, const RelayState& state) {
  // Copied into a local so that the upload_v2 handler captures it by value and keeps no reference
  // to `state`, which need not outlive this call. Of these routes only the blob fetch goes through
  // on_store_read; the backup fetch, though a GET, goes through on_store like the uploads.
  auto services = state.services;
  router.route("POST", "/v1/blob/upload", on_store(state.store, blob_upload))
      .route("POST", "/v1/blob/upload_v2",
             on_store(state.store,
                      [services](SharedStore&, RelayStore& store, const Request& request) {
                        return blob_upload_v2(services->keys, store, request);
                      }))
      .route("GET", "/v1/blob/{blob_id}", on_store_read(state.store, blob_fetch))
      .route("POST", "/v1/backup/upload", on_store(state.store, cloud_backup_upload))
      .route("GET", "/v1/backup/{backup_id}", on_store(state.store, cloud_backup_fetch));
}

}  // namespace messenger_relay_server
