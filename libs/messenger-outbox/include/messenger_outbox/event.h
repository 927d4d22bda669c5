// The events of the outbox journal and their one-line JSON form: an object with one member
// named after the kind, whose value holds the kind's fields. Plain values; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "core_protocol/types/delivery_state.h"
#include "json/codec.h"

namespace messenger_outbox {

struct Enqueued {
  static constexpr std::string_view kJsonName = "Enqueued";
  std::string cid;
  std::string conversation_id;
  template <class V>
  void fields(V& v) {
    v("cid", cid);
    v("conversation_id", conversation_id);
  }
  bool operator==(const Enqueued&) const = default;
};

struct Transition {
  static constexpr std::string_view kJsonName = "Transition";
  std::string cid;
  core_protocol::types::DeliveryState to{};
  template <class V>
  void fields(V& v) {
    v("cid", cid);
    v("to", to);
  }
  bool operator==(const Transition&) const = default;
};

struct RelayReceipt {
  static constexpr std::string_view kJsonName = "RelayReceipt";
  std::string cid;
  std::string relay;
  template <class V>
  void fields(V& v) {
    v("cid", cid);
    v("relay", relay);
  }
  bool operator==(const RelayReceipt&) const = default;
};

struct RecipientAck {
  static constexpr std::string_view kJsonName = "RecipientAck";
  std::string cid;
  template <class V>
  void fields(V& v) {
    v("cid", cid);
  }
  bool operator==(const RecipientAck&) const = default;
};

struct ReadReceipt {
  static constexpr std::string_view kJsonName = "ReadReceipt";
  std::string cid;
  template <class V>
  void fields(V& v) {
    v("cid", cid);
  }
  bool operator==(const ReadReceipt&) const = default;
};

using Event = std::variant<Enqueued, Transition, RelayReceipt, RecipientAck, ReadReceipt>;

// Compact JSON, without the line feed.
std::string encode_event(const Event& event);
// One line: exactly one member, named after a kind; the kind's fields as an object or an array.
base::Result<Event, wire_json::JsonError> decode_event(std::string_view line);

}  // namespace messenger_outbox
