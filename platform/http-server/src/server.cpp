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
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/processors.h"
#include "http/server/faults.h"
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

// A connection as the lists of evictable connections see it: waiting for a request head, or
// holding a parked answer (Responder::park).
struct Waiting {
  virtual ~Waiting() = default;
  // Closes the connection on its own thread if it still waits in `round` (for the head of that
  // round, or with that round's answer parked); false when the connection is already going
  // away. Called with the lists' lock held.
  virtual bool evict(uint64_t round) = 0;
  std::string address;                 // the peer's, set before the connection is counted
  std::list<Waiting*>::iterator slot;  // guarded by ServerCore::mutex
  bool listed = false;                 // likewise
  bool parked = false;                 // likewise: listed among the parked, not the heads
  uint64_t round = 0;                  // likewise
};

}  // namespace detail

// What the server and every connection share; connections may outlive the server object.
struct detail::ServerCore {
  std::shared_ptr<const Router> router;
  ServerOptions options;

  // Connections counted in all and per peer address, and the evictable ones, oldest first: at
  // a cap the oldest connection waiting for a request head is closed to make room, else the
  // oldest parked answer, so that idle, half-open and abandoned clients cannot lock others out.
  std::mutex mutex;
  size_t connections = 0;  // guarded by mutex
  uint64_t buffered = 0;   // likewise: body bytes held by all connections
  struct AddressUse {
    size_t connections = 0;
    uint64_t buffered = 0;
  };
  std::unordered_map<std::string, AddressUse> per_address;  // likewise
  std::list<detail::Waiting*> waiting;                      // likewise
  std::list<detail::Waiting*> parked;                       // likewise
  size_t parked_reserved = 0;                               // likewise: parked and about to be

  // Counts a new connection from `address`, making room at a cap; false when no room can be
  // made (everyone there is inside a request).
  bool admit(const std::string& address) {
    std::lock_guard lock(mutex);
    AddressUse& mine = per_address[address];
    bool room = true;
    if (mine.connections >= options.max_connections_per_address) {
      room = evict_oldest(&address);
    } else if (connections >= options.max_connections) {
      room = evict_oldest(nullptr);
    }
    if (!room) {
      forget_if_unused(address);
      return false;
    }
    ++mine.connections;
    ++connections;
    return true;
  }
  void release_connection(const std::string& address) {
    std::lock_guard lock(mutex);
    --connections;
    auto found = per_address.find(address);
    if (found == per_address.end()) return;
    --found->second.connections;
    forget_if_unused(address);
  }

  // Books `bytes` more of request bodies held for a connection of `address`; false when they
  // would pass the budget or the address's share of it.
  bool book(const std::string& address, uint64_t bytes) {
    std::lock_guard lock(mutex);
    AddressUse& mine = per_address[address];
    uint64_t share =
        options.buffered_body_budget / std::max<uint64_t>(options.buffered_body_shares, 1);
    if (bytes > options.buffered_body_budget - std::min(buffered, options.buffered_body_budget) ||
        bytes > share - std::min(mine.buffered, share)) {
      forget_if_unused(address);
      return false;
    }
    buffered += bytes;
    mine.buffered += bytes;
    return true;
  }
  void release(const std::string& address, uint64_t bytes) {
    if (bytes == 0) return;
    std::lock_guard lock(mutex);
    buffered -= bytes;
    auto found = per_address.find(address);
    if (found == per_address.end()) return;
    found->second.buffered -= bytes;
    forget_if_unused(address);
  }

  // A place among the parked answers; false at max_parked.
  bool reserve_park() {
    std::lock_guard lock(mutex);
    if (parked_reserved >= options.max_parked) return false;
    ++parked_reserved;
    return true;
  }
  void release_park() {
    std::lock_guard lock(mutex);
    --parked_reserved;
  }

  void enter(detail::Waiting* session, uint64_t round, bool is_parked) {
    std::lock_guard lock(mutex);
    auto& list = is_parked ? parked : waiting;
    session->round = round;
    session->parked = is_parked;
    session->slot = list.insert(list.end(), session);
    session->listed = true;
  }
  void leave(detail::Waiting* session) {
    std::lock_guard lock(mutex);
    if (!session->listed) return;
    (session->parked ? parked : waiting).erase(session->slot);
    session->listed = false;
  }

 private:
  // With the lock held.
  void forget_if_unused(const std::string& address) {
    auto found = per_address.find(address);
    if (found != per_address.end() && found->second.connections == 0 &&
        found->second.buffered == 0) {
      per_address.erase(found);
    }
  }

