// The relay API's one error vocabulary and its answer: a RelayError becomes its HTTP status
// and the JSON body {"error": text}. Free functions; any thread.
#pragma once

#include "http/server/message.h"
#include "messenger_relay_store/errors.h"

namespace messenger_relay_server {

using messenger_relay_store::RelayError;

unsigned http_status(RelayError error);
// Whether the error is the store's own failure rather than a refusal of the request.
bool is_store_failure(RelayError error);
// The finished error answer, content type "application/json".
http::server::Response err(RelayError error);
// A JSON answer with status 200 unless given.
http::server::Response json_answer(std::string body, unsigned status = 200);

}  // namespace messenger_relay_server
