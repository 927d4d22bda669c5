// The signed bootstrap document that tells a fresh installation which chain it belongs to,
// which gateways it may ask first and which relay anchors it may contact before it holds a
// verified relay list: its reader (which refuses any document mentioning relay identities), its
// acceptance rules, its UTC time form, the anchors fit for a roster quorum, and the agreement
// test over roster claims of independent sources. The release signature over the document's
// bytes is checked before it is read (release_signature.h). Pure functions; plain values; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"

namespace messenger_registration::bootstrap {

inline constexpr std::string_view kSchema = "tavrin-bootstrap/v1";

struct BootstrapGateway {
  static constexpr std::string_view kJsonName = "BootstrapGateway";
  std::string url;            // base URL of the gateway's HTTPS interface
  std::string operator_name;  // "operator"; counts toward the operator floor
  std::optional<std::string> onion;
  std::optional<std::string> spki_sha256;  // 64 hex digits, the gateway's TLS pin

  template <class V>
  void fields(V& v) {
    v("url", url);
    v("operator", operator_name);
    v("onion", onion);
    v("spki_sha256", spki_sha256);
  }
  bool operator==(const BootstrapGateway&) const = default;
};

enum class AnchorKind : uint8_t { Clearnet, Onion };
constexpr std::array<std::string_view, 2> wire_names(AnchorKind) { return {"clearnet", "onion"}; }

struct BootstrapAnchor {
  static constexpr std::string_view kJsonName = "BootstrapAnchor";
  AnchorKind kind = AnchorKind::Clearnet;
  std::string endpoint;  // an HTTPS base URL, or an onion host and port without a scheme
  std::string operator_name;
  std::optional<std::string> spki_sha256;  // clearnet anchors only

  template <class V>
  void fields(V& v) {
    v("kind", kind);
    v("endpoint", endpoint);
    v("operator", operator_name);
    v("spki_sha256", spki_sha256);
  }
  bool operator==(const BootstrapAnchor&) const = default;
};

struct BootstrapError {
  enum class Kind : uint8_t {
    Parse,           // text: the JSON reader's message
    Schema,          // text: the schema found
    GenesisHash,     // text: the genesis_hash found
    SerialNotAbove,  // serial, known_serial
    BelowFloor,      // text: the shortfalls joined by "; "
    NamesRelay,      // text: "поле " and the relay field named
    Expired,         // text: not_after; other: now
    BadTime,         // text: the time text not in UTC form
  };
  Kind kind;
  std::string text;
  std::string other;
  uint64_t serial = 0;
  uint64_t known_serial = 0;
  bool operator==(const BootstrapError&) const = default;
};

std::string display(const BootstrapError& error);

struct TavrinBootstrapV1 {
  static constexpr std::string_view kJsonName = "TavrinBootstrapV1";
  std::string schema;
  std::string chain_id;
  std::string genesis_hash;  // 64 hex digits, either case
  uint64_t serial = 0;
  std::string not_after;      // UTC time form
  std::string generated_utc;  // for information only
  std::vector<BootstrapGateway> gateways;
  std::vector<BootstrapAnchor> anchors;

  // NamesRelay when the text (invalid UTF-8 replaced) contains "relay_id", "placement_id" or
  // "trst_leaf" anywhere; then the JSON (Parse), the schema and the genesis hash.
  static base::Result<TavrinBootstrapV1, BootstrapError> parse(base::ByteView bytes);
  // Serial above `known_serial`, both times readable, not expired at `now` (still valid at
  // not_after), and at least 3 gateways, 3 clearnet anchors, 3 onion anchors and 2 distinct
  // operators (BelowFloor lists every shortfall).
  base::Result<void, BootstrapError> check(std::string_view now, uint64_t known_serial) const;
  // The clearnet anchors, in document order.
  std::vector<const BootstrapAnchor*> quorum_capable_anchors() const;

  template <class V>
  void fields(V& v) {
    v("schema", schema);
    v("chain_id", chain_id);
    v("genesis_hash", genesis_hash);
    v("serial", serial);
    v("not_after", not_after);
    v("generated_utc", generated_utc, wire_json::defaulted);
    v("gateways", gateways);
    v("anchors", anchors);
  }
  bool operator==(const TavrinBootstrapV1&) const = default;
};

// Seconds since 1970-01-01T00:00:00Z of "YYYY-MM-DDTHH:MM:SSZ" (digits only in each slot;
// month 1-12, day 1-31 rolling past the month's end, hour 0-23, minute 0-59, second 0-60).
std::optional<int64_t> utc_seconds(std::string_view text);

// One source's statement about the current roster.
struct RosterClaim {
  std::string source;  // shown in refusals
  uint64_t epoch = 0;
  std::array<uint8_t, 32> root{};
  uint64_t snapshot_height = 0;
  bool operator==(const RosterClaim&) const = default;
};

struct AgreementError {
  enum class Kind : uint8_t {
    TooFewSources,          // first_value: the number of claims
    EpochDiffers,           // the first claim's source and epoch, then the other's
    RootDiffers,            // first_value: the common epoch; the two sources
    SnapshotHeightDiffers,  // the first claim's source and height, then the other's
  };
  Kind kind;
  std::string first_source;
  uint64_t first_value = 0;
  std::string second_source;
  uint64_t second_value = 0;
  bool operator==(const AgreementError&) const = default;
};

std::string display(const AgreementError& error);

// The first claim when at least two claims agree in epoch, root and snapshot height; else the
// first difference from the first claim, in claim order.
base::Result<RosterClaim, AgreementError> agree_or_refuse(std::span<const RosterClaim> claims);

}  // namespace messenger_registration::bootstrap
