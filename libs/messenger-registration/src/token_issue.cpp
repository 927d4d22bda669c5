/*
 * Signs and verifies the blinded message of a token issue with sign_bytes and verify_bytes. Both
 * functions name the same purpose and must keep doing so; a key or signature of the wrong size
 * gives false.
 */
#include "messenger_registration/token_issue.h"

#include "messenger_registration/signed_bytes.h"

namespace messenger_registration::record {

namespace {
using core_crypto::signatures::kTokenIssueStatement;
}  // namespace

base::Bytes sign_token_issue(const core_crypto::signatures::KeyPair& identity,
                             base::ByteView blind_msg) {
  return sign_bytes(identity, kTokenIssueStatement, blind_msg);
}

bool verify_token_issue(base::ByteView identity_pubkey, base::ByteView blind_msg,
                        base::ByteView sig) {
  return verify_bytes(identity_pubkey, kTokenIssueStatement, blind_msg, sig);
}

}  // namespace messenger_registration::record
