// The Asio side of a Listener, shared by the listener and the server that adopts it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "http/server/listener.h"

namespace http::server {

struct Listener::Impl {
  boost::asio::io_context context{1};
  boost::asio::ip::tcp::acceptor acceptor{context};
  std::string local_address;
  uint16_t port = 0;
};

}  // namespace http::server
