// Fuzz target: what a user pastes to add a contact, a contact invite link, a sealed short card
// link or a typed invite code, and the sealed blobs a relay hands back for the last two. Each
// reader answers without a fault; what it accepts, its own writer writes again so that it reads
// back the same.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "messenger_app/invites/contact_invite.h"
#include "messenger_app/invites/invite_code.h"
#include "messenger_app/invites/short_card.h"
#include "check.h"

namespace {

namespace invite = messenger_app::invite;
namespace invite_code = messenger_app::invite_code;
namespace card = messenger_app::card;

using fuzz_fixture::check;

void invite_link(std::string_view text) {
  auto parsed = invite::parse_contact_invite(text);
  if (!parsed) return;
  check(!parsed->mailbox.empty());
  std::string again_text = parsed->anchor
                               ? invite::build_contact_invite_v3(parsed->mailbox, parsed->name,
                                                                 parsed->identity, *parsed->anchor)
                               : invite::build_contact_invite(parsed->mailbox, parsed->name,
                                                              parsed->identity, parsed->relay);
  auto again = invite::parse_contact_invite(again_text);
  check(again.has_value());
  check(again->mailbox == parsed->mailbox && again->name == parsed->name);
  check(again->identity == parsed->identity && again->anchor == parsed->anchor);
  if (const auto& anchor = parsed->anchor) {
    check(!anchor->relays.empty() && anchor->relays.size() <= invite::kMaxAnchorRelays);
  }
}

void card_link(std::string_view text) {
  auto parsed = card::parse_card_link(text);
  if (!parsed) return;
  check(!parsed->blob_id.empty() && parsed->blob_id.size() <= card::kMaxLinkBlobId);
  std::string again_text = std::string(card::kCardPrefix) + parsed->blob_id + "#" +
                           base::to_base64(parsed->key.view(), base::Base64::UrlUnpadded);
  auto again = card::parse_card_link(again_text);
  check(again.has_value() && again->blob_id == parsed->blob_id && again->key == parsed->key);
}

void typed_code(std::string_view text) {
  auto symbols = invite_code::normalize_code(text);
  if (!symbols) return;
  check(symbols->size() == invite_code::kCodeSymbols);
  check(std::ranges::all_of(
      *symbols, [](char c) { return invite_code::kAlphabet.find(c) != std::string_view::npos; }));
  check(invite_code::normalize_code(invite_code::display_code(*symbols)) == symbols);
}

// A relay may hand back any bytes under a card's id or an invite's storage id; without the key
// they never open.
void sealed_blobs(base::ByteView blob) {
  std::array<uint8_t, 32> key{};
  key.fill(0x5a);
  check(!card::open_card(blob, key));
  check(!invite_code::open_invite(blob, key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  invite_link(text);
  card_link(text);
  typed_code(text);
  sealed_blobs(base::ByteView(data, size));
  return 0;
}
