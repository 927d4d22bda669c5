// Bindings: how one command reaches its function. A binding is generated from the command
// function and its parameter list, in declaration order:
//   bind<&mark_verified, State, Text<"contactId">>
// State and App are injected (the shared AppState, the application handle), and so are Core and
// Open (the core's session and the identity the state holds open, for a command that needs
// nothing else of the state: the core takes the open identity's lock); Arg<T, "key"> is
// read from the call's arguments, Opt<T, "key"> too but may be absent or null; Reply, last,
// hands a function that answers later the callback it answers through. The generated binder
// takes the injected values, reads the arguments in order (the first failure is the answer and
// the function is not called), calls the function and turns what it gives (or gives its
// callback) into the answer: nothing gives null, a value its JSON form, an error text the
// rejection. Binders are plain functions; the dispatcher decides on which thread they run.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/commands/arguments.h"
#include "app_lib/shell/page_call.h"
#include "base/result.h"
#include "json/codec.h"

namespace app_lib::commands {

// The JSON text of the answer, or the error text.
using Answer = base::Result<std::string, std::string>;

// Resolves the call with the answer's JSON or rejects it with its error text.
void deliver(Responder& responder, Answer answer);

// One call as a binder sees it.
struct Invocation {
  std::string_view name;  // the command's name as the table holds it
  Arguments::Body body;
  AppHandle app;
  std::shared_ptr<Responder> responder;  // answers once; later answers are ignored

  void reply(Answer answer) const { deliver(*responder, std::move(answer)); }
};

using Binder = void (*)(const Invocation& call);

// A key written in the parameter list.
template <size_t N>
struct Key {
  char text[N];
  constexpr Key(const char (&key)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = key[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

struct State {};
struct Core {};
struct Open {};
struct App {};
struct Reply {};
template <class T, Key K>
struct Arg {};
template <class T, Key K>
struct Opt {};

template <Key K>
using Text = Arg<std::string, K>;
template <Key K>
using OptText = Opt<std::string, K>;
template <Key K>
using Flag = Arg<bool, K>;
template <Key K>
using OptFlag = Opt<bool, K>;

// "state not managed for field `state` on command `{}`. ..."
std::string state_not_managed(std::string_view command);

namespace detail {

template <class P>
struct Param;

template <>
struct Param<State> {
  using type = std::shared_ptr<AppState>;
  static bool take(const Invocation& call, const std::optional<Arguments>&, type& out,
                   std::string& error) {
    out = call.app.try_state<AppState>();
    if (!out) error = state_not_managed(call.name);
    return out != nullptr;
  }
  static AppState& pass(type& value) { return *value; }
};

template <>
struct Param<Core> : Param<State> {
  static messenger_app::face::Session& pass(type& value) { return value->session(); }
};

template <>
struct Param<Open> : Param<State> {
  static messenger_app::face::OpenIdentity& pass(type& value) { return value->open_identity(); }
};

template <>
struct Param<App> {
  using type = const AppHandle*;
  static bool take(const Invocation& call, const std::optional<Arguments>&, type& out,
                   std::string&) {
    out = &call.app;
    return true;
  }
  static const AppHandle& pass(type value) { return *value; }
};

template <class T>
struct IsResult;
template <class R>
Answer answer_of_result(R result);

// The callback of a function that answers later: it takes the function's outcome.
template <>
struct Param<Reply> {
  struct Callback {
    std::shared_ptr<Responder> responder;
    template <class R>
    void operator()(R result) const {
      deliver(*responder, answer_of_result(std::move(result)));
    }
  };
  using type = Callback;
  static bool take(const Invocation& call, const std::optional<Arguments>&, type& out,
                   std::string&) {
    out.responder = call.responder;
    return true;
  }
  static const Callback& pass(const type& value) { return value; }
};

// Moves a read value into its slot, or its error text into `error`.
template <class T>
bool taken(base::Result<T, std::string> value, T& out, std::string& error) {
  if (!value) {
    error = std::move(value).error();
    return false;
  }
  out = std::move(value).value();
  return true;
}

template <class T, Key K>
struct Param<Arg<T, K>> {
  using type = T;
  static constexpr bool kReads = true;
  static bool take(const Invocation& call, const std::optional<Arguments>& args, type& out,
                   std::string& error) {
    return taken(read_required<T>(*args, call.name, K.view()), out, error);
  }
  static T& pass(type& value) { return value; }
};

template <class T, Key K>
struct Param<Opt<T, K>> {
  using type = std::optional<T>;
  static constexpr bool kReads = true;
  static bool take(const Invocation& call, const std::optional<Arguments>& args, type& out,
                   std::string& error) {
    return taken(read_optional<T>(*args, call.name, K.view()), out, error);
  }
  static type& pass(type& value) { return value; }
};

template <class P>
constexpr bool kReads = requires { Param<P>::kReads; };

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<base::Result<T, std::string>> : std::true_type {
  using value_type = T;
};

template <class T>
std::string answer_json(const T& value) {
  return wire_json::to_json(value);
}

template <class R>
Answer answer_of_result(R result) {
  if (!result) return base::fail(std::move(result).error());
  if constexpr (std::is_void_v<typename IsResult<R>::value_type>) {
    return std::string("null");
  } else {
    return answer_json(result.value());
  }
}

// Turns what a command function gave into the answer.
template <class R, class Call>
Answer answer_of(Call&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
    return std::string("null");
  } else if constexpr (IsResult<R>::value) {
    return answer_of_result(call());
  } else {
    return answer_json(call());
  }
}

template <class P>
constexpr bool kIsReply = std::is_same_v<P, Reply>;

template <auto F, class... P>
void bound(const Invocation& call) {
  std::optional<Arguments> args;
  if constexpr ((kReads<P> || ...)) args = Arguments::split(call.body);
  std::tuple<typename Param<P>::type...> values;
  std::string error;
  bool taken = [&]<size_t... I>(std::index_sequence<I...>) {
    return (Param<P>::take(call, args, std::get<I>(values), error) && ...);
  }(std::index_sequence_for<P...>{});
  if (!taken) return call.reply(base::fail(std::move(error)));
  auto invoke = [&] {
    return [&]<size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
      return F(Param<P>::pass(std::get<I>(values))...);
    }(std::index_sequence_for<P...>{});
  };
  if constexpr ((kIsReply<P> || ...)) {
    static_assert(std::is_void_v<decltype(invoke())>, "a function that answers later returns nothing");
    invoke();
  } else {
    call.reply(answer_of<decltype(invoke())>(invoke));
  }
}

}  // namespace detail

template <auto F, class... P>
inline constexpr Binder bind = &detail::bound<F, P...>;

}  // namespace app_lib::commands
