// The arguments of one page call, split once into their keys and the JSON text of each value,
// and the reading of one argument into its parameter's type with the shell's argument-error
// texts. Made and read by one binding on one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"

namespace app_lib::commands {

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

class Arguments {
 public:
  using Body = std::variant<std::string, base::Bytes>;

  // Splits the members of a JSON object; a value of another kind has no keys. A key given
  // twice keeps its last value, as the page's own objects do. A body that is not JSON text
  // keeps the reader's description, which is the reason of the first argument read.
  static Arguments split(const Body& body);

  // The JSON text of `key`'s value; nothing when the key is absent.
  std::optional<std::string_view> find(std::string_view key) const;
  bool bytes_payload() const { return bytes_payload_; }
  const std::optional<std::string>& fault() const { return fault_; }

 private:
  std::vector<std::pair<std::string, std::string_view>> members_;  // views into the body text
  bool bytes_payload_ = false;
  std::optional<std::string> fault_;
};

namespace detail {
// The reason that stops a read before its value is decoded: a bytes payload, a body that is
// not JSON, or (for a required key) an absent one; the key's value text otherwise, or nothing
// for an absent optional key.
base::Result<std::optional<std::string_view>, std::string> locate(const Arguments& args,
                                                                  std::string_view command,
                                                                  std::string_view key,
                                                                  bool required);
std::string describe(const wire_json::JsonError& error);
}  // namespace detail

// A required argument: a missing key, JSON null or a value of another form is refused.
template <class T>
base::Result<T, std::string> read_required(const Arguments& args, std::string_view command,
                                           std::string_view key) {
  auto text = detail::locate(args, command, key, /*required=*/true);
  if (!text) return base::fail(invalid_args(key, command, text.error()));
  auto value = wire_json::from_json<T>(**text);
  if (!value) return base::fail(invalid_args(key, command, detail::describe(value.error())));
  return std::move(value).value();
}

// An optional argument: absent and JSON null are both "not given".
template <class T>
base::Result<std::optional<T>, std::string> read_optional(const Arguments& args,
                                                          std::string_view command,
                                                          std::string_view key) {
  auto text = detail::locate(args, command, key, /*required=*/false);
  if (!text) return base::fail(invalid_args(key, command, text.error()));
  if (!*text) return std::optional<T>();
  auto value = wire_json::from_json<std::optional<T>>(**text);
  if (!value) return base::fail(invalid_args(key, command, detail::describe(value.error())));
  return std::move(value).value();
}

}  // namespace app_lib::commands
