// What the profile knows of each MLS group besides its MLS state: one metadata record per group
// ("mlsmeta:" and the group id in hex), the index of groups in the order first saved
// ("mlsgrp:index"), and the chat id under which a group's messages are shown. Free functions
// on a borrowed profile database; its thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/mls/account.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::mls {

inline constexpr std::string_view kGroupIndexKey = "mlsgrp:index";

// A contact the owner invited: the id the profile knows it by and its mailbox, which is also
// the identity its MLS credential must carry.
struct MlsInvitee {
  std::string contact_id;
  std::string mailbox;
  bool operator==(const MlsInvitee&) const = default;
};

struct MlsGroupMeta {
  std::string name;
  bool is_owner = false;  // only the owner adds and removes members
  base::Bytes gid;        // the MLS group id
  std::vector<MlsInvitee> invited;
  std::vector<std::string> member_mailboxes;  // the members the owner added
  std::string owner_mailbox;  // own mailbox on the owner; the Welcome's sender on a member
  bool operator==(const MlsGroupMeta&) const = default;
};

// The stored record as compact JSON, fields in the order above, invitees as [id, mailbox].
std::string meta_json(const MlsGroupMeta& meta);

// The record, or the empty record when it is missing, unreadable or undecodable. A record
// without `owner_mailbox` has an empty owner; one missing any other field reads as empty.
MlsGroupMeta load_meta(messenger_store::EncryptedDb& db, std::string_view gid_hex);

// Writes the record, then appends the id to the index unless listed. A store error, or an index
// that is not a JSON array of strings, is the error text (the record stays written).
Result<void> save_meta(messenger_store::EncryptedDb& db, std::string_view gid_hex,
                       const MlsGroupMeta& meta);

struct MlsGroupRow {
  std::string gid;  // hex
  std::string name;
  bool is_owner = false;
  bool operator==(const MlsGroupRow&) const = default;
};

// The indexed groups in index order; an entry without a readable record has an empty name.
// An index missing or undecodable gives no rows.
std::vector<MlsGroupRow> list_mls_groups(messenger_store::EncryptedDb& db);

// "mls:" and the id in lower-case hex.
std::string mls_chat_id_from_gid(base::ByteView gid);

}  // namespace messenger_app::mls
