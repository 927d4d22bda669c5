/*
 * Verifies release files against minisign signatures: a public key and a signature text are
 * parsed, and the result is either the trusted comment or an error that names the step at fault.
 * Fixtures from the real tool show what must be accepted, crafted ones what the strict Ed25519
 * check must refuse, and small helpers change one line or one blob of a good signature to reach
 * the other refusals. The file's signature is checked before the one over the trusted comment, so
 * TrustedCommentInvalid means that the first has passed.
 */
#include "messenger_registration/release_signature.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/encoding.h"
#include "text_edit.h"

namespace {

namespace rs = messenger_registration::release_signature;
using rs::MinisignPublicKey;
using rs::ReleaseSignatureError;
using ReleaseKind = ReleaseSignatureError::Kind;

// Made once with Debian's minisign 0.11 (-G -W; -S prehashed and -S -l legacy) over kFile.
constexpr std::string_view kFile = "tavrin release file\n";
constexpr std::string_view kReleasePub =
    "untrusted comment: minisign public key 68D60FEFD9327D3C\n"
    "RWQ8fTLZ7w/WaC4cid+mzOZb9YLdFqAkM0qVU8n3BxDTYaj0hYTcp3mc\n";
constexpr std::string_view kPrehashedSig =
    "untrusted comment: signature from minisign secret key\n"
    "RUQ8fTLZ7w/WaEf00xsA3ElYWoX7dm6pttkxnWjlhg4exNuyoog86AMX3u8lPmHYfzBAHE+mHFMW"
    "wfzHSKtg4RQDKtkpjGba3ws=\n"
    "trusted comment: release 3 trailing  \n"
    "ElFkdB4jlNsU2mitGP0u9Ldor8U2hDNQBlpTTTmEZMGdxFhroNBwJJEvYgPeR3mtQmKt4Vfa7O5914lTNNqGCw==\n";
constexpr std::string_view kLegacySig =
    "untrusted comment: signature from minisign secret key\n"
    "RWQ8fTLZ7w/WaEKoEgMPsjBygh/XQqGQW4oCD8huLEF2K/jKDTrwm7sR/WdS1gLXrZYUdkqkKu8Z"
    "7KAYRS0uucQyZOHDARAqMQs=\n"
    "trusted comment: legacy release\n"
    "DQxlNxSxkzZ97xNZ2ZDJPeIlzfFv5093/mA8/RvMfUkcfK5zUimfwp4g2bZapg34/S52XLyJiPwXqDKAIqmnBg==\n";
constexpr std::string_view kOtherKeySig =
    "untrusted comment: signature from minisign secret key\n"
    "RURigf2RN7G3F7e49aHsqzybsa3aoUV+P93QpdM1xB9M0WZnETwxW1mpV2a7g+6yjwU4VNWnnVpQ"
    "JXeKZvrnJRZ7SEsx5Jegpgo=\n"
    "trusted comment: other\n"
    "nTBQALb4NVcok/Wu5VPue30QggPSUJl3o/fLN3D4eUk/sjVVQTmj10g5y2yAvOOATdHbuiBN19L6BmCXNWzeAA==\n";

// Built in Python (RFC 8032 arithmetic, checked against cryptography's signer): signatures
// that the cofactorless equation accepts but the strict check must refuse, key id
// 0807060504030201, trusted comment "crafted".
constexpr std::string_view kSmallOrderKeyPub =
    "untrusted comment: crafted key\n"
    "RWQBAgMEBQYHCAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";
constexpr std::string_view kSmallOrderKeySig =
    "untrusted comment: crafted\n"
    "RWQBAgMEBQYHCO9PYvhHlzOth5z6ztPImpw53U/Hle8u+hw+r+TXKaCBOTAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAA=\n"
    "trusted comment: crafted\n"
    "709i+EeXM62HnPrO08ianDndT8eV7y76HD6v5NcpoIE5MAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\n";
constexpr std::string_view kCraftedPub =
    "untrusted comment: crafted key\n"
    "RWQBAgMEBQYHCP0XJDhaoMdbZPt4zWAvodmR/ev3axPFjtcC6sg16fYY\n";
constexpr std::string_view kSmallOrderRSig =
    "untrusted comment: crafted\n"
    "RWQBAgMEBQYHCAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAbrVoKmv/GVbjKRoC1Ks9"
    "oEFuFHYperQ0hhTskSziJwU=\n"
    "trusted comment: crafted\n"
    "LM1pjnQUX09N7J8CmgBE7DOlk1yBTb1+6FxPxFrT0hZl7ScbXstESDHximmjjuLIA/EXuNXg3qxODis7NSPfCQ==\n";
constexpr std::string_view kLargeSGlobalSig =
    "untrusted comment: crafted\n"
    "RWQBAgMEBQYHCOrYqXE4k8P9iQzmPJnbRAGSb1xKPSc0ytB1EQHP2R04EkbGyWr9VF9wfJsFZ2/F"
    "Slfdk1sBUQ7+eaWbguVS9g8=\n"
    "trusted comment: crafted\n"
    "ELdMaZvDtqvsYdqIa2wIxk5R+5vzRhwdUrcIMTH4H9ZsYwvV+u9YYv+nWCamhzoW7GGayzR4wO776dWlY67gEw==\n";
// Differs from kLargeSGlobalSig only in the second half of the comment signature, the number S.
// That this one verifies shows that the other is refused for its S and nothing else.
constexpr std::string_view kCraftedGoodSig =
    "untrusted comment: crafted\n"
    "RWQBAgMEBQYHCOrYqXE4k8P9iQzmPJnbRAGSb1xKPSc0ytB1EQHP2R04EkbGyWr9VF9wfJsFZ2/F"
    "Slfdk1sBUQ7+eaWbguVS9g8=\n"
    "trusted comment: crafted\n"
    "ELdMaZvDtqvsYdqIa2wIxk5R+5vzRhwdUrcIMTH4H9Z/jxV44IxGCikLYYPHjVsB7GGayzR4wO776dWlY67gAw==\n";

MinisignPublicKey key_of(std::string_view text) { return MinisignPublicKey::parse(text).value(); }

base::Result<std::string, ReleaseSignatureError> verify(std::string_view key, std::string_view file,
                                                        std::string_view signature) {
  return rs::verify_minisign(key_of(key), base::as_bytes(file), base::as_bytes(signature));
}

using registration_test::replace;

// Line `index` (from 0) of a signature file replaced through `change`.
std::string with_line(std::string_view signature, size_t index,
                      const std::function<std::string(std::string)>& change) {
  // Each line of the input must end in '\n', as the fixtures' lines do, since the position after
  // it carries the loop forward. A change that returns an empty text leaves an empty line in
  // place, which the parser does not count.
  std::string out;
  size_t line = 0;
  for (size_t start = 0; start < signature.size(); ++line) {
    size_t end = signature.find('\n', start);
    std::string text(signature.substr(start, end - start));
    out += (line == index ? change(text) : text) + "\n";
    start = end + 1;
  }
  return out;
}

// The signature blob of line 2 with its bytes changed and encoded again.
std::string with_blob(std::string_view signature, const std::function<void(base::Bytes&)>& change) {
  // Index 1 is the line with the 74 bytes of algorithm (2), key id (8) and signature (64), so
  // bytes 0 and 1 select the algorithm. Encoding again keeps the text valid Base64, and a refusal
  // then comes from the bytes themselves.
  return with_line(signature, 1, [&](std::string line) {
    auto blob = rs::b64_decode(line).value();
    change(blob);
    return base::to_base64(blob);
  });
}

TEST(ReleaseSignature, FilesSignedByMinisignVerifyInBothForms) {
  EXPECT_EQ(verify(kReleasePub, kFile, kPrehashedSig).value(), "release 3 trailing  ");
  EXPECT_EQ(verify(kReleasePub, kFile, kLegacySig).value(), "legacy release");
  // The id is taken from the key blob, not from the comment line, which nothing signs; the two
  // merely agree here.
  EXPECT_EQ(rs::key_id_display(key_of(kReleasePub).key_id()), "68D60FEFD9327D3C");

  std::string plain(kPrehashedSig);
  std::string crlf;
  for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Carriage returns before a line end and lines of white space alone do not matter, and the last
  // line end may be missing. The trusted comment still comes back with its two trailing blanks, so
  // only the line end is stripped from it.
  const std::string layouts[] = {
      crlf,
      replace(plain, "\ntrusted", "\n\n \t\r\n\ntrusted"),
      plain.substr(0, plain.size() - 1),  // no final line end
      plain + "\n\n",
      replace(plain, "\n", "\r\r\n"),
  };
  for (const auto& layout : layouts) {
    EXPECT_EQ(verify(kReleasePub, kFile, layout).value(), "release 3 trailing  ") << layout;
  }
}

TEST(ReleaseSignature, RefusalsNameTheirStep) {
  std::string sig(kPrehashedSig);
  auto malformed = [](std::string reason) {
    return ReleaseSignatureError{ReleaseKind::MalformedSignature, std::move(reason), {}};
  };
  struct Case {
    const char* name;
    std::string file;
    std::string signature;
    ReleaseSignatureError error;
  };
  // UTF-8 is checked before lines are counted: the added byte 0xff would also make a fifth line,
  // yet the encoding is reported. The key id is compared before the file signature, so a signature
  // by another key gives KeyIdMismatch, with the signer's id first and the expected one second. An
  // invalid algorithm byte is shown as U+FFFD. A legacy signature relabelled as prehashed fails
  // because that form signs a hash of the file, not the file itself.
  const Case cases[] = {
      {"a fifth line", std::string(kFile), sig + "extra\n", malformed("5 непустых строк вместо 4")},
      {"three lines", std::string(kFile), with_line(sig, 3, [](auto) { return ""; }),
       malformed("3 непустых строк вместо 4")},
      {"not UTF-8", std::string(kFile), sig + "\xff", malformed("не UTF-8")},
      {"first line with a leading blank", std::string(kFile), " " + sig,
       malformed("первая строка не «untrusted comment:»")},
      {"trusted comment without its blank", std::string(kFile),
       replace(sig, "\ntrusted comment: ", "\ntrusted comment:"),
       malformed("третья строка не «trusted comment: »")},
      {"white space inside the signature", std::string(kFile),
       with_line(sig, 1, [](std::string l) { return l.insert(8, " "); }),
       malformed("подпись не base64")},
      {"short signature blob", std::string(kFile),
       with_blob(sig, [](base::Bytes& b) { b.pop_back(); }),
       malformed("подпись 73 байт вместо 74")},
      {"comment signature not base64", std::string(kFile),
       with_line(sig, 3, [](std::string l) { return l.replace(0, 1, "-"); }),
       malformed("подпись комментария не base64")},
      {"short comment signature", std::string(kFile),
       with_line(sig, 3,
                 [](std::string l) {
                   // The remaining 63 bytes still encode as valid Base64, so the length check is
                   // what refuses them.
                   auto bytes = rs::b64_decode(l).value();
                   bytes.pop_back();
                   return base::to_base64(bytes);
                 }),
       malformed("подпись комментария 63 байт вместо 64")},
      {"lower-case first algorithm letter",
       std::string(kFile),
       with_blob(sig, [](base::Bytes& b) { b[0] = 'e'; }),
       {ReleaseKind::UnknownAlgorithm, "eD", {}}},
      {"invalid algorithm bytes",
       std::string(kFile),
       with_blob(sig, [](base::Bytes& b) { b[1] = 0xff; }),
       {ReleaseKind::UnknownAlgorithm, "E\xEF\xBF\xBD", {}}},
      {"another key",
       std::string(kFile),
       std::string(kOtherKeySig),
       {ReleaseKind::KeyIdMismatch, "17B7B13791FD8162", "68D60FEFD9327D3C"}},
      {"changed file",
       replace(std::string(kFile), "release", "Release"),
       sig,
       {ReleaseKind::FileSignatureInvalid, {}, {}}},
      {"legacy signature read as prehashed",
       std::string(kFile),
       with_blob(kLegacySig, [](base::Bytes& b) { b[1] = 'D'; }),
       {ReleaseKind::FileSignatureInvalid, {}, {}}},
      {"trailing blanks of the comment removed",
       std::string(kFile),
       replace(sig, "trailing  \n", "trailing\n"),
       {ReleaseKind::TrustedCommentInvalid, {}, {}}},
  };
  for (const auto& c : cases) {
    auto result = verify(kReleasePub, c.file, c.signature);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name << ": " << rs::debug(result.error());
  }
  // White space around the Base64 lines is accepted.
  auto padded = with_line(sig, 1, [](std::string l) { return " \t" + l + " "; });
  // Trimming also covers the no-break space U+00A0, written here as its UTF-8 bytes C2 A0. Inside
  // a Base64 line white space is refused, as a case above shows.
  padded = with_line(padded, 3, [](std::string l) { return "\xC2\xA0" + l + "\t"; });
  EXPECT_TRUE(verify(kReleasePub, kFile, padded).has_value());
}

TEST(ReleaseSignature, StrictVerificationRefusesWhatTheLaxEquationAccepts) {
  EXPECT_EQ(verify(kCraftedPub, kFile, kCraftedGoodSig).value(), "crafted");
  struct Case {
    const char* name;
    std::string_view key;
    std::string_view signature;
    ReleaseKind kind;
  };
  // Ed25519 works with a point of prime order L in a group that also has a few points of small
  // order. Such points as key or R can satisfy the plain equation, and so can S + L in place of S,
  // since adding L changes nothing in it. The strict check refuses all three. The last case ends
  // in TrustedCommentInvalid, so its file signature was accepted.
  const Case cases[] = {
      {"small-order key", kSmallOrderKeyPub, kSmallOrderKeySig, ReleaseKind::FileSignatureInvalid},
      {"R of small order", kCraftedPub, kSmallOrderRSig, ReleaseKind::FileSignatureInvalid},
      {"S + L in the comment signature", kCraftedPub, kLargeSGlobalSig,
       ReleaseKind::TrustedCommentInvalid},
  };
  for (const auto& c : cases) {
    auto result = verify(c.key, kFile, c.signature);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
  }
}

TEST(MinisignPublicKey, ParsesTheKeyLineAndRefusesTheRest) {
  // The key file's second line, without its line end. Parsing takes it alone as well as inside the
  // whole file, skips blank lines before it and ignores what follows it.
  std::string key_line = std::string(kReleasePub).substr(kReleasePub.find('\n') + 1);
  key_line.pop_back();
  EXPECT_EQ(key_of(key_line).key_id(), key_of(kReleasePub).key_id());
  EXPECT_EQ(key_of("\r\n  " + key_line + " \r\nignored line\n").public_key(),
            key_of(kReleasePub).public_key());

  auto key_bytes = rs::b64_decode(key_line).value();
  auto encoded = [&](const std::function<void(base::Bytes&)>& change) {
    auto bytes = key_bytes;
    change(bytes);
    return base::to_base64(bytes);
  };
  struct Case {
    std::string text;
    const char* reason;
  };
  // The 16 characters give 16 / 4 * 3 = 12 bytes, where a key needs 2 for the algorithm, 8 for the
  // id and 32 for the key, 42 in all. Those 42 bytes take 56 characters; dropping one leaves 55,
  // not a multiple of four, so that text fails as Base64.
  const Case cases[] = {
      {"", "пусто"},
      {"untrusted comment: minisign public key 68D60FEFD9327D3C\n", "пусто"},
      {" \n\t\n", "пусто"},
      {"RWQ8fTLZ7w/WaC4c", "12 байт вместо 42"},
      {key_line.substr(1), "не base64"},
      {encoded([](base::Bytes& b) { b[1] = 'D'; }), "алгоритм ключа не Ed"},
      // y = 2^255 - 1 is not below the field prime.
      {encoded([](base::Bytes& b) {
         // The key starts after 2 algorithm bytes and 8 id bytes. It is little-endian and its top
         // bit is the sign of x, so 0x7f in the last byte leaves that bit clear and sets y above
         // the prime 2^255 - 19. Parsing itself refuses such a key, before any signature is seen.
         std::fill(b.begin() + 10, b.end(), 0xff);
         b.back() = 0x7f;
       }),
       "не точка кривой"},
  };
  for (const auto& c : cases) {
    auto parsed = MinisignPublicKey::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), (ReleaseSignatureError{ReleaseKind::MalformedKey, c.reason, {}})) << c.text;
  }
}

