/*
 * Pins the JSON forms of two registration values: each value is written, compared with the exact
 * text and read back to an equal value. Tables of texts that must not parse then mark the reader's
 * limits, such as wrong shapes, missing members, numbers out of range and anything after the
 * value.
 */
#include "messenger_registration/registration.h"

#include <gtest/gtest.h>

namespace {

using messenger_registration::chain_proof_from_json;
using messenger_registration::ChainProof;
using messenger_registration::failure_reason_from_json;
using messenger_registration::FailureReason;
using messenger_registration::to_json;

TEST(RegistrationJson, ChainProofIsAnObjectInFieldOrder) {
  ChainProof proof{"ab12", 811, {0, 7, 255}};
  std::string text = to_json(proof);
  EXPECT_EQ(text, R"({"txid":"ab12","confirm_height":811,"proof_blob":[0,7,255]})");
  EXPECT_EQ(MUST(chain_proof_from_json(text)), proof);
  // Members in another order read the same.
  EXPECT_EQ(
      MUST(chain_proof_from_json(R"({"proof_blob":[0,7,255],"confirm_height":811,"txid":"ab12"})")),
      proof);
}

TEST(RegistrationJson, ChainProofRefusesOtherTexts) {
  // Each text breaks the form in its own way: 256 is one above the largest byte, and the last text
  // is a good object with more characters after it, so the reader has to check that nothing is
  // left over.
  for (const char* text : {
           "",
           "null",
           R"(["ab12",811,[0]])",
           R"({"txid":"ab12","confirm_height":811})",
           R"({"txid":"ab12","confirm_height":-1,"proof_blob":[]})",
           R"({"txid":"ab12","confirm_height":1,"proof_blob":[256]})",
           R"({"txid":7,"confirm_height":1,"proof_blob":[]})",
           R"({"txid":"ab12","confirm_height":1,"proof_blob":[]} x)",
       }) {
    EXPECT_FALSE(chain_proof_from_json(text)) << text;
  }
}

TEST(RegistrationJson, FailureReasonForms) {
  struct Case {
    FailureReason reason;
    const char* json;
  };
  // Kinds without a text are bare strings, and Other is an object with one member. An empty Other
  // keeps the object form, so its kind survives the round trip.
  const Case cases[] = {
      {{FailureReason::Kind::PaymentRejected, ""}, R"("PaymentRejected")"},
      {{FailureReason::Kind::ChainTimeout, ""}, R"("ChainTimeout")"},
      {{FailureReason::Kind::Cancelled, ""}, R"("Cancelled")"},
      {FailureReason::other("fee \"too\" low"), R"({"Other":"fee \"too\" low"})"},
      {FailureReason::other(""), R"({"Other":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.reason), c.json);
    EXPECT_EQ(MUST(failure_reason_from_json(c.json)), c.reason) << c.json;
  }
}

TEST(RegistrationJson, FailureReasonRefusesOtherTexts) {
  // The two forms may not be swapped: Other as a bare string and Cancelled as an object are both
  // refused.
  for (const char* text : {
           R"("Other")",
           R"("chaintimeout")",
           R"({"Other":1})",
           R"({"Cancelled":null})",
           R"({"Other":"a","x":1})",
           R"({})",
           R"(3)",
           R"("Cancelled" "Cancelled")",
           "",
       }) {
    EXPECT_FALSE(failure_reason_from_json(text)) << text;
  }
}

}  // namespace
