/*
 * Picks the handler for a request and makes sure its Responder is answered. dispatch asks the
 * middleware, then match, which chooses a route by path alone and fills in the parameters, and
 * only then looks for the method among that route's handlers. Routes must all be added before
 * serving: dispatch reads them without a lock, and match returns a pointer into a vector that
 * route may reallocate.
 */
#include "http/server/router.h"

#include <algorithm>

#include "base/result.h"

namespace http::server {

namespace {

bool is_param(std::string_view segment) {
  // "{}" has no name inside and is therefore a literal segment.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// "/a/b" → {"a", "b"}; "/" → {""}; a path without a leading "/" gives nothing.
std::optional<std::vector<std::string_view>> split_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> segments;
  size_t start = 1;
  while (true) {
    // A trailing slash yields a last empty segment: "/a/" becomes {"a", ""} and is a different
    // path from "/a".
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(path.substr(start));
      return segments;
    }
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so "%4" at the end is copied unchanged. "%2F" gives 2
    // * 16 + 15 = 47, which is "/".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_digit(text[i + 1]);
      int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += char(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The request held until now would lose its only means of an answer, so it gets its 500 before
    // the target is replaced.
    if (target_) target_->deliver(Response::empty(500));
    target_ = std::move(other.target_);
  }
  return *this;
}

Responder::~Responder() {
  // A moved-from or already used responder has no target, so nothing is delivered twice.
  if (target_) target_->deliver(Response::empty(500));
}

bool Responder::park(std::function<void()> gone) const {
  // The target stays in place, as the answer is still to come. A responder already spent returns
  // false.
  return target_ && target_->park(std::move(gone));
}

void Responder::send(Response response) && {
  // Emptied before delivery, so that the destructor finds no target and adds no 500.
  auto target = std::move(target_);
  if (target) target->deliver(std::move(response));
}

Handler immediate(std::function<Response(const Request&)> answer) {
  return [answer = std::move(answer)](Request request, Responder responder) {
    // If `answer` throws, send is never reached and the responder's destructor answers 500 while
    // the exception passes on to the caller.
    std::move(responder).send(answer(request));
  };
}

Router& Router::route(std::string_view method, std::string_view pattern, Handler handler) {
  auto split = split_path(pattern);
  if (!split) base::fatal("http::server::Router: a route pattern must start with /");
  std::vector<std::string> segments(split->begin(), split->end());
  // Patterns are compared as text, parameter names included: "/a/{x}" and "/a/{y}" become two
  // routes, and match prefers the one registered first.
  auto existing = std::find_if(routes_.begin(), routes_.end(),
                               [&](const Route& r) { return r.segments == segments; });
  if (existing == routes_.end()) {
    routes_.push_back({std::move(segments), {}});
    // Taken anew because push_back may have moved the vector's storage.
    existing = routes_.end() - 1;
  }
  for (const auto& m : existing->methods) {
    if (m.name == method) base::fatal("http::server::Router: a method registered twice on a path");
  }
  existing->methods.push_back({std::string(method), std::move(handler)});
  return *this;
}

Router& Router::set_middleware(Middleware middleware) {
  middleware_ = std::move(middleware);
  return *this;
}

const Router::Route* Router::match(std::string_view path,
                                   std::vector<std::pair<std::string, std::string>>* params) const {
  auto split = split_path(path);
  if (!split) return nullptr;
  const Route* best = nullptr;
  for (const auto& route : routes_) {
    if (route.segments.size() != split->size()) continue;
    bool matches = true;
    for (size_t i = 0; i < split->size() && matches; ++i) {
      const auto& want = route.segments[i];
      // A parameter takes any segment but an empty one. A literal is compared with the path as
      // sent, before percent-decoding.
      matches = is_param(want) ? !(*split)[i].empty() : want == (*split)[i];
    }
    if (!matches) continue;
    if (best) {
      // At the first segment where the two differ in kind, a literal beats a parameter.
      for (size_t i = 0; i < split->size(); ++i) {
        // For "/a/b", the patterns "/a/{x}" and "/{y}/b" both match; they differ first at segment
        // 0, where "/a/{x}" has the literal and wins, whatever follows. If they never differ in
        // kind, the earlier route stays.
        bool best_param = is_param(best->segments[i]);
        bool this_param = is_param(route.segments[i]);
        if (best_param == this_param) continue;
        if (best_param) best = &route;
        break;
      }
    } else {
      best = &route;
    }
  }
  if (best && params) {
    params->clear();
    for (size_t i = 0; i < split->size(); ++i) {
      const auto& want = best->segments[i];
      if (is_param(want)) {
        // Decoded only after the split, so an escaped slash stays inside its parameter: "a%2Fb"
        // arrives as "a/b".
        params->emplace_back(want.substr(1, want.size() - 2), percent_decode((*split)[i]));
      }
    }
  }
  return best;
}

std::string Router::allow_header(const Route& route) {
  std::string allow;
  for (const auto& m : route.methods) {
    if (!allow.empty()) allow += ',';
    allow += m.name;
    // Reflects that dispatch lets a GET handler serve HEAD: GET and POST give "GET,HEAD,POST".
    if (m.name == "GET") allow += ",HEAD";
  }
  return allow;
}

std::optional<std::string> Router::allow_for(std::string_view path) const {
  const Route* route = match(path, nullptr);
  if (!route) return std::nullopt;
  return allow_header(*route);
}

void Router::dispatch(Request request, Responder responder) const {
  if (middleware_) {
    // The middleware sees the request before any path parameters are filled in.
    if (auto answer = middleware_(request)) {
      std::move(responder).send(std::move(*answer));
      return;
    }
  }
  const Route* route = match(request.path, &request.params);
  if (!route) {
    std::move(responder).send(Response::empty(404));
    return;
  }
  bool head = request.method == "HEAD";
  for (const auto& m : route->methods) {
    // The handler serving a HEAD through its GET entry still sees "HEAD" as the request's method.
    if (m.name == request.method || (head && m.name == "GET")) {
      m.handler(std::move(request), std::move(responder));
      return;
    }
  }
  // Reached when the path is known but no entry takes the method.
  Response refusal = Response::empty(405);
  refusal.headers.push_back({"allow", allow_header(*route)});
  std::move(responder).send(std::move(refusal));
}

}  // namespace http::server