TEST(ReleaseSignatureBase64, GroupsOfFourWithoutCheckingUnusedBits) {
  struct Case {
    const char* text;
    std::optional<const char*> hex;
  };
  // Two digits carry 12 bits, of which one byte uses 8. The digit g is 32 and h is 33, so Zg== and
  // Zh== differ only in the 4 unused bits and both give 66. Padding may stand only at the end, an
  // empty text is refused, and the URL-safe digits - and _ are not accepted.
  const Case cases[] = {
      {"Zm9v", "666f6f"},     {"Zg==", "66"},
      {"Zh==", "66"},  // non-zero unused bits are accepted
      {"Zm8=", "666f"},       {"Zm9vYg==", "666f6f62"},
      {"", std::nullopt},     {"Zm9", std::nullopt},
      {"Z===", std::nullopt}, {"Zg==Zm9v", std::nullopt},
      {"Z=g=", std::nullopt}, {"Zm 9", std::nullopt},
      {"Zm-_", std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = rs::b64_decode(c.text);
    if (c.hex) {
      ASSERT_TRUE(decoded.has_value()) << c.text;
      EXPECT_EQ(base::to_hex(*decoded), *c.hex);
    } else {
      EXPECT_FALSE(decoded.has_value()) << c.text;
    }
  }
}

TEST(ReleaseSignatureError, DisplayAndDebugTexts) {
  struct Case {
    ReleaseSignatureError error;
    const char* display;
    const char* debug;
  };
  // The display text ends with the kind in brackets; the debug text gives the kind and its quoted
  // details. For KeyIdMismatch the order of the details matters: the signer's id first, the pinned
  // key's second. The last two kinds carry no details.
  const Case cases[] = {
      {{ReleaseKind::MalformedKey, "пусто", {}},
       "ключ выпуска не разбирается: пусто [MalformedKey]",
       "MalformedKey(\"пусто\")"},
      {{ReleaseKind::MalformedSignature, "не UTF-8", {}},
       "файл подписи не разбирается: не UTF-8 [MalformedSignature]",
       "MalformedSignature(\"не UTF-8\")"},
      {{ReleaseKind::UnknownAlgorithm, "eD", {}},
       "алгоритм подписи «eD» неизвестен [UnknownAlgorithm]",
       "UnknownAlgorithm(\"eD\")"},
      {{ReleaseKind::KeyIdMismatch, "17B7B13791FD8162", "68D60FEFD9327D3C"},
       "подписано ключом 17B7B13791FD8162, а сборка знает ключ выпуска 68D60FEFD9327D3C "
       "[KeyIdMismatch]",
       "KeyIdMismatch { signed_by: \"17B7B13791FD8162\", pinned: \"68D60FEFD9327D3C\" }"},
      {{ReleaseKind::FileSignatureInvalid, {}, {}},
       "подпись выпуска не сходится с файлом — файл менялся после подписи [FileSignatureInvalid]",
       "FileSignatureInvalid"},
      {{ReleaseKind::TrustedCommentInvalid, {}, {}},
       "подпись доверенного комментария не сходится [TrustedCommentInvalid]",
       "TrustedCommentInvalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rs::display(c.error), c.display);
    EXPECT_EQ(rs::debug(c.error), c.debug);
  }
}

}  // namespace
