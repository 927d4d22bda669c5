/*
 * Sorts decrypted plaintexts by their leading tag and turns the JSON behind it into group records.
 * The recognisers look at the prefix alone, while the three parsers go through one helper that
 * checks the tag, reads the record and leaves any further condition to the parser. The field forms
 * are the codec's way in and out for member lists, text sets and base64 bodies; an error in one of
 * them makes the whole record unreadable.
 */
#include "messenger_app/groups/payloads.h"

#include <algorithm>

#include "base/encoding.h"

namespace messenger_app::groups {

// Matches the extern template declaration in the header; without this definition, other sources
// that read a GroupCtrl would fail to link.
template std::optional<GroupCtrl> read_record<GroupCtrl>(base::ByteView json);

namespace {

constexpr size_t kStemSize = 6;
// Six bytes stop just before the version digit, so "\0TGRPK" matches both "\0TGRPK1\0" and
// "\0TGRPK2\0". The explicit lengths keep the leading zero byte in the view.
constexpr std::array<std::string_view, 4> kStems = {
    std::string_view("\0TGRPD", kStemSize), std::string_view("\0TGRPK", kStemSize),
    std::string_view("\0TGRPR", kStemSize), std::string_view("\0TGRPM", kStemSize)};
constexpr std::array<std::string_view, 3> kLegacyTags = {std::string_view("\0TGRPD1\0", kTagSize),
                                                         std::string_view("\0TGRPM1\0", kTagSize),
                                                         std::string_view("\0TGRPK1\0", kTagSize)};

using wire_json::JsonError;
using wire_json::JsonErrorKind;

bool begins_with(base::ByteView bytes, std::string_view prefix) {
  return base::as_text(bytes).starts_with(prefix);
}

// The record behind `tag`, or nothing.
template <class T>
std::optional<T> tagged(base::ByteView plaintext, std::string_view tag) {
  // The size test also keeps the subspan below in range. A bare tag leaves an empty JSON text,
  // which reads as no record.
  if (plaintext.size() < kTagSize || !begins_with(plaintext, tag)) return std::nullopt;
  return read_record<T>(plaintext.subspan(kTagSize));
}

// Moves to the next element of an array, which must be there.
base::Result<void, JsonError> expect_element(wire_json::Reader& r) {
  // TRY passes on the reader's own errors; a plain false means the array ended too early, which is
  // turned into an error here.
  if (!TRY(r.next_element())) {
    return base::fail(r.error(JsonErrorKind::InvalidLength, "a member is three strings"));
  }
  return base::ok();
}

}  // namespace

bool is_group_control(base::ByteView plaintext) {
  if (plaintext.size() < kStemSize) return false;
  return std::any_of(kStems.begin(), kStems.end(),
                     [&](std::string_view stem) { return begins_with(plaintext, stem); });
}

messaging::Result<void> reject_legacy(base::ByteView plaintext) {
  if (plaintext.size() < kTagSize) return base::ok();
  for (std::string_view tag : kLegacyTags) {
    if (begins_with(plaintext, tag))
      return base::fail(messaging::MessagingError::group_protocol(kLegacyGroupRefused));
  }
  // Success means only that no legacy tag was found; the plaintext may be too short or no group
  // payload at all.
  return base::ok();
}

namespace forms {

void Members::write(wire_json::Writer& w, const std::vector<Member>& members) {
  w.begin_array();
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) w.comma();
    w.begin_array();
    w.string(members[i].member_id);
    w.comma();
    w.string(members[i].member_mailbox);
    w.comma();
    w.string(members[i].role);
    w.end_array();
  }
  w.end_array();
}

base::Result<void, JsonError> Members::read(wire_json::Reader& r, std::vector<Member>& members) {
  // Old contents are dropped first. A read that fails midway leaves the members read so far, the
  // last perhaps incomplete.
  members.clear();
  TRY(r.begin_array());
  while (TRY(r.next_element())) {
    Member& member = members.emplace_back();
    TRY(r.begin_array());
    for (std::string* text : {&member.member_id, &member.member_mailbox, &member.role}) {
      TRY(expect_element(r));
      TRY(r.read_string(*text));
    }
    // Asking for a fourth element also steps past the closing bracket. Two strings fail in
    // expect_element, four fail here.
    if (TRY(r.next_element())) {
      return base::fail(r.error(JsonErrorKind::InvalidLength, "a member is three strings"));
    }
  }
  return base::ok();
}

void TextSet::write(wire_json::Writer& w, const std::set<std::string>& texts) {
  w.begin_array();
  bool first = true;
  // std::set already iterates in ascending byte order, so equal sets give the same text without
  // sorting.
  for (const auto& text : texts) {
    if (!first) w.comma();
    first = false;
    w.string(text);
  }
  w.end_array();
}

base::Result<void, JsonError> TextSet::read(wire_json::Reader& r, std::set<std::string>& texts) {
  // Repeats merge on insertion: ["b","a","b"] reads as two texts and is written back as ["a","b"].
  texts.clear();
  TRY(r.begin_array());
  while (TRY(r.next_element())) texts.insert(std::string(TRY(r.read_string_view())));
  return base::ok();
}

}  // namespace forms

namespace ct_b64 {

void write(wire_json::Writer& w, const base::Bytes& bytes) {
  w.string(base::to_base64(bytes, base::Base64::Standard));
}

base::Result<void, JsonError> read(wire_json::Reader& r, base::Bytes& bytes) {
  auto text = TRY(r.read_string_view());
  auto decoded = base::from_base64(text, base::Base64::Standard);
  // A decoding failure is reported as a JSON value error, and `bytes` keeps its previous contents.
  if (!decoded) {
    return base::fail(r.error(JsonErrorKind::InvalidValue,
                              "invalid base64: " + std::string(base::display(decoded.error()))));
  }
  bytes = std::move(decoded).value();
  return base::ok();
}

}  // namespace ct_b64

// Copies field by field because the chain key is duplicated only through its own clone(). A field
// added to GroupDist must be added here too, or the copy keeps its default.
GroupDist GroupDist::clone() const {
  GroupDist copy;
  copy.signature = signature;
  copy.binding = binding;
  copy.group_id = group_id;
  copy.sender_mailbox = sender_mailbox;
  copy.chain_key = chain_key.clone();
  copy.iteration = iteration;
  copy.identity_binding = identity_binding;
  return copy;
}

std::optional<SnapshotOffer> parse_group_control(base::ByteView plaintext) {
  auto ctrl = tagged<GroupCtrl>(plaintext, kSnapshotTag);
  // Snapshots and proposals share one record type, so the tag alone does not settle it: a record
  // with `proposal` true behind the snapshot tag is refused.
  if (!ctrl || ctrl->proposal) return std::nullopt;
  return SnapshotOffer{std::move(ctrl->group_id), std::move(ctrl->name), std::move(ctrl->owner_id),
                       std::move(ctrl->members), ctrl->epoch};
}

std::optional<GroupMsg> parse_group_message(base::ByteView plaintext) {
  return tagged<GroupMsg>(plaintext, kMessageTag);
}

std::optional<GroupDist> parse_group_distribution(base::ByteView plaintext) {
  auto dist = tagged<GroupDist>(plaintext, kDistributionTag);
  // A record that reads well but carries, say, a 31-byte key is refused here, so callers can rely
  // on the length.
  if (!dist || dist->chain_key.size() != 32) return std::nullopt;
  return dist;
}

}  // namespace messenger_app::groups