  // Asks the oldest waiting connection (of `address` only, when given), else the oldest parked
  // one, to close; false when there is none. With the lock held.
  bool evict_oldest(const std::string* address) {
    for (auto* list : {&waiting, &parked}) {
      for (auto at = list->begin(); at != list->end();) {
        detail::Waiting* session = *at;
        if (address && session->address != *address) {
          ++at;
          continue;
        }
        at = list->erase(at);
        session->listed = false;
        // A session being destroyed is still listed until it takes the lock; it frees no slot.
        if (session->evict(session->round)) return true;
      }
    }
    return false;
  }
};

struct detail::IoWorker {
  std::shared_ptr<asio::io_context> context = std::make_shared<asio::io_context>(1);
  asio::executor_work_guard<asio::io_context::executor_type> guard =
      asio::make_work_guard(*context);
  std::jthread thread;
};

namespace {

constexpr size_t kReadBufferReserve = 16 * 1024;
// Bytes of a request body taken from the connection at a time.
constexpr size_t kBodyReadBytes = 64 * 1024;
constexpr uint64_t kDrainLimit = 256 * 1024;
constexpr std::chrono::seconds kDrainTimeout{1};
// Bytes taken at a time from a connection watched while its answer is parked.
constexpr size_t kWatchBytes = 4096;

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
    core_->leave(this);
    core_->release(address, booked_);
    if (parked_) core_->release_park();
    release_slot();
  }

  void start() {
    guarded([&] {
      if constexpr (std::is_same_v<Stream, TlsStream>) {
        set_deadline(stream_, options().header_timeout);
        stream_.async_handshake(asio::ssl::stream_base::server,
                                [self = this->shared_from_this()](error_code ec) {
                                  self->guarded([&] {
                                    if (ec) return self->close();
                                    self->read_header();
                                  });
                                });
      } else {
        read_header();
      }
    });
  }

  bool evict(uint64_t round) override {
    auto self = this->weak_from_this().lock();
    if (!self) return false;
    asio::post(stream_.get_executor(), [self, round] {
      self->guarded([&] {
        if ((self->waiting_head_ || self->parked_) && self->round_ == round) self->close();
      });
    });
    return true;
  }

  // Runs one step of the connection. An exception (from Beast, Asio, OpenSSL or a handler)
  // ends this connection alone: answered 500 when no answer has begun, else closed.
  template <class F>
  void guarded(F&& step) noexcept {
    try {
      step();
    } catch (...) {
      fault();
    }
  }

  // Called on the connection's thread when the handler parks its answer.
  void park(std::function<void()> gone) {
    if (closed_ || !awaiting_answer_) {
      core_->release_park();
      if (closed_ && gone) gone();
      return;
    }
    parked_ = true;
    gone_ = std::move(gone);
    core_->enter(this, round_, true);
    watch();
  }

  // Called on the connection's thread with the handler's answer; dropped when the request was
  // already answered (a fault answered it 500) or the connection is gone.
  void write(Response response) {
    if (!awaiting_answer_ || closed_) return;
    awaiting_answer_ = false;
    unpark(false);
    send_answer(std::move(response));
  }

 private:
  void send_answer(Response response) {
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
    answer_started_ = true;
    send(std::move(message), close);
  }

  void fault() noexcept {
    count_connection_fault();
    try {
      if (!closed_ && !answer_started_) {
        awaiting_answer_ = false;
        unpark(true);  // a parked handler learns that its answer is no longer wanted
        keep_alive_ = false;
        return send_answer(Response::empty(500));
      }
    } catch (...) {
    }
    close();
  }

  // Delivers an answer from any thread onto the connection's own.
  class Reply : public Responder::Target {
   public:
    Reply(std::shared_ptr<Session> session, std::shared_ptr<asio::io_context> context)
        : session_(std::move(session)), context_(std::move(context)) {}
    bool park(std::function<void()> gone) override {
      if (!session_ || context_->stopped() || !session_->core_->reserve_park()) return false;
      asio::post(session_->stream_.get_executor(),
                 [session = session_, gone = std::move(gone)]() mutable {
                   session->guarded([&] { session->park(std::move(gone)); });
                 });
      return true;
    }
    void deliver(Response response) override {
      auto session = std::move(session_);
      // A stopped server runs no more handlers; the connection is dropped with the answer.
      if (!session || context_->stopped()) return;
      asio::post(session->stream_.get_executor(),
                 [session, response = std::move(response)]() mutable {
                   session->guarded([&] { session->write(std::move(response)); });
                 });
    }

   private:
    std::shared_ptr<Session> session_;
    std::shared_ptr<asio::io_context> context_;
  };

  const ServerOptions& options() const { return core_->options; }

  void read_header() {
    answer_started_ = false;
    parser_.emplace();
    limit_parser(*parser_, options());
    set_deadline(stream_, first_ ? options().header_timeout
                                 : options().idle_timeout + options().header_timeout);
    waiting_head_ = true;
    // The first head has been waited for, and listed, since the connection's admission.
    if (!first_) core_->enter(this, ++round_, false);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](error_code ec, size_t) {
                               self->guarded([&] { self->on_header(ec); });
                             });
  }

  void on_header(error_code ec) {
    waiting_head_ = false;
    core_->leave(this);
    if (ec) return on_read_error(ec);
    const auto& header = parser_->get();
    version_ = header.version();
    keep_alive_ = header.keep_alive();
    head_ = header.method() == bhttp::verb::head;
    if (!parser_->is_done() && beast::iequals(header[bhttp::field::expect], "100-continue")) {
      auto go_on =
          std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, version_);
      set_deadline(stream_, options().write_timeout);
      bhttp::async_write(stream_, *go_on,
                         [self = this->shared_from_this(), go_on](error_code ec, size_t) {
                           self->guarded([&] {
                             if (ec) return self->close();
                             self->read_body();
                           });
                         });
      return;
    }
    read_body();
  }

  // The body is parsed here rather than by Beast's read, so that its trailers stay within the
  // head limit (parse_body) and its bytes are booked against the budget as they arrive.
  void read_body() {
    if (parser_->is_done()) return dispatch();
    set_deadline(stream_, options().body_timeout);
    parse_buffered();
  }
  void parse_buffered() {
    auto unread = buffer_.data();
    BodyStep step = parse_body(
        *parser_, std::string_view(static_cast<const char*>(unread.data()), unread.size()),
        options());
    buffer_.consume(step.consumed);
    uint64_t held = parser_->get().body().size();
    if (held > booked_) {
      if (!core_->book(address, held - booked_)) return refuse(busy());
      booked_ = held;
    }
    switch (step.kind) {
      case BodyStep::Kind::Done:
        return dispatch();
      case BodyStep::Kind::Failed:
        return on_read_error(step.ec);
      case BodyStep::Kind::NeedMore:
        break;
    }
    stream_.async_read_some(buffer_.prepare(kBodyReadBytes),
                            [self = this->shared_from_this()](error_code ec, size_t n) {
                              self->guarded([&] {
                                self->buffer_.commit(n);
                                if (ec) return self->on_read_error(ec);
                                self->parse_buffered();
                              });
                            });
  }

  Response busy() const {
    Response answer = Response::with_body(503, "application/json", options().busy_body);
    answer.headers.push_back({"retry-after", std::to_string(options().busy_retry_after.count())});
    return answer;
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
    awaiting_answer_ = true;
    core_->router->dispatch(std::move(request), Responder(std::move(reply)));
  }

  // Reads while the answer is parked, so that a peer that goes away is noticed at once; bytes
  // of a next request that arrive meanwhile stay in the buffer for it.
  void watch() {
    watching_ = true;
    stream_.async_read_some(buffer_.prepare(kWatchBytes),
                            [self = this->shared_from_this()](error_code ec, size_t n) {
                              self->guarded([&] { self->on_watch(ec, n); });
                            });
  }
  void on_watch(error_code ec, size_t n) {
    watching_ = false;
    if (ec) return close();
    buffer_.commit(n);
    if (resume_after_watch_) {
      // The answer went out meanwhile and the next request has begun.
      resume_after_watch_ = false;
      waiting_head_ = false;
      core_->leave(this);
      return read_header();
    }
    if (parked_ && buffer_.size() < options().header_limit) watch();
  }

  // Gives up the parked place; with `gone`, tells the handler that no answer is wanted.
  void unpark(bool gone) {
    if (!parked_) return;
    parked_ = false;
    core_->leave(this);
    core_->release_park();
    auto callback = std::move(gone_);
    if (!gone || !callback) return;
    try {
      callback();
    } catch (...) {
      count_connection_fault();
    }
  }

  void release_slot() {
    if (!slot_held_) return;
    slot_held_ = false;
    core_->release_connection(address);
  }

  // Answers a request that is not handed to the router, and closes the connection after it.
  void refuse(Response response) {
    keep_alive_ = false;
    awaiting_answer_ = false;
    send_answer(std::move(response));
  }

  template <class Message>
  void send(std::shared_ptr<Message> message, bool close_after) {
    set_deadline(stream_, options().write_timeout);
    bhttp::async_write(
        stream_, *message,
        [self = this->shared_from_this(), message, close_after](error_code ec, size_t) {
          self->guarded([&] { self->on_sent(ec, close_after); });
        });
  }
  void on_sent(error_code ec, bool close_after) {
    core_->release(address, booked_);
    booked_ = 0;
    if (ec) return close();
    // A watch still reading must not meet a second read: no lingering then.
    if (close_after) return watching_ ? close() : linger();
    first_ = false;
    if (!watching_) return read_header();
    // The watch's read waits for the next request; until it comes the connection is idle, with
    // the idle deadline and evictable like any.
    resume_after_watch_ = true;
    set_deadline(stream_, options().idle_timeout + options().header_timeout);
    waiting_head_ = true;
    core_->enter(this, ++round_, false);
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
                              self->guarded([&] {
                                self->drained_ += n;
                                if (ec || self->drained_ > kDrainLimit) return self->close();
                                self->drain();
                              });
                            });
  }

  // Frees the connection's slot at once: a parked answer may keep the session itself alive.
  void close() {
    closed_ = true;
    close_stream(stream_);
    unpark(true);
    release_slot();
  }

  Stream stream_;
  std::shared_ptr<detail::ServerCore> core_;
  // Weak: queued completions hold the session, and the session must not hold their context.
  std::weak_ptr<asio::io_context> context_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::array<char, 4096> drain_buffer_{};
  uint64_t drained_ = 0;
  uint64_t booked_ = 0;  // body bytes booked against the budget (ServerCore::book)
  uint64_t round_ = 1;   // request heads read for so far, this one included
  // A request head is awaited: from admission (through a TLS handshake) until it is read.
  bool waiting_head_ = true;
  bool awaiting_answer_ = false;  // dispatched, not yet answered
  bool answer_started_ = false;   // an answer of this round is being written
  bool parked_ = false;           // the awaited answer is parked
  bool watching_ = false;         // a watch read is outstanding
  bool resume_after_watch_ = false;
  bool closed_ = false;
  bool slot_held_ = true;  // counted among the server's connections
  std::function<void()> gone_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  bool first_ = true;
};

