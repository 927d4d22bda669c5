// The answer with a JSON body that every devnet server route gives. Pure function.
#pragma once

#include <string>

#include "http/server/message.h"

namespace devnet {

inline http::server::Response json_answer(unsigned status, std::string body) {
  return http::server::Response::with_body(status, "application/json", std::move(body));
}

}  // namespace devnet
