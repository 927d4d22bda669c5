// The group context and the key schedule of an epoch: from the previous init secret, the commit
// secret and the pre-shared-key secret to the epoch's secrets, the exporter, the Welcome key and
// the confirmation tag. Plain values and free functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "mls/codec.h"
#include "mls/crypto.h"
#include "mls/extension.h"

namespace mls {

inline constexpr uint16_t kProtocolVersion = 1;

struct GroupContext {
  uint16_t version = kProtocolVersion;
  uint16_t cipher_suite = kCipherSuite;
  base::Bytes group_id;
  uint64_t epoch = 0;
  base::Bytes tree_hash;
  base::Bytes confirmed_transcript_hash;
  std::vector<Extension> extensions;

  void encode(Writer& w) const;
  base::Bytes encoded() const;
  static base::Result<GroupContext, Error> decode(Reader& r);
  bool operator==(const GroupContext&) const = default;
};

// The secrets of one epoch.
struct EpochSecrets {
  base::SecretBytes joiner_secret;
  base::SecretBytes welcome_secret;
  base::SecretBytes sender_data_secret;
  base::SecretBytes encryption_secret;
  base::SecretBytes exporter_secret;
  base::SecretBytes external_secret;
  base::SecretBytes confirmation_key;
  base::SecretBytes membership_key;
  base::SecretBytes resumption_psk;
  base::SecretBytes epoch_authenticator;
  base::SecretBytes init_secret;
};

// The joiner secret of a new epoch from the previous epoch's init secret and the commit secret.
base::SecretBytes joiner_secret(base::ByteView previous_init_secret, base::ByteView commit_secret,
                                base::ByteView group_context);
// Every secret of the epoch from its joiner secret, the pre-shared-key secret (all zeros when no
// pre-shared key is used) and the encoded group context of the epoch.
EpochSecrets epoch_secrets(base::ByteView joiner_secret, base::ByteView psk_secret,
                           base::ByteView group_context);
// The welcome secret, which a new member derives before it knows the group context.
base::SecretBytes welcome_secret(base::ByteView joiner_secret, base::ByteView psk_secret);
// The all-zero pre-shared-key secret of an epoch without pre-shared keys.
base::Bytes no_psk_secret();

// MLS-Exporter(label, context, length).
base::SecretBytes export_secret(base::ByteView exporter_secret, std::string_view label,
                                base::ByteView context, uint16_t length);

// The AEAD key and nonce that protect a Welcome's group information.
base::SecretBytes welcome_key(base::ByteView welcome_secret);
base::SecretBytes welcome_nonce(base::ByteView welcome_secret);

// The confirmation tag: MAC(confirmation_key, confirmed_transcript_hash).
base::Bytes confirmation_tag(base::ByteView confirmation_key,
                             base::ByteView confirmed_transcript_hash);

}  // namespace mls
