// The invite administration, anti-spam token and replication requests of RelayClient.
#include "messenger_relay_protocol/admin.h"
#include "requests.h"

namespace messenger_relay_client {

namespace proto = messenger_relay_protocol;
using Kind = RelayClientError::Kind;

namespace {

constexpr const char* kAdminInvitePath = "/v1/admin/invite";

// Takes the request by value and hands it back with the bearer header added, so callers move
// theirs in and send the returned one. If the header can't be built, its error comes back and
// there is no request to send.
base::Result<RelayRequest, RelayClientError> admin_request(RelayRequest request,
                                                           std::string_view admin_token) {
  std::string value = "Bearer ";
  value += admin_token;
  request.headers.push_back(TRY(requests::header("authorization", value)));
  return request;
}

// Adding and removing tell only success or RelayUnavailable.
base::Result<void, RelayClientError> change_invite(const RelayClient& client, std::string method,
                                                   std::string_view admin_token,
                                                   std::string_view invite_token,
                                                   std::stop_token stop) {
  // The invite token travels in the JSON body for both methods, so it does not appear in the path.
  RelayRequest request = RelayRequest::post_json(
      kAdminInvitePath, requests::json_body(proto::AdminInviteRequest{std::string(invite_token)}));
  // post_json supplies the body and its set-up; replacing the method afterwards is what lets a
  // DELETE carry the same body as a POST.
  request.method = std::move(method);
  auto sent = admin_request(std::move(request), admin_token);
  // TRY would pass on the header's own error here. The explicit test folds it into the one error
  // this function reports, as the test below does for a failed send and for a refused status.
  if (!sent.has_value()) return base::fail(RelayClientError(Kind::RelayUnavailable));
  auto response = client.send(std::move(sent).value(), std::move(stop));
  if (!response.has_value() || !check_status(*response).has_value())
    return base::fail(RelayClientError(Kind::RelayUnavailable));
  return base::ok();
}

}  // namespace

base::Result<void, RelayClientError> RelayClient::admin_add_invite(std::string_view admin_token,
                                                                   std::string_view invite_token,
                                                                   std::stop_token stop) const {
  return change_invite(*this, "POST", admin_token, invite_token, std::move(stop));
}

base::Result<std::vector<std::string>, RelayClientError> RelayClient::admin_list_invites(
    std::string_view admin_token, std::stop_token stop) const {
  // Unlike the two changing calls, listing uses TRY at each step, so the caller sees the actual
  // error from the header, the sending or the reading.
  auto request = TRY(admin_request(RelayRequest::get(kAdminInvitePath), admin_token));
  auto response = TRY(send(std::move(request), std::move(stop)));
  return TRY(read_json<proto::AdminInviteList>(*this, std::move(response))).tokens;
}

base::Result<void, RelayClientError> RelayClient::admin_remove_invite(std::string_view admin_token,
                                                                      std::string_view invite_token,
                                                                      std::stop_token stop) const {
  return change_invite(*this, "DELETE", admin_token, invite_token, std::move(stop));
}

base::Result<base::Bytes, RelayClientError> RelayClient::issue_token(
    const proto::IssueTokenRequest& request, std::stop_token stop) const {
  // The relay checks the payment with its chain gateway before it answers.
  RelayRequest issue = RelayRequest::post_json("/v1/tokens/issue", requests::json_body(request));
  // Must be set before the request is moved into send, which is the last point where this function
  // can still alter it.
  issue.slow_to_answer = true;
  auto response = TRY(send(std::move(issue), std::move(stop)));
  // The answer is handed back as raw bytes, with the client's own body limit passed along; nothing
  // here interprets the token.
  return requests::read_bytes(std::move(response), max_body_bytes_);
}

base::Result<base::Bytes, RelayClientError> RelayClient::fetch_token_pubkey(
    std::stop_token stop) const {
  // A plain GET without a bearer header, so no admin token is needed to ask for the key.
  auto response = TRY(send(RelayRequest::get("/v1/tokens/pubkey"), std::move(stop)));
  return requests::read_bytes(std::move(response), max_body_bytes_);
}

base::Result<proto::ReplicateResponse, RelayClientError> RelayClient::replicate(
    const proto::ReplicateRequest& request, std::stop_token stop) const {
  // No authorization header is added on this path, and errors from post_json reach the caller
  // unchanged.
  return requests::post_json<proto::ReplicateResponse>(*this, "/v1/internal/replicate", request,
                                                       std::move(stop));
}

}  // namespace messenger_relay_client
