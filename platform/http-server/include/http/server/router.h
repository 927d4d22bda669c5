// Router: exact-match routing of a method and path to a handler, "{param}" segments included,
// with the server's own 404 and 405 answers and one middleware in front. Built once before
// serving; dispatch is const and may run on every I/O thread at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/server/message.h"

namespace http::server {

// The one way a handler answers. Move-only; may be used from any thread, exactly once. A
// responder dropped without an answer answers 500 with an empty body.
class Responder {
 public:
  class Target {
   public:
    virtual ~Target() = default;
    virtual void deliver(Response response) = 0;
    // As Responder::park; a target with no connection behind it parks and never calls back.
    virtual bool park(std::function<void()> gone) {
      (void)gone;
      return true;
    }
  };

  explicit Responder(std::shared_ptr<Target> target) : target_(std::move(target)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void send(Response response) &&;

  // Marks the answer as one that may wait long (a long poll). Until it is sent the connection
  // is watched: when its peer closes it, or the server closes it to make room at its caps,
  // `gone` is called once on an I/O thread and the answer, when it comes, is dropped. False,
  // with nothing changed, when the server already holds as many parked answers as it takes
  // (ServerOptions::max_parked): the caller should then answer at once. At most once, before
  // the answer.
  bool park(std::function<void()> gone) const;

 private:
  std::shared_ptr<Target> target_;
};

// A handler may answer at once or hand the responder to another executor and answer later.
using Handler = std::function<void(Request, Responder)>;
// Runs before routing on the I/O thread and must not block; an answer ends the request there.
using Middleware = std::function<std::optional<Response>(const Request&)>;

// A handler that answers on the I/O thread; for work that never blocks.
Handler immediate(std::function<Response(const Request&)> answer);

class Router {
 public:
  // Registers `handler` for `method` on `pattern`, e.g. "/v1/blob/{blob_id}". A GET route
  // also answers HEAD. The same method twice on one pattern stops the program.
  Router& route(std::string_view method, std::string_view pattern, Handler handler);
  Router& set_middleware(Middleware middleware);

  // The middleware, then the route: 404 (empty) for an unknown path, 405 (empty, with Allow)
  // for a method the path does not take, otherwise the handler.
  void dispatch(Request request, Responder responder) const;

  // The methods registered on the path that `path` matches, as an Allow header lists them.
  std::optional<std::string> allow_for(std::string_view path) const;

 private:
  struct Method {
    std::string name;
    Handler handler;
  };
  struct Route {
    std::vector<std::string> segments;  // "{name}" marks a parameter
    std::vector<Method> methods;
  };

  const Route* match(std::string_view path,
                     std::vector<std::pair<std::string, std::string>>* params) const;
  static std::string allow_header(const Route& route);

  std::vector<Route> routes_;
  Middleware middleware_;
};

}  // namespace http::server
