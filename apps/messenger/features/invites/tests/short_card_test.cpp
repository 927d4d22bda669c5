// Short contact cards: sealing and the link's form, the blob id and the sender token against
// b3sum, and publishing and resolving against scripted relays on loopback that answer as a
// relay would (or refuse, or serve the wrong blob). The real relays are in tests/e2e.
#include "messenger_app/invites/short_card.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/encoding.h"
#include "http/testing/loopback_server.h"
#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::card {
namespace {

namespace t = messenger_app::testing;
namespace ht = http::testing;
using messenger_relay_client::TransportConfig;

// The size is a parameter so that tests can build keys of the wrong length: 32 bytes give 43
// symbols, 31 give 42 and 33 give 44.
std::string key_text(size_t size, uint8_t fill = 7) {
  return base::to_base64(base::Bytes(size, fill), base::Base64::UrlUnpadded);
}

TEST(ShortCardSealing, LinkNamesTheBlobAndCarriesTheKey) {
  const base::Bytes text = base::to_bytes("tavrin:contact#eyJ2IjoxfQ");
  SealedCard card = seal_card(text);
  // Sealing adds a fixed 40 bytes, so this 25-byte text becomes a 65-byte blob.
  EXPECT_EQ(card.blob.size(), text.size() + 40);
  EXPECT_EQ(card.blob_id, blob_id_of(card.blob));
  // After the prefix come 64 hex digits of blob id, one "#" and 43 symbols of key, since 32 bytes
  // need 43 base64 symbols without padding.
  EXPECT_EQ(card.link.size(), kCardPrefix.size() + 64 + 1 + 43);
  EXPECT_EQ(card.link.substr(0, kCardPrefix.size() + 65),
            std::string(kCardPrefix) + card.blob_id + "#");
  auto parsed = parse_card_link(card.link);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->blob_id, card.blob_id);
  EXPECT_EQ(open_card(card.blob, parsed->key.view()), text);
  // A fresh key and nonce each time.
  SealedCard again = seal_card(text);
  EXPECT_NE(again.blob_id, card.blob_id);
  // The last 43 characters are the key text alone, so this shows that the key itself changed and
  // not just the id in front of it.
  EXPECT_NE(again.link.substr(again.link.size() - 43), card.link.substr(card.link.size() - 43));

  // Both inputs are tried with the right key. One has a single bit flipped in its last byte; the
  // other is shorter than the 40 bytes sealing adds, so it cannot hold even an empty text. Each
  // must give an empty result, not a partial text.
  base::Bytes changed = card.blob;
  changed.back() ^= 0x80;
  const base::Bytes short23(card.blob.begin(), card.blob.begin() + 23);
  for (const auto& blob : {changed, short23}) {
    EXPECT_EQ(open_card(blob, parsed->key.view()), std::nullopt);
  }
  // An intact blob is refused too when the key comes from another card, even one sealed from the
  // same text.
  EXPECT_EQ(open_card(card.blob, parse_card_link(again.link)->key.view()), std::nullopt);
}

// The expected digest was computed outside this code. Sealing and resolving share blob_id_of, so
// they would still agree with each other if the hash or the letter case changed; this fixed value
// would not.
TEST(ShortCardSealing, BlobIdIsTheLowerCaseBlake3OfTheWholeBlob) {
  // b3sum of the bytes 00 … 3f.
  EXPECT_EQ(blob_id_of(t::byte_range(64)),
            "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98");
}

