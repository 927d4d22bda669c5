// TavID handle lookups: a typed name turned into its canonical form and into the gateway's
// query address, the gateway's answer about a name checked rather than believed (the name it
// speaks of, and a reveal script that must parse and register exactly that name, from which
// alone the owner's key hash is taken), the owner's payment address, and the owner's
// registration card. Everything but resolve_tavid_name is pure; that one blocks its thread on
// the gateway and the relay, holds no database handle and ends early on its stop token.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/registration/registration_card.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::registration {

using KeyHash20 = std::array<uint8_t, 20>;

// Why a lookup of a name failed. Unreachable says nothing about the name: it is never "free".
struct TavidLookupFault {
  enum class Kind : uint8_t { InvalidName, Unreachable, AnswerRefused };
  Kind kind;
  std::string text;
  bool operator==(const TavidLookupFault&) const = default;
};
// "TAVID: invalid name — {}", "TAVID: could not ask the gateway — {} (this is NOT «no such
// name»)", "TAVID: the gateway's answer was refused — {}".
std::string display(const TavidLookupFault& fault);

// The reveal the gateway's name index found.
struct TavidRevealWire {
  static constexpr std::string_view kJsonName = "TavidRevealWire";
  std::string name;
  std::string txid;
  uint32_t vout = 0;
  int64_t height = 0;
  std::string block_hash;
  std::string reveal_script_hex;
  int64_t later_claims = 0;

  template <class V>
  void fields(V& v) {
    v("name", name);
    v("txid", txid);
    v("vout", vout, wire_json::defaulted);
    v("height", height);
    v("block_hash", block_hash, wire_json::defaulted);
    v("reveal_script_hex", reveal_script_hex);
    v("later_claims", later_claims);
  }
};

// The answer of GET "{base}/tavid/name/{name}".
struct TavidNameWire {
  static constexpr std::string_view kJsonName = "TavidNameWire";
  std::string name;
  bool found = false;
  std::optional<TavidRevealWire> reveal;  // absent or null: none
  int64_t indexed_height = 0;

  template <class V>
  void fields(V& v) {
    v("name", name);
    v("found", found);
    v("reveal", reveal);
    v("indexed_height", indexed_height);
  }
};

// A registered name whose reveal passed the checks. The texts are the gateway's, unchecked;
// the owner's key hash comes from the reveal script only.
struct TavidNameHit {
  std::string name;  // canonical
  std::string txid;
  std::string block_hash;
  std::string reveal_script_hex;  // as sent, untrimmed
  int64_t height = 0;
  int64_t later_claims = 0;
  int64_t indexed_height = 0;
  uint32_t vout = 0;
  KeyHash20 owner_key_hash{};
  bool operator==(const TavidNameHit&) const = default;
};

namespace tavid_answers {
struct Taken {
  TavidNameHit hit;
  bool operator==(const Taken&) const = default;
};
// The index holds no reveal of the name up to this height.
struct Free {
  int64_t indexed_height = 0;
  bool operator==(const Free&) const = default;
};
}  // namespace tavid_answers
using TavidNameAnswer = std::variant<tavid_answers::Taken, tavid_answers::Free>;

struct TavidResolution {
  std::string name;  // canonical
  std::string owner_address;
  RegistrationCard card;
  KeyHash20 owner_key_hash{};
  bool operator==(const TavidResolution&) const = default;
};

// Trimmed, ASCII letters lowered, then held to the name rules; "invalid TAVID name: {}" with
// the rule's text otherwise.
base::Result<std::string, std::string> canonical_tavid_name(std::string_view name);

// "{base without trailing /}/tavid/name/{canonical name}"; InvalidName for a name that fails,
// or that is not a bare name fit for an address.
base::Result<std::string, TavidLookupFault> tavid_name_query_url(std::string_view base,
                                                                 std::string_view name);

// The gateway's answer about `name` (its status and body) judged: only a 200 is an index
// result, and a found name must come with a reveal of exactly that name.
base::Result<TavidNameAnswer, TavidLookupFault> tavid_answer_from_http(std::string_view name,
                                                                       uint16_t status,
                                                                       base::ByteView body);

// The owner's key hash of a reveal script that registers exactly `name`.
base::Result<KeyHash20, std::string> tavid_owner_from_reveal(std::string_view name,
                                                             base::ByteView script);

// The owner's pay-to-witness-key-hash address on the labelled network; an unknown label is
// refused, never guessed.
base::Result<std::string, std::string> tavid_owner_address(const KeyHash20& key_hash,
                                                           std::string_view network_label);

// The name's owner address and the owner's registration card, looked up by that address.
base::Result<TavidResolution, std::string> resolve_tavid_name(
    std::string_view gateway_base, const DocumentRelays& relays,
    const messenger_relay_client::TransportConfig& transport, std::string_view network_label,
    std::string_view name, const KeyHash20& owner_key_hash, std::stop_token stop = {});

}  // namespace messenger_app::registration
