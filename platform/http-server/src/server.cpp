#include "http/server/server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <list>
#include <mutex>
#include <optional>

#include "http/server/request_parser.h"
#include "listener_impl.h"
#include "tls_impl.h"

namespace http::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace detail {

// A connection as the list of those waiting for a request head sees it.
struct Waiting {
  virtual ~Waiting() = default;
  // Closes the connection on its own thread if it still waits for the head of `round`;
  // false when the connection is already going away. Called with the list's lock held.
  virtual bool evict(uint64_t round) = 0;
  std::list<Waiting*>::iterator slot;  // guarded by ServerCore::waiting_mutex
  bool listed = false;                 // likewise
  uint64_t round = 0;                  // likewise
};

}  // namespace detail

// What the server and every connection share; connections may outlive the server object.
struct detail::ServerCore {
  std::shared_ptr<const Router> router;
  ServerOptions options;
  std::atomic<size_t> connections{0};
  std::atomic<uint64_t> buffered{0};

  // Connections waiting for a request head, oldest first: at the connection cap the oldest
  // of them is closed to make room, so idle and half-open clients cannot lock others out.
  std::mutex waiting_mutex;
  std::list<detail::Waiting*> waiting;  // guarded by waiting_mutex

  void enter_waiting(detail::Waiting* session, uint64_t round) {
    std::lock_guard lock(waiting_mutex);
    session->round = round;
    session->slot = waiting.insert(waiting.end(), session);
    session->listed = true;
  }
  void leave_waiting(detail::Waiting* session) {
    std::lock_guard lock(waiting_mutex);
    if (!session->listed) return;
    waiting.erase(session->slot);
    session->listed = false;
  }
  // Asks the oldest waiting connection to close; false when none waits.
  bool evict_oldest() {
    std::lock_guard lock(waiting_mutex);
    while (!waiting.empty()) {
      detail::Waiting* session = waiting.front();
      waiting.pop_front();
      session->listed = false;
      // A session being destroyed is still listed until it takes the lock; it frees no slot.
      if (session->evict(session->round)) return true;
    }
    return false;
  }

  bool reserve(uint64_t bytes) {
    uint64_t current = buffered.load();
    do {
      if (bytes > options.buffered_body_budget - std::min(current, options.buffered_body_budget)) {
        return false;
      }
    } while (!buffered.compare_exchange_weak(current, current + bytes));
    return true;
  }
  void release(uint64_t bytes) { buffered.fetch_sub(bytes); }
};

struct detail::IoWorker {
  std::shared_ptr<asio::io_context> context = std::make_shared<asio::io_context>(1);
  asio::executor_work_guard<asio::io_context::executor_type> guard =
      asio::make_work_guard(*context);
  std::jthread thread;
};

