// The mailbox records of the relay API: enqueue, poll and acknowledgement requests and their
// replies. The reply of a poll is a std::vector<Envelope>. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_relay_protocol/envelope.h"

namespace messenger_relay_protocol {

enum class EnvelopeStatus { AcceptedByRelay, Stored, AckedByRecipient, Expired };
constexpr std::array<std::string_view, 4> wire_names(EnvelopeStatus) {
  return {"AcceptedByRelay", "Stored", "AckedByRecipient", "Expired"};
}

// An anonymous anti-spam token (RSA blind signature, randomized-message variant).
struct EnqueueToken {
  static constexpr std::string_view kJsonName = "EnqueueToken";
  base::Bytes nonce;
  std::optional<std::array<uint8_t, 32>> randomizer;
  base::Bytes sig;

  template <class V>
  void fields(V& v) {
    v("nonce", nonce);
    v("randomizer", randomizer);
    v("sig", sig);
  }
  bool operator==(const EnqueueToken&) const = default;
};

// Body of both enqueue endpoints and the innermost payload of an onion enqueue; also kept by
// the desktop for resending.
struct EnqueueRequest {
  static constexpr std::string_view kJsonName = "EnqueueRequest";
  Envelope envelope;
  base::Bytes sender_blind_token;
  std::optional<std::string> invite_token;
  std::optional<EnqueueToken> token;
  std::optional<std::string> legacy_sender_id;

  template <class V>
  void fields(V& v) {
    v("envelope", envelope);
    v("sender_blind_token", sender_blind_token, wire_json::defaulted);
    v("invite_token", invite_token);
    v("token", token);
    v("legacy_sender_id", legacy_sender_id);
  }
  bool operator==(const EnqueueRequest&) const = default;
};

struct EnqueueResponse {
  static constexpr std::string_view kJsonName = "EnqueueResponse";
  std::string envelope_id;
  EnvelopeStatus status = EnvelopeStatus::AcceptedByRelay;
  uint32_t size_bucket = 0;

  template <class V>
  void fields(V& v) {
    v("envelope_id", envelope_id);
    v("status", status);
    v("size_bucket", size_bucket);
  }
  bool operator==(const EnqueueResponse&) const = default;
};

struct PollRequest {
  static constexpr std::string_view kJsonName = "PollRequest";
  std::string mailbox;
  base::Bytes owner_token;
  base::Bytes read_token;
  uint64_t max = 100;

  template <class V>
  void fields(V& v) {
    v("mailbox", mailbox);
    v("owner_token", owner_token, wire_json::defaulted);
    v("read_token", read_token, wire_json::defaulted);
    v("max", max, wire_json::defaulted);
  }
  bool operator==(const PollRequest&) const = default;
};

// A poll that continues after the envelope the caller already holds; written exactly like a
// PollRequest when it has no cursor.
struct CursorPollRequest : PollRequest {
  static constexpr std::string_view kJsonName = "CursorPollRequest";
  std::optional<std::string> poll_cursor;

  template <class V>
  void fields(V& v) {
    PollRequest::fields(v);
    v("poll_cursor", poll_cursor, wire_json::omit_when_absent);
  }
  bool operator==(const CursorPollRequest&) const = default;
};

struct AckRequest {
  static constexpr std::string_view kJsonName = "AckRequest";
  std::string mailbox;
  base::Bytes owner_token;
  std::vector<std::string> envelope_ids;

  template <class V>
  void fields(V& v) {
    v("mailbox", mailbox);
    v("owner_token", owner_token);
    v("envelope_ids", envelope_ids);
  }
  bool operator==(const AckRequest&) const = default;
};

// Body of the wipe and tombstone routes.
struct WipeRequest {
  static constexpr std::string_view kJsonName = "WipeRequest";
  std::string mailbox;
  base::Bytes owner_token;

  template <class V>
  void fields(V& v) {
    v("mailbox", mailbox);
    v("owner_token", owner_token);
  }
  bool operator==(const WipeRequest&) const = default;
};

struct AckResponse {
  static constexpr std::string_view kJsonName = "AckResponse";
  uint32_t acked = 0;

  template <class V>
  void fields(V& v) {
    v("acked", acked);
  }
  bool operator==(const AckResponse&) const = default;
};

}  // namespace messenger_relay_protocol
