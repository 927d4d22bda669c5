// Settling the signed bootstrap document: the document built into the program, or the override
// file that TAVRIN_BOOTSTRAP_FILE names, is accepted only when its release signature verifies,
// it reads and passes its checks, it names this build's chain (and the running network), and
// its serial is not below the highest one this profile accepted. The verdict's summary line and
// the serial floor live in the profile's key-value store. Nothing here fails: a refusal is a
// state. Functions on the caller's store handle and thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/swarm_routing/build_chain.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_registration/release_signature.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::relay_bootstrap {

inline constexpr std::string_view kBootstrapFileVariable = "TAVRIN_BOOTSTRAP_FILE";
inline constexpr std::string_view kSerialFloorKey = "bootstrap_file_serial_floor_v1";
inline constexpr std::string_view kBootstrapStateKey = "bootstrap_file_state_v1";

// What documents are judged against: the chain this build serves and the pinned release key.
struct VerificationContext {
  swarm_routing::BuildChain chain;
  messenger_registration::release_signature::MinisignPublicKey release_key;
};

// The document and its detached minisign signature.
struct SignedDocument {
  base::ByteView document;
  base::ByteView signature;
};

struct BootstrapLoadError {
  struct ChainRefused {
    swarm_routing::ChainBindRefusal refusal;
    bool operator==(const ChainRefused&) const = default;
  };
  struct NotConfigured {
    bool operator==(const NotConfigured&) const = default;
  };
  struct Missing {
    std::string path;
    bool operator==(const Missing&) const = default;
  };
  struct Unreadable {
    std::string path;
    std::string os_error;
    bool operator==(const Unreadable&) const = default;
  };
  struct Rejected {
    messenger_registration::bootstrap::BootstrapError error;
    bool operator==(const Rejected&) const = default;
  };
  struct WrongChain {
    std::string document_chain;
    std::string running_label;
    bool operator==(const WrongChain&) const = default;
  };
  struct Unsigned {
    std::string signature_path;
    bool operator==(const Unsigned&) const = default;
  };
  struct SignatureRejected {
    messenger_registration::release_signature::ReleaseSignatureError error;
    bool operator==(const SignatureRejected&) const = default;
  };
  std::variant<ChainRefused, NotConfigured, Missing, Unreadable, Rejected, WrongChain, Unsigned,
               SignatureRejected>
      reason;
  bool operator==(const BootstrapLoadError&) const = default;
};

std::string display(const BootstrapLoadError& error);

struct BootstrapState {
  struct NotInBuild {
    bool operator==(const NotInBuild&) const = default;
  };
  struct Refused {
    BootstrapLoadError error;
    bool embedded;  // the build's document, not the override file
    bool operator==(const Refused&) const = default;
  };
  struct Accepted {
    messenger_registration::bootstrap::TavrinBootstrapV1 document;
    bool embedded;
    bool operator==(const Accepted&) const = default;
  };
  std::variant<NotInBuild, Refused, Accepted> value;

  // "not_in_build", "refused origin=…: …" or "accepted origin=… serial=… not_after=… chain=…
  // gateways=… clearnet=… onion=…".
  std::string summary() const;
  bool operator==(const BootstrapState&) const = default;
};

// TAVRIN_BOOTSTRAP_FILE trimmed; none when unset, not UTF-8 or blank.
std::optional<std::filesystem::path> bootstrap_file_path();

// The build's context: its chain and its release key (the developer network's in a developer
// build that runs on it).
VerificationContext build_verification_context();

// Verifies the signature over the exact bytes, then reads and checks the document at `now`
// (known serial 0; the profile's floor is applied by the callers below).
base::Result<messenger_registration::bootstrap::TavrinBootstrapV1, BootstrapLoadError>
accept_signed(const VerificationContext& context, base::ByteView document, base::ByteView signature,
              std::string_view now);

// With an override path its file is the only candidate; without one the embedded document.
BootstrapState decide_bootstrap_under(const VerificationContext& context,
                                      std::optional<SignedDocument> embedded,
                                      const std::optional<std::filesystem::path>& override_path,
                                      std::string_view now, uint64_t serial_floor,
                                      std::optional<std::string_view> running_label);

// Decides at `now` (Unix seconds; 0 when the clock reads before 1970) against the stored floor,
// raises the floor to an accepted serial above it and stores the summary line.
BootstrapState settle_bootstrap_under(const VerificationContext& context,
                                      messenger_store::EncryptedDb& db,
                                      std::optional<SignedDocument> embedded,
                                      const std::optional<std::filesystem::path>& override_path,
                                      uint64_t now, std::optional<std::string_view> running_label);
BootstrapState settle_bootstrap(messenger_store::EncryptedDb& db,
                                std::optional<SignedDocument> embedded,
                                const std::optional<std::filesystem::path>& override_path,
                                uint64_t now, std::optional<std::string_view> running_label);

// The summary line of the last settle; none when absent, unreadable or not UTF-8.
std::optional<std::string> stored_bootstrap_state(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::relay_bootstrap
