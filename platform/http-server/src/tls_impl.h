// The Asio side of a TlsContext, shared by the context and the server's TLS sessions.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <string>

#include "http/server/tls.h"

namespace http::server {

struct TlsContext::Impl {
  boost::asio::ssl::context context{boost::asio::ssl::context::tls_server};
  std::string alpn_wire;  // the offered protocols, each behind its length byte
};

}  // namespace http::server
