/*
 * Compares identity_commitment with a frozen digest and checks that its last argument changes the
 * result.
 */
#include "messenger_registration/commitment.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace {

TEST(IdentityCommitment, MatchesTheDigestOfLabelKeySaltVersionAndLayer) {
  base::Bytes key(32, 0x11);
  base::Bytes salt(32, 0x22);
  // b3sum of "tavrin-msg:v1:reg-commit" | 32 x 0x11 | 32 x 0x22 | 00 01 | 00.
  EXPECT_EQ(base::to_hex(messenger_registration::record::identity_commitment(key, salt, 1, 0)),
            "7a372d318202e1298ded94f271e7a31d7640c4a9e119d0e0d74dc513ce245396");
  // Only the layer differs, so a digest that left it out would fail here.
  EXPECT_NE(messenger_registration::record::identity_commitment(key, salt, 1, 1),
            messenger_registration::record::identity_commitment(key, salt, 1, 0));
}

}  // namespace
