// The prekey requests of RelayClient.
#include "requests.h"

namespace messenger_relay_client {

namespace proto = messenger_relay_protocol;

base::Result<void, RelayClientError> RelayClient::publish_prekeys(
    const proto::PublishPrekeysRequest& request, std::stop_token stop) const {
  // The reply is read as PublishResponse and then dropped. Reading it still matters: a 2xx answer
  // that doesn't parse as that record is reported as a failure.
  TRY(requests::post_json<proto::PublishResponse>(*this, "/v1/prekeys/publish", request,
                                                  std::move(stop)));
  return base::ok();
}

base::Result<proto::PrekeyFetchResult, RelayClientError> RelayClient::fetch_prekey_bundle(
    const proto::FetchPrekeysRequest& request, std::stop_token stop) const {
  // The fetched record is passed on without further checks here; judging its content is left to
  // the caller.
  return requests::post_json<proto::PrekeyFetchResult>(*this, "/v1/prekeys/fetch", request,
                                                       std::move(stop));
}

}  // namespace messenger_relay_client
