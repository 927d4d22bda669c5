// The interface's read-only TavID commands and the handle card search beneath them: what one
// chain gateway's name index says about a name (checked before it is shown), the owner's
// registration card for a name, and the owner of a name whose reveal the caller already holds.
// The discovered card is checked against this user's own identities and, once accepted, leaves
// the contact's account key and pinned messaging identity in the profile. Commands take a
// network lease for their whole run and lock AppState only for short reads and writes, never
// across a request; their bodies run on the blocking pool.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/registration.h"

namespace app_lib {

class AppHandle;
class AppState;

inline constexpr std::string_view kRelayNotSet = "релей не настроен";
inline constexpr std::string_view kNoGatewayForResolve = "no gateway configured";
// What a search by name says when it finds no one to add, each about the name asked for and
// with what the person can do. A name committed but not yet revealed is not on the chain yet.
inline constexpr std::string_view kNameNotOnChain =
    "В цепи нет имени «{}». Проверьте написание; имя, которое сейчас заявляют, появится, когда "
    "его раскрытие войдёт в блок, — поищите снова через минуту.";
inline constexpr std::string_view kNameOwnerUnregistered =
    "У владельца имени «{}» ещё нет регистрационной карточки: по имени его можно будет найти, "
    "когда он зарегистрируется, а пока добавьте его по адресу или карточке.";
inline constexpr std::string_view kNameOwnerRetired =
    "Регистрация владельца имени «{}» отозвана (заменена или деактивирована): попросите у него "
    "новый адрес или карточку.";

// Where to write to someone found on the chain.
struct DiscoveredCard {
  static constexpr std::string_view kJsonName = "DiscoveredCard";
  std::string mailbox;
  std::string identity_pubkey;  // hex, as the card gives it
  std::string commitment;
  uint64_t height = 0;
  bool is_request = false;  // a private registration's request card

  template <class V>
  void fields(V& v) {
    v("mailbox", mailbox);
    v("identity_pubkey", identity_pubkey);
    v("commitment", commitment);
    v("height", height);
    v("is_request", is_request);
  }
  bool operator==(const DiscoveredCard&) const = default;
};

struct TavidNameLookup {
  static constexpr std::string_view kJsonName = "TavidNameLookup";
  std::string status;  // "found" or "not_found"
  std::string name;    // empty when not found
  bool found = false;
  std::optional<std::string> owner_key_hash;  // 40 hex digits
  std::optional<std::string> owner_address;   // null when no address forms on the network
  std::optional<std::string> txid;
  std::optional<uint32_t> vout;
  std::optional<int64_t> height;
  std::optional<std::string> block_hash;
  std::optional<std::string> reveal_script_hex;
  int64_t later_claims = 0;
  int64_t indexed_height = 0;

  template <class V>
  void fields(V& v) {
    v("status", status);
    v("name", name);
    v("found", found);
    v("owner_key_hash", owner_key_hash);
    v("owner_address", owner_address);
    v("txid", txid);
    v("vout", vout);
    v("height", height);
    v("block_hash", block_hash);
    v("reveal_script_hex", reveal_script_hex);
    v("later_claims", later_claims);
    v("indexed_height", indexed_height);
  }
  bool operator==(const TavidNameLookup&) const = default;
};

struct TavidResolveOut {
  static constexpr std::string_view kJsonName = "TavidResolveOut";
  std::string name;
  std::string owner_address;
  std::string mailbox;

  template <class V>
  void fields(V& v) {
    v("name", name);
    v("owner_address", owner_address);
    v("mailbox", mailbox);
  }
  bool operator==(const TavidResolveOut&) const = default;
};

// Two lower-case hex digits per byte.
std::string tavid_to_hex(base::ByteView bytes);
// Exactly 64 hex digits of either case, else nothing.
std::optional<std::array<uint8_t, 32>> tavid_from_hex_32(std::string_view text);

// The reply for a name found or not found, with the owner's address on the labelled network.
TavidNameLookup tavid_lookup_out(messenger_app::face::Registration& registration,
                                 const messenger_app::face::TavidNameAnswer& answer,
                                 std::string_view network_label);

// A fetched card accepted for the profile: refused when it is one of this user's own
// identities; otherwise the contact's account key is cached and its messaging identity pinned
// (failures of either ignored).
base::Result<DiscoveredCard, std::string> accept_discovered_card(
    AppState& state, const messenger_app::face::RegistrationCard& card);

// The owner's card of a name through the profile's first gateway; nothing when the chain holds
// no such name. The caller holds the network lease.
base::Result<std::optional<DiscoveredCard>, std::string> tavid_find_card(AppState& state,
                                                                         std::string_view name);

// The command bodies, with the lease and on the calling thread; the commands below run them on
// the blocking pool.
base::Result<TavidNameLookup, std::string> lookup_tavid_name(AppState& state,
                                                             std::string_view name);
base::Result<DiscoveredCard, std::string> find_tavid_name(AppState& state, std::string_view name);
base::Result<TavidResolveOut, std::string> resolve_tavid_reveal(AppState& state,
                                                                std::string_view name,
                                                                std::string_view reveal_script_hex);

base::Result<TavidNameLookup, std::string> tavid_lookup_name(const AppHandle& app,
                                                             std::string_view name);
base::Result<DiscoveredCard, std::string> tavid_find_name(const AppHandle& app,
                                                          std::string_view name);
base::Result<TavidResolveOut, std::string> tavid_resolve_name(const AppHandle& app,
                                                              std::string_view name,
                                                              std::string_view reveal_script_hex);

}  // namespace app_lib
