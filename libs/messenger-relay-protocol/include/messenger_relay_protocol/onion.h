// The onion records of the relay API: the forwarded packet, the polls and invite store carried
// to the last hop, and the request that the last hop executes. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_protocol/prekeys.h"

namespace messenger_relay_protocol {

struct OnionForwardRequest {
  static constexpr std::string_view kJsonName = "OnionForwardRequest";
  base::Bytes packet;
  uint8_t ttl = 0;  // hop budget; a relay passes the packet on with one less, never below 0

  template <class V>
  void fields(V& v) {
    v("packet", packet, wire_json::defaulted);
    v("ttl", ttl, wire_json::defaulted);
  }
  bool operator==(const OnionForwardRequest&) const = default;
};

// Unlike PollRequest, `max` is 32 bits wide and defaults to 0.
struct OnionPollRequest {
  static constexpr std::string_view kJsonName = "OnionPollRequest";
  std::string mailbox;
  base::Bytes owner_token;
  base::Bytes read_token;
  uint32_t max = 0;

  template <class V>
  void fields(V& v) {
    v("mailbox", mailbox);
    v("owner_token", owner_token, wire_json::defaulted);
    v("read_token", read_token, wire_json::defaulted);
    v("max", max, wire_json::defaulted);
  }
  bool operator==(const OnionPollRequest&) const = default;
};

// The bare terminal payload of an onion poll; written exactly like an OnionPollRequest when it
// has no cursor.
struct CursorOnionPollRequest : OnionPollRequest {
  static constexpr std::string_view kJsonName = "CursorOnionPollRequest";
  std::optional<std::string> poll_cursor;

  template <class V>
  void fields(V& v) {
    OnionPollRequest::fields(v);
    v("poll_cursor", poll_cursor, wire_json::omit_when_absent);
  }
  bool operator==(const CursorOnionPollRequest&) const = default;
};

struct PublishInviteRequest {
  static constexpr std::string_view kJsonName = "PublishInviteRequest";
  std::string invite_id;
  uint64_t ttl_secs = 0;
  uint32_t max_uses = 1;
  base::Bytes blob;

  template <class V>
  void fields(V& v) {
    v("invite_id", invite_id);
    v("ttl_secs", ttl_secs, wire_json::defaulted);
    v("max_uses", max_uses, wire_json::defaulted);
    v("blob", blob);
  }
  bool operator==(const PublishInviteRequest&) const = default;
};

// The request that the last onion hop executes, tagged by "kind".
struct OnionTerminalRequest {
  // A fetch of a stored invite.
  struct Invite {
    static constexpr std::string_view kJsonName = "Invite";
    std::string invite_id;

    template <class V>
    void fields(V& v) {
      v("invite_id", invite_id);
    }
    bool operator==(const Invite&) const = default;
  };
  using Poll = OnionPollRequest;
  using PrekeyBundle = FetchPrekeysRequest;
  using PublishPrekeys = PublishPrekeysRequest;
  using PublishInvite = PublishInviteRequest;
  using Ack = AckRequest;

  static constexpr std::string_view kTagKey = "kind";
  static constexpr std::array<std::string_view, 6> kTags = {
      "poll", "prekey_bundle", "invite", "publish_prekeys", "publish_invite", "ack"};
  std::variant<Poll, PrekeyBundle, Invite, PublishPrekeys, PublishInvite, Ack> value;

  bool operator==(const OnionTerminalRequest&) const = default;
};

// What a last hop reads from a terminal payload: a tagged request, or a poll (tagged "poll" or
// a bare CursorOnionPollRequest) with the cursor it may carry.
struct TerminalPayload {
  OnionTerminalRequest request;
  std::optional<std::string> poll_cursor;  // polls only; an unreadable cursor counts as none
};

// Fails only when the bytes are neither a tagged request nor a poll (the caller answers 400).
base::Result<TerminalPayload, wire_json::JsonError> read_terminal_payload(base::ByteView payload);

}  // namespace messenger_relay_protocol
