// The channels this profile owns or follows, and the post format: one record per channel under
// "chan:meta:{channel_id}" with the index "chan:index", the owner's post counter, the signed
// post that travels to subscribers behind its tag, and the exact bytes its signature covers.
// Pure functions and free functions on a borrowed profile database; the database's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "json/codec.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::channels {

inline constexpr std::string_view kIndexKey = "chan:index";
inline constexpr std::string_view kPostTag{"\0TCHANP1\0", 9};

std::string meta_key(std::string_view channel_id);
std::string seq_key(std::string_view channel_id);
// "channel:{channel_id}", the chat of a channel's posts.
std::string channel_chat(std::string_view channel_id);

// One channel. Read in any key order with unknown keys skipped; a key given twice refuses the
// record, and every field but `sign_priv` (absent or null: none) is required.
struct ChannelRecord {
  static constexpr std::string_view kJsonName = "ChannelRecord";
  std::string channel_id;
  std::string name;
  base::Bytes sign_pub;                        // Ed25519 public key
  std::optional<base::SecretBytes> sign_priv;  // only on the owner's devices
  base::SecretBytes chan_key;                  // mailbox, read tokens and post sealing
  bool is_owner = false;
  int64_t created_at = 0;  // orders the list only

  template <class V>
  void fields(V& v) {
    v("channel_id", channel_id);
    v("name", name);
    v("sign_pub", sign_pub);
    v("sign_priv", sign_priv);
    v("chan_key", chan_key);
    v("is_owner", is_owner);
    v("created_at", created_at);
  }
};

// The record, or nothing when it is absent, cannot be read or does not parse.
std::optional<ChannelRecord> load_channel(messenger_store::EncryptedDb& db,
                                          std::string_view channel_id);
// The records of the index in its order (a repeated id gives its record again, ids without a
// readable record are skipped), then sorted by `created_at`, newest first, ties kept in index
// order. Empty when the index is absent or unreadable; never fails.
std::vector<ChannelRecord> list_channels(messenger_store::EncryptedDb& db);

// The next post number of an owned channel: the stored counter plus one, or 1 without a
// readable 8-byte counter, written back before it is returned, in one immediate transaction.
// Store when the counter cannot be read or written: a number is never handed out twice.
messaging::Result<uint64_t> next_seq(messenger_store::EncryptedDb& db, std::string_view channel_id);

// One post as carried to subscribers; `ct` and `sig` are padded standard base64 on the wire.
struct ChannelPost {
  static constexpr std::string_view kJsonName = "ChannelPost";
  std::string channel_id;
  uint64_t seq = 0;  // from 1
  uint64_t ts = 0;   // Unix milliseconds
  base::Bytes ct;    // the sealed, framed text
  base::Bytes sig;   // Ed25519 over post_canonical

  template <class V>
  void fields(V& v) {
    v("channel_id", channel_id);
    v("seq", seq);
    v("ts", ts);
    v("ct", ct, groups::ct_b64::form);
    v("sig", sig, groups::ct_b64::form);
  }
  bool operator==(const ChannelPost&) const = default;
};

// The tag followed by the post's compact JSON.
base::Bytes post_payload(const ChannelPost& post);
// Nothing without the tag in front or when the rest does not read as a post.
std::optional<ChannelPost> parse_post(base::ByteView payload);
// What `sig` signs: the channel id's bytes, seq and ts as 8 bytes little-endian each, then ct;
// no lengths.
base::Bytes post_canonical(std::string_view channel_id, uint64_t seq, uint64_t ts,
                           base::ByteView ct);

}  // namespace messenger_app::channels