// Runs `context` until it stops. An exception that escapes a handler there (each connection's
// steps catch their own) is counted and the loop goes on: it must not end the process.
void run_guarded(asio::io_context& context) {
  while (true) {
    try {
      context.run();
      return;
    } catch (...) {
      count_connection_fault();
    }
  }
}

template <class Stream>
void launch(Stream stream, const std::shared_ptr<detail::ServerCore>& core,
            const std::shared_ptr<asio::io_context>& context, std::string address) {
  auto session = std::make_shared<Session<Stream>>(std::move(stream), core, context);
  session->address = std::move(address);
  // Listed as waiting for its first head from the moment it is counted, not only once its I/O
  // thread starts it: under a flood the accept loop admits faster than busy I/O threads start
  // sessions, and a cap with none of them listed would refuse every newcomer. Only the accept
  // loop admits and evicts, so no eviction comes between the count and the listing.
  core->enter(session.get(), 1, false);
  asio::dispatch(context->get_executor(), [session] { session->start(); });
}

// Counts and starts an accepted connection, or closes it when no room can be made.
// With `tls`, the connection is served over TLS in that context.
void admit(tcp::socket socket, const std::shared_ptr<detail::ServerCore>& core,
           const std::shared_ptr<asio::io_context>& context, asio::ssl::context* tls) {
  error_code unknown;
  auto peer = socket.remote_endpoint(unknown);
  std::string address = unknown ? std::string() : peer.address().to_string();
  if (!core->admit(address)) {
    error_code ignored;
    socket.close(ignored);
    return;
  }
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  beast::tcp_stream stream(std::move(socket));
  if (tls) {
    launch(TlsStream(std::move(stream), *tls), core, context, std::move(address));
  } else {
    launch(std::move(stream), core, context, std::move(address));
  }
}

}  // namespace

Server::Server(Listener listener, std::shared_ptr<const Router> router, ServerOptions options)
    : core_(std::make_shared<detail::ServerCore>()), listener_(std::move(listener.impl_)) {
  core_->router = std::move(router);
  core_->options = std::move(options);
  local_address_ = listener_->local_address;
  unsigned threads = core_->options.io_threads;
  if (threads == 0) threads = std::clamp(base::processors_available(), 1u, 8u);
  for (unsigned i = 0; i < threads; ++i) {
    auto worker = std::make_unique<detail::IoWorker>();
    worker->thread = std::jthread([context = worker->context] { run_guarded(*context); });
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

void Server::run() { run_guarded(listener_->context); }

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
      try {
        admit(std::move(socket), core_, context,
              core_->options.tls ? &core_->options.tls->impl().context : nullptr);
      } catch (...) {
        count_connection_fault();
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
