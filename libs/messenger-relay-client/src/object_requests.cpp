// The object, device list, group slot, invite and backup requests of RelayClient.
#include "base/encoding.h"
#include "requests.h"

namespace messenger_relay_client {

namespace proto = messenger_relay_protocol;
using Kind = RelayClientError::Kind;

namespace {

// Builds a POST whose body is the raw object and whose identifier travels in a header, so the path
// stays fixed. The body is consumed even when the identifier is refused, so a caller that wants to
// try again needs its own copy.
base::Result<RelayRequest, RelayClientError> object_upload(std::string path,
                                                           std::string_view id_header,
                                                           std::string_view id, base::Bytes body) {
  RelayRequest request = RelayRequest::post_bytes(std::move(path), std::move(body));
  // requests::header alone would let through an empty value, a space or a slash. This stricter
  // check refuses those first, so "a/b" gives Malformed before anything is sent.
  TRY(requests::check_id(id));
  request.headers.push_back(TRY(requests::header(std::string(id_header), id)));
  return request;
}

base::Result<RelayRequest, RelayClientError> sender_upload(
    std::string path, std::string_view blob_id, const std::array<uint8_t, 16>& sender_token,
    base::Bytes body) {
  auto request = TRY(object_upload(std::move(path), "x-blob-id", blob_id, std::move(body)));
  // Hex of the 16 token bytes is 32 plain characters, so this header needs no check by
  // requests::header.
  request.headers.push_back({"x-sender-token", base::to_hex(sender_token)});
  return request;
}

}  // namespace

std::string display(const BlobUploadRefused& refused) {
  if (const auto* error = std::get_if<RelayClientError>(&refused.reason)) return display(*error);
  // Relies on the variant having just these two alternatives: with a third one, std::get would
  // throw here.
  return std::string(
      relay_receipts::display(std::get<relay_receipts::BlobReceiptRejection>(refused.reason)));
}

base::Result<base::Bytes, RelayClientError> RelayClient::fetch_blob(std::string_view blob_id,
                                                                    std::stop_token stop) const {
  auto path = TRY(requests::path_with("/v1/blob/", blob_id));
  auto response = TRY(send(RelayRequest::get(std::move(path)), std::move(stop)));
  // The cap is the fixed kMaxObjectBytes and not the client's own body limit, which the JSON
  // answers go by.
  return requests::read_bytes(std::move(response), kMaxObjectBytes);
}

base::Result<relay_receipts::BlobReceiptV1, BlobUploadRefused> RelayClient::upload_blob_v2(
    std::string_view blob_id, const std::array<uint8_t, 16>& sender_token,
    std::span<const uint8_t, 32> expected_relay, base::Bytes ciphertext,
    std::stop_token stop) const {
  // Must be read before the lambda below moves ciphertext away; afterwards size() would no longer
  // tell how many bytes were uploaded, and the receipt check depends on that number.
  uint64_t size = ciphertext.size();
  // TRY returns from the nearest function with a RelayClientError, while this method fails with
  // BlobUploadRefused. The lambda gives TRY a matching return type, so all three steps share the
  // one conversion below.
  auto receipt = [&]() -> base::Result<relay_receipts::BlobReceiptV1, RelayClientError> {
    auto request =
        TRY(sender_upload("/v1/blob/upload_v2", blob_id, sender_token, std::move(ciphertext)));
    auto response = TRY(send(std::move(request), std::move(stop)));
    return read_json<relay_receipts::BlobReceiptV1>(*this, std::move(response));
  }();
  if (!receipt.has_value()) return base::fail(BlobUploadRefused{receipt.error()});
  // A 2xx answer isn't enough: the receipt must also match the relay, the blob and the byte count
  // the caller expects. A rejection here comes after the relay has answered with success, so it
  // doesn't prove that the blob wasn't stored.
  auto checked = receipt->check(expected_relay, blob_id, size);
  if (!checked.has_value()) return base::fail(BlobUploadRefused{checked.error()});
  return std::move(receipt).value();
}

// Sends the same two headers as upload_blob_v2, but the reply is a plain record: no receipt is
// checked, and errors stay RelayClientError.
base::Result<proto::BlobUploadResponse, RelayClientError> RelayClient::upload_registration_bundle(
    std::string_view blob_id, const std::array<uint8_t, 16>& sender_token, base::Bytes bundle,
    std::stop_token stop) const {
  auto request = TRY(
      sender_upload("/v1/registration/bundle/upload", blob_id, sender_token, std::move(bundle)));
  auto response = TRY(send(std::move(request), std::move(stop)));
  return read_json<proto::BlobUploadResponse>(*this, std::move(response));
}

// Folds a refused identifier, a failed transfer and a refusing status into false, so the caller
// can't tell whether the list ever left the device.
bool RelayClient::upload_device_list(std::string_view account_hex, uint64_t list_version,
                                     base::Bytes list_json, std::stop_token stop) const {
  auto request =
      object_upload("/v1/devicelist/upload", "x-account-hex", account_hex, std::move(list_json));
  if (!request.has_value()) return false;
  // Decimal digits are valid in a header as they are, so no check is needed.
  request->headers.push_back({"x-list-version", std::to_string(list_version)});
  auto response = send(std::move(request).value(), std::move(stop));
  return response.has_value() && check_status(*response).has_value();
}

base::Result<base::Bytes, RelayClientError> RelayClient::fetch_device_list(
    std::string_view account_hex, std::stop_token stop) const {
  auto path = TRY(requests::path_with("/v1/devicelist/", account_hex));
  auto response = TRY(send(RelayRequest::get(std::move(path)), std::move(stop)));
  // Every status outside 2xx becomes Malformed, and the kind that status_error chose is dropped:
  // 404 and 503 look the same to the caller. Errors from send keep their own kind.
  if (status_error(response.status())) return base::fail(RelayClientError(Kind::Malformed));
  return read_capped_body(std::move(response), kMaxObjectBytes);
}

base::Result<void, RelayClientError> RelayClient::upload_group_relay(std::string_view group_id,
                                                                     base::Bytes slot_message,
                                                                     std::stop_token stop) const {
  auto request =
      TRY(object_upload("/v1/grouprelay/upload", "x-group-id", group_id, std::move(slot_message)));
  auto response = TRY(send(std::move(request), std::move(stop)));
  // Same folding as in fetch_device_list. On success the body of the answer isn't read.
  if (status_error(response.status())) return base::fail(RelayClientError(Kind::Malformed));
  return base::ok();
}

base::Result<proto::InvitePutResponse, RelayClientError> RelayClient::upload_invite(
    std::string_view invite_id, uint64_t ttl_secs, uint32_t uses, base::Bytes sealed_invite,
    std::stop_token stop) const {
  auto request =
      TRY(object_upload("/v1/invite", "x-invite-id", invite_id, std::move(sealed_invite)));
  // Lifetime and use count travel as headers, so the body holds nothing but the sealed bytes. Both
  // are sent as given, zero included.
  request.headers.push_back({"x-invite-ttl", std::to_string(ttl_secs)});
  request.headers.push_back({"x-invite-uses", std::to_string(uses)});
  auto response = TRY(send(std::move(request), std::move(stop)));
  return read_json<proto::InvitePutResponse>(*this, std::move(response));
}

base::Result<base::Bytes, RelayClientError> RelayClient::fetch_invite(std::string_view invite_id,
                                                                      std::stop_token stop) const {
  auto path = TRY(requests::path_with("/v1/invite/", invite_id));
  auto response = TRY(send(RelayRequest::get(std::move(path)), std::move(stop)));
  return requests::read_bytes(std::move(response), kMaxObjectBytes);
}

base::Result<void, RelayClientError> RelayClient::store_cloud_backup(std::string_view backup_id,
                                                                     base::Bytes backup,
                                                                     std::stop_token stop) const {
  auto request =
      TRY(object_upload("/v1/backup/upload", "x-backup-id", backup_id, std::move(backup)));
  auto response = TRY(send(std::move(request), std::move(stop)));
  int status = response.status();
  // This method maps statuses itself and not through status_error: 413 becomes Malformed here, not
  // PayloadTooLarge, and 401, 429 or 507 all end as RelayUnavailable.
  if (status >= 200 && status <= 299) return base::ok();
  if (status == 400 || status == 413) return base::fail(RelayClientError(Kind::Malformed));
  return base::fail(RelayClientError(Kind::RelayUnavailable));
}

base::Result<std::optional<base::Bytes>, RelayClientError> RelayClient::fetch_cloud_backup(
    std::string_view backup_id, std::stop_token stop) const {
  auto path = TRY(requests::path_with("/v1/backup/", backup_id));
  auto response = TRY(send(RelayRequest::get(std::move(path)), std::move(stop)));
  // An absent or expired backup is a normal result, an empty optional. The test must come before
  // read_bytes, which turns every status outside 2xx into an error.
  if (response.status() == 404 || response.status() == 410) return std::optional<base::Bytes>();
  // Once the read succeeds the optional holds a value, even if the bytes are empty, so it can't be
  // confused with the absent case above.
  return std::optional(TRY(requests::read_bytes(std::move(response), kMaxObjectBytes)));
}

}  // namespace messenger_relay_client
