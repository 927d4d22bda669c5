// The control and application payloads byte for byte, and the texts of the MLS input errors.
#include "messenger_app/mls/payloads.h"

#include <gtest/gtest.h>

namespace messenger_app::mls {
namespace {

// Splits the payload after its first eight bytes, the length of the magic, and gives back the rest
// as text. A wrong magic is reported without ending the test, so the caller's JSON comparison
// still runs.
std::string ctrl_text(const MlsCtrl& ctrl) {
  base::Bytes payload = ctrl_plaintext(ctrl);
  EXPECT_EQ(base::as_text(base::ByteView(payload).first(8)), kCtrlMagic);
  return std::string(base::as_text(base::ByteView(payload).subspan(8)));
}

// Puts the right magic in front, so a refusal in the table comes from the JSON alone; an empty
// text leaves just the magic.
std::optional<MlsCtrl> parse_text(std::string_view json) {
  base::Bytes payload = base::to_bytes(kCtrlMagic);
  base::append(payload, base::as_bytes(json));
  return parse_ctrl(payload);
}

TEST(MlsPayloads, ControlsAreExternallyTaggedJson) {
  struct Case {
    MlsCtrl ctrl;
    const char* json;
  } cases[] = {
      {{MlsCtrl::KpRequest{{1, 2}, "Team"}}, R"({"KpRequest":{"gid":[1,2],"name":"Team"}})"},
      {{MlsCtrl::KeyPackage{{1}, {0, 1, 0, 1}}}, R"({"KeyPackage":{"gid":[1],"kp":[0,1,0,1]}})"},
      {{MlsCtrl::Welcome{{}, "", {0, 1, 0, 3}}},
       R"({"Welcome":{"gid":[],"name":"","welcome":[0,1,0,3]}})"},
      {{MlsCtrl::Commit{{1, 2}, {0, 1}}}, R"({"Commit":{"gid":[1,2],"commit":[0,1]}})"},
  };
  for (const auto& c : cases) {
    // An exact text comparison: field order, missing whitespace and byte arrays written as decimal
    // numbers are all pinned, not only the JSON's meaning.
    EXPECT_EQ(ctrl_text(c.ctrl), c.json);
    EXPECT_EQ(parse_ctrl(ctrl_plaintext(c.ctrl)), c.ctrl) << c.json;
  }
}

TEST(MlsPayloads, ControlParsing) {
  // The one value that each accepted row must give, whether its fields are reordered, joined by an
  // unknown one, written as an array or followed by a newline. Among the refused rows, 300 does
  // not fit a byte, and two tags in one object are refused although each is well formed.
  const MlsCtrl request{MlsCtrl::KpRequest{{7}, "n"}};
  struct Case {
    std::string json;
    std::optional<MlsCtrl> parsed;
  } cases[] = {
      {"", std::nullopt},
      {"{}", std::nullopt},
      {R"({"Commit":{"gid":[1],"commit":[300]}})", std::nullopt},
      {R"({"Commit":{"gid":[1]}})", std::nullopt},
      {R"({"Commit":{"gid":"01","commit":[]}})", std::nullopt},
      {R"({"Remove":{"gid":[1]}})", std::nullopt},
      {R"({"KpRequest":{"gid":[7],"name":"n"},"Commit":{"gid":[1],"commit":[]}})", std::nullopt},
      {R"({"KpRequest":{"gid":[7],"name":"n"}}x)", std::nullopt},
      {R"({"KpRequest":{"gid":[7],"name":"n","extra":{"a":[1]}}})", request},
      {R"({"KpRequest":{"name":"n","gid":[7]}})", request},
      {R"({"KpRequest":[[7],"n"]})", request},
      {"{\"KpRequest\":{\"gid\":[7],\"name\":\"n\"}}\n", request},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.json), c.parsed) << c.json;
  EXPECT_EQ(parse_ctrl(base::to_bytes(kCtrlMagic)), std::nullopt);
  // The explicit length is needed because the literal starts with a NUL, at which a plain C string
  // would end. Seven bytes are one short of the magic.
  EXPECT_EQ(parse_ctrl(base::to_bytes(std::string_view("\0TMLSC1", 7))), std::nullopt);
}

TEST(MlsPayloads, ApplicationPayloads) {
  using B = base::Bytes;
  auto with_magic = [](std::initializer_list<uint8_t> rest) {
    B out = base::to_bytes(kAppMagic);
    out.insert(out.end(), rest);
    return out;
  };
  // The group id follows the magic behind a two-byte length, high byte first: {0, 2} announces
  // 0xaa 0xbb. The message has no length of its own and takes whatever is left.
  EXPECT_EQ(app_payload(B{0xaa, 0xbb}, B{0, 1, 0, 2}), with_magic({0, 2, 0xaa, 0xbb, 0, 1, 0, 2}));
  struct Case {
    B payload;
    std::optional<std::pair<B, B>> parsed;
  } cases[] = {
      {with_magic({0, 0}), std::pair<B, B>{}},
      {with_magic({0, 2, 9, 8}), std::pair<B, B>{{9, 8}, {}}},
      {with_magic({0, 1, 9, 0, 1}), std::pair<B, B>{{9}, {0, 1}}},
      {with_magic({0, 5, 1, 2, 3, 4}), std::nullopt},
      {with_magic({0}), std::nullopt},
      {ctrl_plaintext({MlsCtrl::Commit{{1}, {0, 1}}}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_app(c.payload);
    // Must be an ASSERT: the comparisons below dereference the expected value, which is empty for
    // a refused row. {0, 5} followed by four bytes is such a row, as is a length cut to one byte.
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->gid, c.parsed->first);
      EXPECT_EQ(parsed->message, c.parsed->second);
    }
  }
  // The control magic before a message is no application payload, nor the reverse.
  B control_like = base::to_bytes(kAppMagic);
  // The JSON is a well-formed Commit, so only the magic can be the reason for the refusal.
  base::append(control_like, base::as_bytes(R"({"Commit":{"gid":[1],"commit":[0]}})"));
  EXPECT_EQ(parse_ctrl(control_like), std::nullopt);
}

TEST(MlsPayloads, ErrorTexts) {
  struct Case {
    MlsInputError error;
    const char* text;
  } cases[] = {
      {MlsInputError::ciphersuite_refused(2), "MLS ciphersuite refused: 2"},
      {MlsInputError::ciphersuite_refused(0x004D), "MLS ciphersuite refused: 77"},
      {MlsInputError::ed25519_required(), "MLS requires an Ed25519 signature key"},
      {MlsInputError::validation(::mls::Error::InvalidSignature),
       "MLS validation: MLS signature does not verify"},
      {MlsInputError::key_package_validation(::mls::Error::LifetimeExpired),
       "MLS KeyPackage validation: MLS key package is outside its lifetime"},
      {MlsInputError::other("truncated MLS header"), "truncated MLS header"},
  };
  // The suite number is shown in decimal, so 0x004D reads 77. The two validation kinds differ in
  // their prefix, ahead of the MLS error's own text, while other() passes its text through
  // unchanged.
  for (const auto& c : cases) EXPECT_EQ(display(c.error), c.text);
}

}  // namespace
}  // namespace messenger_app::mls
