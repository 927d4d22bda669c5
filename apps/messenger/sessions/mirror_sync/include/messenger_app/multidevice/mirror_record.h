// A mirror record: one chat message, with the contact of its chat, as the account's devices
// copy it to each other through the sync mailbox, and its sealed form (the magic "\0TMDEV1\0", then the padded frame of its JSON
// text sealed under the epoch's sync key). Plain value and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "json/codec.h"

namespace messenger_app::multidevice {

inline constexpr std::string_view kMirrorMagic{"\0TMDEV1\0", 8};

// The contact of a record's chat, so that a device the chat is new to can make the chat's
// thread and its contact: pinned identity, reply mailbox and names as the writing device keeps
// them. Texts are empty where that device keeps nothing.
struct MirrorContact {
  static constexpr std::string_view kJsonName = "MirrorContact";
  std::string id;       // the contact id of the chat's thread
  std::string trust;    // the contact's trust text
  std::string pin;      // the pinned identity blob in URL-safe base64 without padding
  std::string mailbox;  // the contact's reply mailbox
  std::string alias;    // the name this account gave the contact
  std::string name;     // the contact's own profile name

  template <class V>
  void fields(V& v) {
    v("id", id);
    v("trust", trust);
    v("pin", pin, wire_json::defaulted);
    v("mailbox", mailbox, wire_json::defaulted);
    v("alias", alias, wire_json::defaulted);
    v("name", name, wire_json::defaulted);
  }
  bool operator==(const MirrorContact&) const = default;
};

struct MirrorRecord {
  static constexpr std::string_view kJsonName = "MirrorRecord";
  std::string id;       // the chat row's message id
  std::string chat_id;  // the chat it belongs to
  std::string dir;      // "in" or "out", as stored
  std::string body;     // the message text in clear
  std::string status;   // the row's delivery state text
  int64_t ts = 0;       // the row's timestamp_bucket
  std::string origin;   // the multi-device id of the device that wrote the record
  // The chat's contact; absent for a chat that has none (a group) and in records of older
  // writers, whose readers skip the key.
  std::optional<MirrorContact> contact;

  template <class V>
  void fields(V& v) {
    v("id", id);
    v("chat_id", chat_id);
    v("dir", dir);
    v("body", body);
    v("status", status);
    v("ts", ts);
    v("origin", origin);
    v("contact", contact, wire_json::omit_when_absent);
  }
  bool operator==(const MirrorRecord&) const = default;
};

// The magic and the sealed padded frame of the record's compact JSON, under a fresh nonce.
base::Bytes record_payload(const MirrorRecord& record, std::span<const uint8_t, 32> sync_key);

// The record, or nothing for any defect: short input or another magic (nothing is decrypted
// then), a seal that does not open under the key, a frame whose length field runs past it, or
// JSON that is not a record with all seven required keys (unknown keys are ignored).
std::optional<MirrorRecord> parse_record(base::ByteView sealed,
                                         std::span<const uint8_t, 32> sync_key);

}  // namespace messenger_app::multidevice
