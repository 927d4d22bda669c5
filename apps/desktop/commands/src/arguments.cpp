#include "app_lib/commands/arguments.h"

#include <algorithm>

namespace app_lib::commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

Arguments Arguments::split(const Body& body) {
  Arguments args;
  const auto* text = std::get_if<std::string>(&body);
  if (!text) {
    args.bytes_payload_ = true;
    return args;
  }
  wire_json::Reader reader(*text);
  auto split_object = [&]() -> base::Result<void, wire_json::JsonError> {
    if (reader.peek() != wire_json::Token::Object) {
      TRY(reader.skip_value());
      return reader.finish();
    }
    TRY(reader.begin_object());
    std::string_view key;
    while (TRY(reader.next_member(key))) {
      std::string name(key);
      reader.peek();  // to the first byte of the value
      size_t begin = reader.offset();
      TRY(reader.skip_value());
      std::string_view value = std::string_view(*text).substr(begin, reader.offset() - begin);
      auto same = std::find_if(args.members_.begin(), args.members_.end(),
                               [&](const auto& member) { return member.first == name; });
      if (same != args.members_.end()) {
        same->second = value;
      } else {
        args.members_.emplace_back(std::move(name), value);
      }
    }
    return reader.finish();
  };
  if (auto split = split_object(); !split) {
    args.members_.clear();
    args.fault_ = detail::describe(split.error());
  }
  return args;
}

std::optional<std::string_view> Arguments::find(std::string_view key) const {
  for (const auto& [name, value] : members_)
    if (name == key) return value;
  return std::nullopt;
}

namespace detail {

std::string describe(const wire_json::JsonError& error) { return wire_json::display(error); }

base::Result<std::optional<std::string_view>, std::string> locate(const Arguments& args,
                                                                  std::string_view command,
                                                                  std::string_view key,
                                                                  bool required) {
  if (args.bytes_payload()) {
    std::string reason = "command ";
    reason.append(command).append(" expected a value for key ").append(key).append(
        " but the IPC call used a bytes payload");
    return base::fail(std::move(reason));
  }
  if (args.fault()) return base::fail(*args.fault());
  auto value = args.find(key);
  if (!value && required) {
    std::string reason = "command ";
    reason.append(command).append(" missing required key ").append(key);
    return base::fail(std::move(reason));
  }
  return value;
}

}  // namespace detail
}  // namespace app_lib::commands
