/*
 * Drives a Router without sockets: dispatch() builds a Request by hand, hands the router a
 * Responder whose target is a Capture, and returns what was delivered there. The handlers made by
 * named() answer with their own name and the path parameters, so a body tells which route matched
 * and what it extracted. The remaining tests call the request's header lookup and the JSON content
 * type check directly.
 */
#include "http/server/router.h"

#include <gtest/gtest.h>

#include <memory>

namespace http::server {
namespace {

// Records the one answer a dispatch gives.
struct Capture : Responder::Target {
  // Empty until deliver() runs, which keeps "no answer" apart from an answer of whatever status.
  std::optional<Response> answer;
  void deliver(Response response) override { answer = std::move(response); }
};

// Works only for handlers that answer before router.dispatch returns, since nothing here waits.
Response dispatch(const Router& router, std::string method, std::string path) {
  auto capture = std::make_shared<Capture>();
  Request request;
  request.method = std::move(method);
  // The path is set as given, with its percent escapes, so decoding is left to the router.
  request.path = path;
  request.target = path;
  router.dispatch(std::move(request), Responder(capture));
  EXPECT_TRUE(capture->answer.has_value());
  // Status 0 stands in for a missing answer, so the caller's status check fails too instead of an
  // empty optional being read.
  return capture->answer.value_or(Response::empty(0));
}

Handler named(std::string name) {
  // The name is captured by value because the handler outlives this call.
  return immediate([name](const Request& request) {
    std::string body = name;
    for (const auto& [key, value] : request.params) body += " " + key + "=" + value;
    return Response::text(200, body);
  });
}

// The patterns overlap on purpose: /v1/blob/x fits both /v1/blob/{blob_id} and /v1/{a}/{b}, and
// must reach the one with more literal segments.
Router sample() {
  Router router;
  router.route("GET", "/health", named("health"))
      .route("POST", "/v1/blob/upload", named("upload"))
      .route("GET", "/v1/blob/{blob_id}", named("blob"))
      .route("POST", "/v1/admin/invite", named("add"))
      .route("DELETE", "/v1/admin/invite", named("remove"))
      .route("GET", "/v1/admin/invite", named("list"))
      .route("GET", "/v1/{a}/{b}", named("pair"));
  return router;
}

TEST(HttpServerRouter, RoutesByExactPathAndMethod) {
  Router router = sample();
  struct Case {
    const char* method;
    const char* path;
    unsigned status;
    const char* body;
    const char* allow;  // nullptr: no Allow header
  };
  // An escaped slash does not split a segment: ab%2Fcd is matched whole and then decoded to ab/cd,
  // while the stray % in 100% stays as it is. An empty segment fills no parameter, hence 404 for
  // /v1/blob/. Allow lists methods in the order they were registered, with HEAD following GET.
  // HEAD keeps the body at this level.
  const Case cases[] = {
      {"GET", "/health", 200, "health", nullptr},
      {"HEAD", "/health", 200, "health", nullptr},
      {"POST", "/health", 405, "", "GET,HEAD"},
      {"GET", "/health/", 404, "", nullptr},
      {"GET", "/Health", 404, "", nullptr},
      {"GET", "//health", 404, "", nullptr},
      {"GET", "", 404, "", nullptr},
      {"GET", "/v1/blob/ab%2Fcd", 200, "blob blob_id=ab/cd", nullptr},
      {"GET", "/v1/blob/100%", 200, "blob blob_id=100%", nullptr},
      // A literal segment wins over a parameter, so this path only takes POST.
      {"GET", "/v1/blob/upload", 405, "", "POST"},
      {"POST", "/v1/blob/upload", 200, "upload", nullptr},
      {"GET", "/v1/blob/", 404, "", nullptr},
      {"PUT", "/v1/admin/invite", 405, "", "POST,DELETE,GET,HEAD"},
      {"DELETE", "/v1/admin/invite", 200, "remove", nullptr},
      {"GET", "/v1/x/y", 200, "pair a=x b=y", nullptr},
  };
  for (const auto& c : cases) {
    Response answer = dispatch(router, c.method, c.path);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.path;
    std::optional<std::string> allow;
    for (const auto& field : answer.headers) {
      if (field.name == "allow") allow = field.value;
    }
    if (c.allow) {
      // An empty optional equals no text, so a missing header fails here as well.
      EXPECT_EQ(allow, c.allow) << c.path;
    } else {
      EXPECT_FALSE(allow) << c.path;
    }
  }
}

TEST(HttpServerRouter, MiddlewareAnswersBeforeRouting) {
  Router router = sample();
  router.set_middleware([](const Request& request) -> std::optional<Response> {
    if (request.path == "/health") return std::nullopt;
    return Response::text(503, "closed");
  });
  EXPECT_EQ(dispatch(router, "GET", "/health").status, 200u);
  EXPECT_EQ(dispatch(router, "GET", "/v1/blob/x").status, 503u);
  // 503 instead of 404 shows that the middleware ran before the path was looked up.
  EXPECT_EQ(dispatch(router, "GET", "/nowhere").status, 503u);
}

TEST(HttpServerRouter, DroppedResponderAnswers500) {
  Router router;
  // The handler returns without sending, so its Responder is destroyed unused; the 500 must have
  // been delivered by the time dispatch returns.
  router.route("GET", "/lost", [](Request, Responder) {});
  EXPECT_EQ(dispatch(router, "GET", "/lost").status, 500u);
}

TEST(HttpServerRouter, JsonContentTypes) {
  struct Case {
    const char* value;  // nullptr: no header
    bool json;
  };
  // Case and parameters after the semicolon do not count, and a +json suffix is enough if
  // something stands before the plus.
  const Case cases[] = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"application/problem+json", true},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/+json", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    Request request;
    if (c.value) request.headers.push_back({"Content-Type", c.value});
    EXPECT_EQ(has_json_content_type(request), c.json) << (c.value ? c.value : "(none)");
  }
}

TEST(HttpServerRouter, ReadsTheFirstHeaderValueWithoutRegardToCase) {
  Request request;
  request.headers = {{"X-Token", "one"}, {"x-token", "two"}};
  EXPECT_EQ(request.header("X-TOKEN"), "one");
  EXPECT_FALSE(request.header("x-other"));
}

}  // namespace
}  // namespace http::server
