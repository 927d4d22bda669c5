#include "messenger_outbox/event.h"

#include <array>

namespace messenger_outbox {
namespace {

template <size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> kind_names(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, Event>::kJsonName...};
}
constexpr auto kKinds = kind_names(std::make_index_sequence<std::variant_size_v<Event>>());

template <size_t... I>
void emplace_kind(Event& event, size_t index, std::index_sequence<I...>) {
  ((index == I ? (void)event.emplace<I>() : void()), ...);
}

std::string known_kinds() {
  std::string out;
  for (std::string_view kind : kKinds) out += (out.empty() ? "`" : ", `") + std::string(kind) + "`";
  return out;
}

}  // namespace

std::string encode_event(const Event& event) {
  wire_json::Writer w;
  w.begin_object();
  std::visit(
      [&](const auto& record) {
        w.key(record.kJsonName);
        wire_json::write(w, record);
      },
      event);
  w.end_object();
  return w.take();
}

base::Result<Event, wire_json::JsonError> decode_event(std::string_view line) {
  wire_json::Reader r(line);
  if (r.peek() != wire_json::Token::Object) return base::fail(r.unexpected("an event object"));
  TRY(r.begin_object());
  std::string_view key;
  if (!TRY(r.next_member(key))) {
    return base::fail(
        r.error(wire_json::JsonErrorKind::WrongType, "expected an event, found an empty object"));
  }
  size_t index = kKinds.size();
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i] == key) index = i;
  }
  if (index == kKinds.size()) {
    return base::fail(
        r.error(wire_json::JsonErrorKind::UnknownVariant,
                "unknown variant `" + std::string(key) + "`, expected one of " + known_kinds()));
  }
  Event event;
  emplace_kind(event, index, std::make_index_sequence<std::variant_size_v<Event>>());
  auto read = std::visit([&](auto& record) { return wire_json::read(r, record); }, event);
  if (!read) return base::fail(std::move(std::move(read).error().under(kKinds[index])));
  if (TRY(r.next_member(key))) {
    return base::fail(
        r.error(wire_json::JsonErrorKind::WrongType, "expected one event, found more keys"));
  }
  TRY(r.finish());
  return event;
}

}  // namespace messenger_outbox
