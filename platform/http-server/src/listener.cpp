/*
 * Opens the listening socket behind a Listener. bind splits the text, resolves the host, then
 * tries each address in turn until one gets through open, bind and listen, and records the local
 * address and port beside the acceptor. All of it lives in an Impl on the heap, so moving a
 * Listener moves only a pointer; a moved-from one has no Impl and its accessors must not be
 * called.
 */
#include "http/server/listener.h"

#include <boost/asio/ip/tcp.hpp>

#include "http/server/address.h"
#include "listener_impl.h"

namespace http::server {

namespace {

using tcp = boost::asio::ip::tcp;

std::string endpoint_text(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  SocketAddress socket{address.to_string(), endpoint.port(), address.is_v6()};
  return socket.to_string();
}

}  // namespace

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

const std::string& Listener::local_address() const { return impl_->local_address; }
uint16_t Listener::port() const { return impl_->port; }

base::Result<Listener, BindError> Listener::bind(std::string_view host_port) {
  auto split = split_host_port(host_port);
  if (!split || split->host.empty()) {
    return base::fail(BindError{BindError::Kind::Bind, "invalid socket address"});
  }
  // The acceptor refers to this context, whose address must stay the same when the Listener moves.
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  tcp::resolver resolver(impl->context);
  auto results = resolver.resolve(split->host, std::to_string(split->port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return base::fail(BindError{BindError::Kind::Bind, ec.message()});
  // Kept only when the result list is empty; otherwise the error of the last failed address
  // replaces it.
  std::string last_error = "could not resolve to any addresses";
  for (const auto& entry : results) {
    auto endpoint = entry.endpoint();
    tcp::acceptor acceptor(impl->context);
    acceptor.open(endpoint.protocol(), ec);
    // Has to be set before bind to have effect. Each step runs only if the one before it
    // succeeded, so `ec` holds the first failure.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(tcp::socket::max_listen_connections, ec);
    if (ec) {
      last_error = ec.message();
      continue;
    }
    // Asked of the socket because port 0 in the text becomes a real port only at bind. A failure
    // here ends the search rather than trying the next address.
    auto local = acceptor.local_endpoint(ec);
    if (ec) return base::fail(BindError{BindError::Kind::LocalAddress, ec.message()});
    impl->acceptor = std::move(acceptor);
    impl->local_address = endpoint_text(local);
    impl->port = local.port();
    return Listener(std::move(impl));
  }
  return base::fail(BindError{BindError::Kind::Bind, last_error});
}

}  // namespace http::server