TEST(ShortCardLink, AcceptedAndRefusedForms) {
  const std::string key = key_text(32);
  const std::string id(64, 'a');
  // Surrounding white space is dropped, U+3000 included, and the id may be 1 to 128 hex digits,
  // kept in the case it was written in. The key must decode to exactly 32 bytes with no padding
  // and nothing after it. In the last row 42 symbols carry 252 bits, so the 43rd supplies 4 key
  // bits and 2 spare ones; "B" is 000001, which leaves the spare bits at 01, and the link is
  // refused.
  struct Case {
    std::string link;
    std::optional<std::string> id;
  } cases[] = {
      {" \n" + std::string(kCardPrefix) + id + "#" + key + "\u3000", id},
      {std::string(kCardPrefix) + "ABCDEF0123#" + key, "ABCDEF0123"},
      {std::string(kCardPrefix) + "0#" + key, "0"},
      {std::string(kCardPrefix) + std::string(128, 'f') + "#" + key, std::string(128, 'f')},
      {std::string(kCardPrefix) + "#" + key, std::nullopt},
      {std::string(kCardPrefix) + std::string(129, 'f') + "#" + key, std::nullopt},
      {std::string(kCardPrefix) + "abcg#" + key, std::nullopt},
      {std::string(kCardPrefix) + id + "#" + key_text(31), std::nullopt},
      {std::string(kCardPrefix) + id + "#" + key_text(33), std::nullopt},
      {std::string(kCardPrefix) + id + "#" + key + "=", std::nullopt},
      {std::string(kCardPrefix) + id + "#" + key + "#", std::nullopt},
      {std::string(kCardPrefix) + id + "#" + key.substr(0, 42) + "#", std::nullopt},
      {std::string(kCardPrefix) + id + key, std::nullopt},
      {"TAVRIN:C#" + id + "#" + key, std::nullopt},
      {"tavrin:c", std::nullopt},
      // The last symbol's leftover bits must be zero.
      {std::string(kCardPrefix) + id + "#" + key.substr(0, 42) + "B", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_card_link(c.link);
    // A fatal check, because the lines below dereference c.id: once it passes, a parsed link
    // implies an expected id.
    ASSERT_EQ(parsed.has_value(), c.id.has_value()) << c.link;
    if (parsed) {
      EXPECT_EQ(parsed->blob_id, *c.id);
      EXPECT_EQ(base::to_hex(parsed->key.view()), base::to_hex(base::Bytes(32, 7)));
    }
  }
}

TEST(ShortCardToken, OneTokenPerHourOfTheBlindingKey) {
  t::TempDir dir;
  auto db = t::scratch_db(dir);
  // The key is stored as the raw bytes 00 to 1f, the same key the expected values below were made
  // with.
  t::put(db, "blinding_key", t::byte_range(32));
  using std::chrono::seconds;
  auto at = [](int64_t secs) { return std::chrono::system_clock::time_point(seconds(secs)); };
  // b3sum --keyed (key 00 … 1f) over "tavrin-msg:v1:sender-blind",
  // "tavrin:publish:contact-sealed-card" and the hour 472222 (then 472223) as 8 bytes big-endian.
  const std::string hour = "3fe43dd44c89e1ab98cd904547729286";
  const std::string next = "5bb6bfc26aac66c343936427b0b1f307";
  // The hour is the Unix time divided by 3600, rounded down. 1,699,999,200 is exactly 472222 hours
  // and 1,700,002,799 is the last second of that hour, so both give one token; a second later hour
  // 472223 begins and the token changes.
  EXPECT_EQ(base::to_hex(*contact_card_sender_token_at(db, at(1'699'999'200))), hour);
  EXPECT_EQ(base::to_hex(*contact_card_sender_token_at(db, at(1'700'002'799))), hour);
  EXPECT_EQ(base::to_hex(*contact_card_sender_token_at(db, at(1'700'002'800))), next);

  t::TempDir other;
  auto keyless = t::scratch_db(other);
  // This test puts no blinding key in the second store and has its operations cancelled, so no
  // token can be derived. The caller must get an empty result, not a token made from some
  // substitute key.
  ASSERT_TRUE(keyless.cancel_operations_when([] { return true; }).has_value());
  EXPECT_EQ(contact_card_sender_token(keyless), std::nullopt);
}

// A relay that answers every request with the same bytes and keeps what it was asked.
class ScriptedRelay {
 public:
  // The handler captures this, so a relay must stay at the address where it was built. The
  // factories below return a temporary directly, which C++17 constructs in the caller's variable
  // without a move.
  explicit ScriptedRelay(std::string answer)
      : server_([this, answer = std::move(answer)](ht::Connection& connection) {
          std::string request = connection.read_request();
          {
            // The request is recorded before the answer is written, so a client that has its
            // answer can rely on requests() already showing it. The lock ends before the write and
            // is not held during network output.
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
          }
          connection.write(answer);
        }) {}

  // The blob is served whatever id the request names, which lets a test play a relay that returns
  // the wrong blob.
  static ScriptedRelay serving(base::ByteView blob) {
    return ScriptedRelay(
        ht::http_response(200, base::as_text(blob), "Content-Type: application/octet-stream\r\n"));
  }
  static ScriptedRelay status(int code) { return ScriptedRelay(ht::http_response(code, "")); }

  std::string base() const { return server_.base(); }
  std::vector<std::string> requests() const {
    // The copy is made under the lock, so callers can read it while the server thread goes on
    // recording.
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
  // Declared last so that the mutex and the list exist before the server can run the handler, and
  // so that the server is destroyed before them.
  ht::LoopbackServer server_;
};

// The answer names the card's own blob id; a 200 alone does not count as acceptance, as the odd
// answer in the last test shows.
ScriptedRelay accepting(const SealedCard& card) {
  return ScriptedRelay(
      ht::http_response(200, R"({"blob_id":")" + card.blob_id + R"(","size_bucket":1024})",
                        "Content-Type: application/json\r\n"));
}

class ShortCardRelays : public ::testing::Test {
 protected:
  base::Result<base::Bytes, std::string> resolve(std::vector<std::string> bases,
                                                 std::string_view link) {
    return resolve_card_link_swarm(bases, link, TransportConfig::direct());
  }
  base::Result<std::string, std::string> publish(std::vector<std::string> bases) {
    return publish_sealed_card_swarm(bases, card_, TransportConfig::direct(), token_);
  }

  const base::Bytes text_ = base::to_bytes("tavrin:contact#card-text");
  // Built from text_, so it must stay declared after it. Each test has its own fixture object and
  // therefore a fresh key and blob id.
  SealedCard card_ = seal_card(text_);
  // Bytes below 0x10 and above 0x7F show that the header's hex keeps leading zeros and treats
  // bytes as unsigned.
  SenderToken token_ = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};
};

TEST_F(ShortCardRelays, ResolutionMovesOnUntilABlobMatchesAndOpens) {
  // The same text sealed again has another key and nonce, hence another blob id, so this relay's
  // answer fails the hash check.
  ScriptedRelay other_blob = ScriptedRelay::serving(seal_card(text_).blob);
  ScriptedRelay missing = ScriptedRelay::status(404);
  ScriptedRelay holder = ScriptedRelay::serving(card_.blob);
  ScriptedRelay never_asked = ScriptedRelay::serving(card_.blob);
  // The first address is refused for not being https, the second serves a blob with another hash
  // and the third answers 404. None of these ends the search; the fourth does, so the fifth must
  // see no request.
  auto text = resolve({"http://relay.example", other_blob.base(), missing.base(), holder.base(),
                       never_asked.base()},
                      "  " + card_.link + "\n");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, text_);
  ASSERT_EQ(holder.requests().size(), 1u);
  EXPECT_TRUE(holder.requests()[0].starts_with("GET /v1/blob/" + card_.blob_id + " "))
      << holder.requests()[0];
  EXPECT_TRUE(never_asked.requests().empty());
}

TEST_F(ShortCardRelays, OnlyTheLastFailureIsReported) {
  ScriptedRelay other_blob = ScriptedRelay::serving(seal_card(text_).blob);
  ScriptedRelay missing = ScriptedRelay::status(404);
  ScriptedRelay busy = ScriptedRelay::status(503);
  // The right hash under another key: the blob cannot be opened.
  SealedCard foreign = seal_card(text_);
  // The id matches the blob, so the hash check passes and the failure can only come from opening
  // it with the wrong key.
  std::string foreign_link = std::string(kCardPrefix) + foreign.blob_id + "#" + key_text(32);
  ScriptedRelay foreign_holder = ScriptedRelay::serving(foreign.blob);
  // The first two rows hold the same two relays in opposite order and expect different errors,
  // which pins the rule that the last one tried decides. An empty list and an unreadable link have
  // texts of their own.
  struct Case {
    std::vector<std::string> bases;
    std::string link;
    std::string error;
  } cases[] = {
      {{missing.base(), other_blob.base()}, card_.link, std::string(kBlobIdMismatch)},
      {{other_blob.base(), missing.base()}, card_.link, "NotFound"},
      {{other_blob.base(), busy.base()}, card_.link, "Server(503)"},
      {{other_blob.base(), "http://relay.example"}, card_.link, "TlsPin(NotHttps)"},
      {{"https://relay.example"}, card_.link, "TlsPin(NoPin)"},
      {{missing.base(), foreign_holder.base()}, foreign_link, std::string(kCannotOpen)},
      {{}, card_.link, std::string(kNoRelaysToResolve)},
      {{missing.base()}, card_.link.substr(1), std::string(kNotAShortCard)},
  };
  for (const auto& c : cases) {
    auto text = resolve(c.bases, c.link);
    ASSERT_FALSE(text.has_value()) << c.error;
    EXPECT_EQ(text.error(), c.error);
  }
  // A link that is no card asks no relay.
  EXPECT_EQ(missing.requests().size(), 3u);
}

TEST_F(ShortCardRelays, UpperCaseIdNeverResolves) {
  std::string upper = card_.link;
  // Only the 64 id digits are changed; the key text after them is case-sensitive and would decode
  // to another key.
  for (size_t i = kCardPrefix.size(); i < kCardPrefix.size() + 64; ++i) {
    upper[i] = char(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  // The parser takes the upper-case id, and the relay serves the right blob. Resolution still
  // fails, because the computed id is lower case and the comparison is exact.
  ASSERT_TRUE(parse_card_link(upper).has_value());
  ScriptedRelay holder = ScriptedRelay::serving(card_.blob);
  auto text = resolve({holder.base()}, upper);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), kBlobIdMismatch);
}

// Unlike resolving, publishing does not stop at the first success: the relay after the accepting
// one is asked as well.
TEST_F(ShortCardRelays, PublishingGoesToEveryRelayAndSucceedsOnAnyAcceptance) {
  ScriptedRelay failing = ScriptedRelay::status(500);
  ScriptedRelay taking = accepting(card_);
  ScriptedRelay limited = ScriptedRelay::status(429);
  auto link = publish({failing.base(), taking.base(), limited.base()});
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_EQ(*link, card_.link);
  for (const auto* relay : {&failing, &taking, &limited}) {
    // Exactly one request each, so neither the 500 nor the 429 leads to a second try.
    ASSERT_EQ(relay->requests().size(), 1u);
    const std::string request = relay->requests()[0];
    EXPECT_TRUE(request.starts_with("POST /v1/registration/bundle/upload ")) << request;
    EXPECT_NE(request.find("x-blob-id: " + card_.blob_id + "\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("x-sender-token: a00102030405060708090a0b0c0d0eff\r\n"),
              std::string::npos)
        << request;
    // The body is the raw blob, with no text encoding around it.
    EXPECT_TRUE(request.ends_with(base::as_text(card_.blob)));
  }
}

TEST_F(ShortCardRelays, PublishingEverywhereRefusedGivesTheLastRefusal) {
  ScriptedRelay failing = ScriptedRelay::status(500);
  ScriptedRelay full = ScriptedRelay::status(507);
  // A 200 whose body lacks the expected fields counts as a failure and is reported as "Malformed".
  ScriptedRelay odd_answer(ht::http_response(200, R"({"ok":true})"));
  struct Case {
    std::vector<std::string> bases;
    std::string error;
  } cases[] = {
      {{failing.base(), full.base()}, "QuotaExceeded"},
      {{full.base(), failing.base()}, "Server(500)"},
      {{full.base(), odd_answer.base()}, "Malformed"},
      {{full.base(), "http://relay.example"}, "TlsPin(NotHttps)"},
      {{}, std::string(kNoRelaysToPublish)},
  };
  // As in resolving, the order decides: 500 then 507 gives "QuotaExceeded", and the reverse gives
  // "Server(500)". An address refused before any request also counts as the last failure.
  for (const auto& c : cases) {
    auto link = publish(c.bases);
    ASSERT_FALSE(link.has_value()) << c.error;
    EXPECT_EQ(link.error(), c.error);
  }
}

}  // namespace
}  // namespace messenger_app::card
