/*
 * Stores the metadata of each group as a JSON record under its hex id, with one index record
 * listing the ids. save_meta writes the record and then the index, and list_mls_groups goes from
 * the index back to the records. Loading and listing turn absent or unreadable data into empty
 * results, whereas saving reports it.
 */
#include "messenger_app/mls/group_meta.h"

#include <algorithm>

#include "json/codec.h"
#include "json/tuples.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_store/chat_ids.h"
#include "messenger_store/group_keys.h"
#include "messenger_store/kv.h"
#include "state_tx.h"

namespace messenger_app::mls {

namespace {

// Stored as a tuple, not an object: {"c1", "m1"} becomes ["c1","m1"]. The order of the calls in
// fields() is thus part of the stored format.
struct InviteeForm {
  static constexpr std::string_view kJsonName = "Invitee";
  std::string contact_id;
  std::string mailbox;
  template <class V>
  void fields(V& v) {
    v("contact_id", contact_id);
    v("mailbox", mailbox);
  }
};

struct MetaForm {
  static constexpr std::string_view kJsonName = "MlsGroupMeta";
  std::string name;
  bool is_owner = false;
  base::Bytes gid;
  std::vector<InviteeForm> invited;
  std::vector<std::string> member_mailboxes;
  std::string owner_mailbox;
  template <class V>
  void fields(V& v) {
    v("name", name);
    v("is_owner", is_owner);
    v("gid", gid);
    v("invited", invited, wire_json::tuples);
    v("member_mailboxes", member_mailboxes);
    // A record without this field still loads, with an empty owner; one without "invited" does
    // not, and load_meta then returns an empty record.
    v("owner_mailbox", owner_mailbox, wire_json::defaulted);
  }
};

std::string meta_key(std::string_view gid_hex) {
  return std::string(messenger_store::kMlsMetaPrefix) + std::string(gid_hex);
}

}  // namespace

std::string meta_json(const MlsGroupMeta& meta) {
  MetaForm form{meta.name, meta.is_owner, meta.gid, {}, meta.member_mailboxes, meta.owner_mailbox};
  for (const auto& invitee : meta.invited)
    form.invited.push_back({invitee.contact_id, invitee.mailbox});
  return wire_json::to_json(form);
}

// An absent record and an undecodable one give the same empty result. Its is_owner is false, so
// owner-only operations refuse such a group.
MlsGroupMeta load_meta(messenger_store::EncryptedDb& db, std::string_view gid_hex) {
  auto stored = messenger_store::get_blob(db, meta_key(gid_hex));
  if (!stored) return {};
  auto form = wire_json::from_json<MetaForm>(*stored);
  if (!form) return {};
  MlsGroupMeta meta{std::move(form->name),
                    form->is_owner,
                    std::move(form->gid),
                    {},
                    std::move(form->member_mailboxes),
                    std::move(form->owner_mailbox)};
  for (auto& invitee : form->invited) {
    meta.invited.push_back({std::move(invitee.contact_id), std::move(invitee.mailbox)});
  }
  return meta;
}

// Two writes are made, so callers that need both or neither must hold a transaction: if the index
// cannot be decoded, the record has already been written.
Result<void> save_meta(messenger_store::EncryptedDb& db, std::string_view gid_hex,
                       const MlsGroupMeta& meta) {
  TRY(detail::store_text(
      messenger_store::put_blob(db, meta_key(gid_hex), base::as_bytes(meta_json(meta)))));
  // Failures are passed on here, since taking an unreadable index for an empty one would replace
  // the whole list with this single id.
  auto stored = TRY(detail::store_text(messenger_store::read_blob(db, kGroupIndexKey)));
  std::vector<std::string> index;
  if (stored) {
    auto read = wire_json::from_json<std::vector<std::string>>(*stored);
    if (!read) return base::fail(wire_json::display(read.error()));
    index = std::move(read).value();
  }
  // Saving a known group again leaves the index as it is: "00ff" twice and then "01" gives
  // ["00ff","01"].
  if (std::find(index.begin(), index.end(), gid_hex) != index.end()) return base::ok();
  index.emplace_back(gid_hex);
  return detail::store_text(
      messenger_store::put_blob(db, kGroupIndexKey, base::as_bytes(wire_json::to_json(index))));
}

std::vector<MlsGroupRow> list_mls_groups(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::get_blob(db, kGroupIndexKey);
  if (!stored) return {};
  auto index = wire_json::from_json<std::vector<std::string>>(*stored);
  if (!index) return {};
  std::vector<MlsGroupRow> rows;
  for (auto& gid : *index) {
    // An id whose record is missing still gets a row, with an empty name and is_owner false. The
    // id is moved into the row only after this lookup has used it.
    MlsGroupMeta meta = load_meta(db, gid);
    rows.push_back({std::move(gid), std::move(meta.name), meta.is_owner});
  }
  return rows;
}

std::string mls_chat_id_from_gid(base::ByteView gid) {
  return messenger_store::chat_id_of(messenger_store::ChatKind::MlsGroup,
                                     messaging::hex_token(gid));
}

}  // namespace messenger_app::mls