namespace {

constexpr size_t kReadBufferReserve = 16 * 1024;
constexpr uint64_t kDrainLimit = 256 * 1024;
constexpr std::chrono::seconds kDrainTimeout{1};

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The stream operations a connection needs, for plain and TLS streams.
void set_deadline(beast::tcp_stream& stream, std::chrono::milliseconds timeout) {
  stream.expires_after(timeout);
}
void clear_deadline(beast::tcp_stream& stream) { stream.expires_never(); }
void shutdown_send(beast::tcp_stream& stream) {
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}
void close_stream(beast::tcp_stream& stream) {
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}
void set_deadline(TlsStream& stream, std::chrono::milliseconds timeout) {
  set_deadline(beast::get_lowest_layer(stream), timeout);
}
void clear_deadline(TlsStream& stream) { clear_deadline(beast::get_lowest_layer(stream)); }
// The TCP half-close without a TLS close_notify: the answer already told the client to close.
void shutdown_send(TlsStream& stream) { shutdown_send(beast::get_lowest_layer(stream)); }
void close_stream(TlsStream& stream) { close_stream(beast::get_lowest_layer(stream)); }

// One connection: read a request, hand it to the router, write the answer, repeat while the
// client keeps the connection alive. Every step runs on the connection's io_context thread.
template <class Stream>
class Session : public detail::Waiting, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Stream stream, std::shared_ptr<detail::ServerCore> core,
          std::weak_ptr<asio::io_context> context)
      : stream_(std::move(stream)), core_(std::move(core)), context_(std::move(context)) {
    buffer_.reserve(kReadBufferReserve);
  }
  ~Session() {
    core_->leave_waiting(this);
    core_->release(reserved_);
    core_->connections.fetch_sub(1);
  }

  void start() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      set_deadline(stream_, options().header_timeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](error_code ec) {
                                if (ec) return self->close();
                                self->read_header();
                              });
    } else {
      read_header();
    }
  }

  bool evict(uint64_t round) override {
    auto self = this->weak_from_this().lock();
    if (!self) return false;
    asio::post(stream_.get_executor(), [self, round] {
      if (self->waiting_head_ && self->round_ == round) self->close();
    });
    return true;
  }

  // Called on the connection's thread with the handler's answer.
  void write(Response response) {
    auto message = std::make_shared<bhttp::response<bhttp::string_body>>();
    message->result(response.status);
    message->version(version_);
    for (auto& field : response.headers) message->insert(field.name, field.value);
    bool close = !keep_alive_;
    message->keep_alive(!close);
    if (head_) {
      message->content_length(response.body.size());
    } else {
      message->body() = std::move(response.body);
      message->prepare_payload();
    }
    send(std::move(message), close);
  }

 private:
  // Delivers an answer from any thread onto the connection's own.
  class Reply : public Responder::Target {
   public:
    Reply(std::shared_ptr<Session> session, std::shared_ptr<asio::io_context> context)
        : session_(std::move(session)), context_(std::move(context)) {}
    void deliver(Response response) override {
      auto session = std::move(session_);
      // A stopped server runs no more handlers; the connection is dropped with the answer.
      if (!session || context_->stopped()) return;
      asio::post(session->stream_.get_executor(),
                 [session, response = std::move(response)]() mutable {
                   session->write(std::move(response));
                 });
    }

   private:
    std::shared_ptr<Session> session_;
    std::shared_ptr<asio::io_context> context_;
  };

  const ServerOptions& options() const { return core_->options; }

  void read_header() {
    parser_.emplace();
    limit_parser(*parser_, options());
    set_deadline(stream_, first_ ? options().header_timeout
                                 : options().idle_timeout + options().header_timeout);
    waiting_head_ = true;
    core_->enter_waiting(this, ++round_);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](error_code ec, size_t) { self->on_header(ec); });
  }

  void on_header(error_code ec) {
    waiting_head_ = false;
    core_->leave_waiting(this);
    if (ec) return on_read_error(ec);
    const auto& header = parser_->get();
    version_ = header.version();
    keep_alive_ = header.keep_alive();
    head_ = header.method() == bhttp::verb::head;
    uint64_t need = parser_->content_length() ? *parser_->content_length()
                    : parser_->chunked()      ? options().body_limit
                                              : 0;
    if (!core_->reserve(need)) return refuse(Response::empty(503));
    reserved_ = need;
    if (!parser_->is_done() && beast::iequals(header[bhttp::field::expect], "100-continue")) {
      auto go_on =
          std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, version_);
      set_deadline(stream_, options().write_timeout);
      bhttp::async_write(stream_, *go_on,
                         [self = this->shared_from_this(), go_on](error_code ec, size_t) {
                           if (ec) return self->close();
                           self->read_body();
                         });
      return;
    }
    read_body();
  }

  void read_body() {
    if (parser_->is_done()) return dispatch();
    set_deadline(stream_, options().body_timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = this->shared_from_this()](error_code ec, size_t) {
                        if (ec) return self->on_read_error(ec);
                        self->dispatch();
                      });
  }

  void on_read_error(error_code ec) {
    if (auto refusal = refusal_for(ec, options())) return refuse(std::move(*refusal));
    close();  // end of stream, time-out or a broken connection
  }

  void dispatch() {
    clear_deadline(stream_);
    Request request = to_request(parser_->release());
    parser_.reset();
    auto context = context_.lock();
    if (!context) return close();
    auto reply = std::make_shared<Reply>(this->shared_from_this(), std::move(context));
    core_->router->dispatch(std::move(request), Responder(std::move(reply)));
  }

  void refuse(Response response) {
    keep_alive_ = false;
    write(std::move(response));
  }

  template <class Message>
  void send(std::shared_ptr<Message> message, bool close_after) {
    set_deadline(stream_, options().write_timeout);
    bhttp::async_write(
        stream_, *message,
        [self = this->shared_from_this(), message, close_after](error_code ec, size_t) {
          self->core_->release(self->reserved_);
          self->reserved_ = 0;
          if (ec) return self->close();
          if (close_after) return self->linger();
          self->first_ = false;
          self->read_header();
        });
  }

  // Half-closes and reads what the client still sends for a moment, so that an answer sent
  // before the request was read whole reaches it before the connection is reset.
  void linger() {
    shutdown_send(stream_);
    set_deadline(stream_, kDrainTimeout);
    drain();
  }
  void drain() {
    stream_.async_read_some(asio::buffer(drain_buffer_),
                            [self = this->shared_from_this()](error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainLimit) return self->close();
                              self->drain();
                            });
  }

  void close() { close_stream(stream_); }

  Stream stream_;
  std::shared_ptr<detail::ServerCore> core_;
  // Weak: queued completions hold the session, and the session must not hold their context.
  std::weak_ptr<asio::io_context> context_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::array<char, 4096> drain_buffer_{};
  uint64_t drained_ = 0;
  uint64_t reserved_ = 0;
  uint64_t round_ = 0;         // request heads read for so far, this one included
  bool waiting_head_ = false;  // a request head is being read
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  bool first_ = true;
};

template <class Stream>
void launch(Stream stream, const std::shared_ptr<detail::ServerCore>& core,
            const std::shared_ptr<asio::io_context>& context) {
  auto session = std::make_shared<Session<Stream>>(std::move(stream), core, context);
  asio::dispatch(context->get_executor(), [session] { session->start(); });
}

}  // namespace

Server::Server(Listener listener, std::shared_ptr<const Router> router, ServerOptions options)
    : core_(std::make_shared<detail::ServerCore>()), listener_(std::move(listener.impl_)) {
  core_->router = std::move(router);
  core_->options = std::move(options);
  local_address_ = listener_->local_address;
  unsigned threads = core_->options.io_threads;
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned i = 0; i < threads; ++i) {
    auto worker = std::make_unique<detail::IoWorker>();
    worker->thread = std::jthread([context = worker->context] { context->run(); });
    workers_.push_back(std::move(worker));
  }
  accept_next();
}

Server::~Server() {
  stop();
  if (accept_thread_.joinable()) accept_thread_.join();
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void Server::run() { listener_->context.run(); }

void Server::start() {
  accept_thread_ = std::jthread([this] { run(); });
}

void Server::stop() {
  asio::post(listener_->context, [this] {
    error_code ignored;
    listener_->acceptor.close(ignored);
  });
  listener_->context.stop();
  for (auto& worker : workers_) {
    worker->guard.reset();
    worker->context->stop();
  }
}

void Server::accept_next() {
  detail::IoWorker& worker = *workers_[next_worker_++ % workers_.size()];
  auto context = worker.context;
  listener_->acceptor.async_accept(*context, [this, context](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !listener_->acceptor.is_open()) return;
    if (!ec) {
      if (core_->connections.fetch_add(1) >= core_->options.max_connections &&
          !core_->evict_oldest()) {
        core_->connections.fetch_sub(1);
        error_code ignored;
        socket.close(ignored);
      } else {
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        beast::tcp_stream stream(std::move(socket));
        if (core_->options.tls) {
          launch(TlsStream(std::move(stream), core_->options.tls->impl().context), core_, context);
        } else {
          launch(std::move(stream), core_, context);
        }
      }
      accept_next();
      return;
    }
    // Out of descriptors or a similar fault: wait a moment rather than spin.
    auto pause =
        std::make_shared<asio::steady_timer>(listener_->context, std::chrono::milliseconds(100));
    pause->async_wait([this, pause](error_code) { accept_next(); });
  });
}

}  // namespace http::server
