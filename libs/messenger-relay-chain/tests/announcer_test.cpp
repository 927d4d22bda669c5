/*
 * Covers the announcing side of a relay, from the checks before the first announcement to full
 * cycles against a fake registry. A cycle looks up the registry's copy, prepares and saves a
 * descriptor, then posts it; the result carries the acceptance or error and the wait before the
 * next cycle. A conflict discards the prepared descriptor so that the next cycle looks up again,
 * while a server error such as 503 keeps it for reposting. The pure helpers for delays, the
 * listener gate and the status line are tested with tables, passing in time and randomness to keep
 * results exact.
 */
#include "messenger_relay_server/announcer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/encoding.h"
#include "descriptor_fixture.h"
#include "fake_registry.h"
#include "http/testing/certificates.h"
#include "json/codec.h"
#include "messenger_registration/descriptor_lookup.h"
#include "messenger_registration/signed_bytes.h"
#include "messenger_relay_server/announce_seq.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/testing/relay_fixture.h"

namespace messenger_relay_server {
namespace {

namespace announce = messenger_relay_server::announce;
using announce::AnnounceError;
using announce::AnnounceRefusal;
using announce::BootState;
using descriptor_testing::filled_key;
using registry_testing::FakeRegistry;
using registry_testing::kLookup;
using registry_testing::kSelfRegister;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The rig's announcer and the keys the tests use to check its work must come from this same seed.
constexpr uint8_t kRelaySeed = 0x33;
// A 404 with exactly this body means that the registry has no copy. Other 404 answers count as
// refusals.
constexpr const char* kUnknown = R"({"error":"unknown relay"})";

TEST(AnnounceRetryAfter, SecondsAndDatesAreCut) {
  auto now = std::chrono::system_clock::time_point(seconds(1700000000));
  struct Case {
    std::string value;
    std::optional<milliseconds> delay;
  };
  // Delays are cut to 600 seconds, so "900" becomes 600. For dates the delay is the distance from
  // `now`: 22:15:00 is 100 seconds after 22:13:20. A date equal to `now` or in the past gives no
  // delay, although a plain "0" gives a delay of zero.
  const Case cases[] = {
      {"120", seconds(120)},   {"900", seconds(600)},
      {"0", seconds(0)},       {" 30 ", seconds(30)},
      {"1.5", std::nullopt},   {"-3", std::nullopt},
      {"", std::nullopt},      {"99999999999999999999999", std::nullopt},
      {"12\x01", std::nullopt},
      // 1700000000 is Tue, 14 Nov 2023 22:13:20 GMT.
      {"Tue, 14 Nov 2023 22:23:20 GMT", seconds(600)},
      {"Tue, 14 Nov 2023 22:15:00 GMT", seconds(100)},
      {"Tuesday, 14-Nov-23 22:15:00 GMT", seconds(100)},
      {"Tue Nov 14 22:15:00 2023", seconds(100)},
      {"Tue, 14 Nov 2023 22:13:20 GMT", std::nullopt},
      {"Mon, 13 Nov 2023 22:13:20 GMT", std::nullopt},
      {"Tue, 14 Nov 2023 22:15:00 UTC", std::nullopt},
      {"tomorrow", std::nullopt},
  };
  for (const auto& c : cases) {
    // The second value must never be used: the first decides, even when it is unreadable and "5"
    // would parse.
    std::vector<std::string_view> values{c.value, "5"};
    EXPECT_EQ(announce::retry_after_delay(values, now), c.delay) << c.value;
  }
  EXPECT_EQ(announce::retry_after_delay({}, now), std::nullopt);
}

// The upper bound is 5 seconds doubled per failure, up to 600, and the random value picks a point
// between 0 and that bound.
TEST(AnnounceBackoff, JitterDoublesToItsCap) {
  struct Case {
    uint32_t failures;
    uint64_t random;
    std::optional<milliseconds> retry;
    milliseconds wait;
  };
  const uint64_t top = UINT64_MAX;
  // Six failures give 5 * 64 = 320 seconds; seven would give 640 and are cut to 600. The huge
  // failure count checks that doubling cannot overflow past the cap. A random value of half the
  // range turns 5000 ms into 2500. A delay asked for by the server is a lower bound, and the total
  // still ends at 600 seconds.
  const Case cases[] = {
      {0, 0, std::nullopt, milliseconds(0)},
      {0, top, std::nullopt, milliseconds(5000)},
      {3, top, std::nullopt, milliseconds(40000)},
      {6, top, std::nullopt, milliseconds(320000)},
      {7, top, std::nullopt, milliseconds(600000)},
      {4000000000u, top, std::nullopt, milliseconds(600000)},
      {0, top / 2, std::nullopt, milliseconds(2500)},
      {7, 0, seconds(550), milliseconds(550000)},
      {7, top, seconds(550), milliseconds(600000)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(announce::failure_wait(c.failures, c.random, c.retry), c.wait)
        << c.failures << " " << c.random;
  }
}

TEST(AnnounceGate, ListenerMustPresentWhatIsAnnounced) {
  auto identity = descriptor_testing::public_of(kRelaySeed);
  // The gate takes the announced identity as a fixed-size key but the listener's as optional
  // bytes, because a listener may present none.
  base::Bytes id(identity.begin(), identity.end());
  base::Bytes spki = {0x30, 0x59, 1};
  base::Bytes other_spki = {0x30, 0x59, 2};
  using Kind = AnnounceRefusal::Kind;
  struct Case {
    BootState boot;
    base::Bytes announced;
    std::optional<Kind> refusal;
  };
  // The order of checks matters when several things are wrong: an unbound listener is reported
  // first, then a missing identity, then a different one, and the transport key last. Announcing
  // no transport key passes when the listener has none either.
  const Case cases[] = {
      {{false, id, spki}, spki, Kind::ListenerNotBound},
      {{false, std::nullopt, {}}, {}, Kind::ListenerNotBound},
      {{true, std::nullopt, spki}, spki, Kind::ListenerWithoutIdentity},
      {{true, base::Bytes(32, 7), spki}, spki, Kind::IdentityMismatch},
      {{true, id, {}}, {}, std::nullopt},
      {{true, id, {}}, spki, Kind::TransportKeyAbsent},
      {{true, id, other_spki}, spki, Kind::TransportKeyMismatch},
      {{true, id, spki}, spki, std::nullopt},
  };
  for (const auto& c : cases) {
    auto refusal = announce::announce_gate(c.boot, identity, c.announced);
    ASSERT_EQ(refusal.has_value(), c.refusal.has_value());
    if (refusal) {
      EXPECT_EQ(refusal->kind, *c.refusal);
    }
  }
  // The text shows both keys in hex, so an operator can see which one was announced and which one
  // the listener presents.
  auto mismatch = announce::announce_gate({true, id, other_spki}, identity, spki).value();
  EXPECT_EQ(announce::display(mismatch),
            "объявление ОТКАЗАНО: объявляется транспортный ключ 305901, а слушатель предъявляет "
            "305902. Развёрнут не тот сертификат либо TAVRIN_RELAY_TLS_SPKI задан от другого");
  EXPECT_EQ(announce::display(*announce::announce_gate({true, std::nullopt, {}}, identity, {})),
            "объявление отложено: слушатель не предъявляет relay_identity_v1");
}

TEST(AnnounceStart, TransportKeyAndStatusLine) {
  base::Bytes presented = {0xaa, 0xbb};
  // A blank variable counts as unset, and the key the listener presents is announced instead.
  EXPECT_EQ(announce::announced_transport_key(std::string_view("   "), presented).value(),
            presented);
  EXPECT_EQ(announce::announced_transport_key(std::nullopt, presented).value(), presented);
  // Spaces around and between the hex pairs are ignored.
  EXPECT_EQ(announce::announced_transport_key(std::string_view(" 30 59 0a "), presented).value(),
            (base::Bytes{0x30, 0x59, 0x0a}));
  // Text that is not hex must be an error; falling back to the presented key would hide a mistyped
  // setting.
  auto bad = announce::announced_transport_key(std::string_view("xyz"), presented);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(tls_identity::display(bad.error()).starts_with("TAVRIN_RELAY_TLS_SPKI не разбирается как hex: "));

  auto settings = descriptor_testing::reachable_settings();
  // Without a registry the line says that clients will not find this relay, and still reports the
  // membership and the missing transport key.
  EXPECT_EQ(announce::announce_boot_status(settings, "ROSTER_ACTIVE"),
            "relay announce OFF: TAVRIN_RELAY_REGISTRY_URL не задан. Это реле НЕ объявится в "
            "реестре, и клиенты его не найдут. Для самостоятельного реле это нормально; для реле "
            "стенда — нет.; membership=ROSTER_ACTIVE; tls_spki=<НЕ ОБЪЯВЛЕН> — клиент не может "
            "приколоть транспорт этого реле");
  settings.registry_url = "https://registry.test";
  settings.label.clear();
  // Ten bytes are enough to show the shortening: the line prints the first eight in hex, then the
  // full length.
  settings.tls_spki = base::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(announce::announce_boot_status(settings, "UNLISTED"),
            "relay announce ON: registry=https://registry.test label=<пусто> "
            "https=https://relay-a.test onion=<нет> каждые 600с; membership=UNLISTED — маршруты "
            "ДАННЫХ закрыты (503), объявление от этого не зависит и идёт своим чередом; "
            "tls_spki=0102030405060708… (10 байт)");
}

TEST(AnnounceStart, RegistryCaFile) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  auto dir = std::filesystem::temp_directory_path() /
             ("announce-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is handed out.
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };
  auto root = http::testing::TestCertificate::make({.common_name = "Registry Root", .authority = true});
  auto other = http::testing::TestCertificate::make({.common_name = "Other Root", .authority = true});
  auto settings = descriptor_testing::reachable_settings();
  struct Case {
    std::optional<std::string> file;
    std::optional<std::string> error;
  };
  // The first row has no CA file and still gets a client. The bundle holds two certificates, so
  // more than one per file must be accepted. A file without certificates is an error rather than
  // an empty trust list.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {write("bundle.pem", other.pem() + root.pem()), std::nullopt},
      {write("empty.pem", "nothing here\n"), "registry CA: no certificates"},
      {write("broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
       "registry CA: the PEM certificate does not parse"},
  };
  for (const auto& c : cases) {
    settings.ca_file = c.file;
    auto client = announce::registry_client(settings);
    EXPECT_EQ(client.has_value(), !c.error) << c.file.value_or("-");
    if (c.error && !client) {
      EXPECT_EQ(client.error(), *c.error);
    }
  }
  // Checks just the prefix, since the rest of the message for an unreadable file is not fixed
  // here.
  settings.ca_file = (dir / "missing.pem").string();
  auto missing = announce::registry_client(settings);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("registry CA: ")) << missing.error();
  std::filesystem::remove_all(dir);
}

// An announcer of the relay seed over a private store, talking to a fake registry.
struct AnnouncerRig {
  // The suffix is appended to the registry's base URL, which lets a test configure an address with
  // extra slashes.
  explicit AnnouncerRig(std::string registry_suffix = "") : store(memory_store()) {
    auto settings = descriptor_testing::reachable_settings();
    settings.registry_url = registry.base() + registry_suffix;
    // Built in the constructor body because the settings need the address of the fake registry,
    // which has to be running by then.
    announcer.emplace(filled_key(kRelaySeed), settings, store,
                      announce::registry_client(settings).value());
  }
  std::optional<messenger_registration::descriptor::SignedRelayDescriptor> saved() {
    // Goes through the store's lock because the announcer holds the same store.
    return store->locked([](RelayStore& s) {
      return announce_seq::saved_descriptor(s, filled_key(kRelaySeed)).value();
    });
  }

  // Declared before the announcer, so it starts first and is destroyed last, and the announcer
  // never outlives the server it talks to.
  FakeRegistry registry;
  StoreHandle store;
  std::optional<announce::Announcer> announcer;
};

TEST(Announcer, LooksUpSignsAndAnnounces) {
  // The trailing slashes must not reach the request paths, which are compared exactly below.
  AnnouncerRig rig("//");
  // The registry does not know this relay and the store is empty, so the descriptor gets number 1.
  rig.registry.answer(kLookup, 404, kUnknown);
  rig.registry.answer(kSelfRegister, 200, "registered seq 1");
  ::testing::internal::CaptureStdout();
  auto cycle = rig.announcer->cycle();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "relay announced to registry: registered seq 1\n");
  ASSERT_TRUE(cycle.accepted) << announce::display(*cycle.error);
  EXPECT_EQ(cycle.body, "registered seq 1");
  // After success the wait is the configured interval, without jitter.
  EXPECT_EQ(cycle.wait, seconds(600));
  // The counter holds the time of the last success in Unix seconds, so a plausible present-day
  // value proves that it was set.
  EXPECT_GT(counters().announce_last_ok.load(), 1700000000u);

  auto seen = rig.registry.requests();
  ASSERT_EQ(seen.size(), 2u);
  auto key = filled_key(kRelaySeed);
  EXPECT_EQ(seen[0].path, "/v1/registry/descriptors/" + base::to_hex(key.public_key_bytes()));
  // The signature covers the time sent in the header, so the payload has to be rebuilt from that
  // value and not from the current clock.
  uint64_t time = std::stoull(seen[0].headers["x-tavrin-lookup-time"]);
  auto signature = base::from_hex(seen[0].headers["x-tavrin-lookup-signature"]).value();
  EXPECT_TRUE(messenger_registration::verify_bytes(
      key.public_key_bytes(), core_crypto::signatures::kDescriptorLookupRequest,
      messenger_registration::descriptor_lookup::payload(key, time), signature));
  EXPECT_EQ(seen[1].path, "/v1/registry/self-register");
  EXPECT_EQ(seen[1].headers["content-type"], "application/json");
  auto saved = rig.saved().value();
  EXPECT_EQ(saved.seq, 1u);
  // The posted body wraps the saved descriptor's JSON byte for byte, so what the registry receives
  // is what the store keeps.
  EXPECT_EQ(seen[1].body, "{\"descriptor\":" + wire_json::to_json(saved) + "}");
  // Nothing stays prepared after acceptance, so the next cycle begins with a lookup again.
  EXPECT_FALSE(rig.announcer->prepared().has_value());
}

TEST(Announcer, ConflictPreparesAgainAndOtherFailuresRepost) {
  AnnouncerRig rig;
  // The registry's copy is this relay's own descriptor: it is published again unchanged.
  auto settings = descriptor_testing::reachable_settings();
  auto key = filled_key(kRelaySeed);
  // Number 7 and height 20220 fit the rig's settings, so the empty store adopts this copy instead
  // of signing number 8.
  auto copy = messenger_registration::descriptor::SignedRelayDescriptor::sign_with(
                  announce::descriptor_content(key, settings).value(), {7, 20220, std::nullopt}, key)
                  .value();
  // Scripted once but served for both lookups of this test, while the three post answers below are
  // used up in order.
  rig.registry.answer(kLookup, 200, wire_json::to_json(copy));
  rig.registry.answer(kSelfRegister, 409, "stale", "Retry-After: 2\r\n");
  rig.registry.answer(kSelfRegister, 503, "busy");
  rig.registry.answer(kSelfRegister, 200, "ok");

  ::testing::internal::CaptureStderr();
  auto conflict = rig.announcer->cycle();
  ASSERT_FALSE(conflict.accepted);
  EXPECT_EQ(announce::display(*conflict.error), "registry rejected the announcement: HTTP 409 stale");
  // The server asked for 2 seconds and the first failure adds at most 5 seconds of jitter, which
  // gives the range from 2 to 7.
  EXPECT_GE(conflict.wait, seconds(2));
  EXPECT_LE(conflict.wait, seconds(7));
  // A conflict means that the number may be outdated, so the prepared descriptor is dropped and
  // the next cycle asks the registry again.
  EXPECT_FALSE(rig.announcer->prepared().has_value());
  EXPECT_EQ(rig.saved(), copy);

  auto busy = rig.announcer->cycle();  // looks up again, then 503
  EXPECT_EQ(busy.error->status, 503);
  // A busy registry says nothing against the descriptor, so it is kept and posted again as it is.
  EXPECT_TRUE(rig.announcer->prepared().has_value());
  EXPECT_EQ(rig.announcer->failures(), 2u);
  auto ok = rig.announcer->cycle();  // posts the same descriptor without a lookup
  std::string err = ::testing::internal::GetCapturedStderr();
  // Searches instead of comparing the whole text, because the conflict before it wrote its own
  // line to the same capture.
  EXPECT_NE(err.find("relay announce failed (will retry): registry rejected the announcement: "
                     "HTTP 503 busy\n"),
            std::string::npos);
  ASSERT_TRUE(ok.accepted);
  EXPECT_EQ(rig.announcer->failures(), 0u);
  // Five requests show the difference: after the conflict comes a new lookup, after the 503 just a
  // post.
  EXPECT_EQ(rig.registry.routes(),
            (std::vector<std::string>{
                std::string(kLookup) + base::to_hex(key.public_key_bytes()), kSelfRegister,
                std::string(kLookup) + base::to_hex(key.public_key_bytes()), kSelfRegister,
                kSelfRegister}));
  auto seen = rig.registry.requests();
  // Entry 3 is the post answered with 503 and entry 4 its repeat; equal bodies prove that nothing
  // was signed in between.
  EXPECT_EQ(seen[3].body, seen[4].body);
  EXPECT_EQ(seen[1].body, "{\"descriptor\":" + wire_json::to_json(copy) + "}");
}

TEST(Announcer, RefusedLookupsAndOversizeAnswers) {
  struct Case {
    const char* name;
    int lookup_status;
    std::string lookup_body;
    int post_status;
    std::string post_body;
    std::string error;
  };
  // A single extra member beside "error" already turns a 404 into a refusal, so a different answer
  // cannot pass for an unknown relay. Bodies of 5000 bytes exceed the 4096 limit: with status 200
  // the answer is lost and counts as a transport failure, while with status 500 the status is kept
  // and the size message replaces the body.
  const Case cases[] = {
      {"404 with more members", 404, R"({"error":"unknown relay","x":1})", 200, "",
       "registry rejected the announcement: HTTP 404 {\"error\":\"unknown relay\",\"x\":1}"},
      {"404 of another kind", 404, "gone", 200, "",
       "registry rejected the announcement: HTTP 404 gone"},
      {"foreign registry copy", 200, wire_json::to_json(descriptor_testing::signed_by(0x77, 1, 20220)),
       200, "", "descriptor state: saved/registry descriptor has a wrong identity or signature"},
      {"oversize answer", 404, kUnknown, 200, std::string(5000, 'x'),
       "registry unreachable: body: Content-Length exceeds 4096 byte limit"},
      {"oversize refusal", 404, kUnknown, 500, std::string(5000, 'x'),
       "registry rejected the announcement: HTTP 500 body: Content-Length exceeds 4096 byte limit"},
  };
  for (const auto& c : cases) {
    AnnouncerRig rig;
    rig.registry.answer(kLookup, c.lookup_status, c.lookup_body);
    // Scripted for each row, although the first three rows are expected to fail at the lookup.
    rig.registry.answer(kSelfRegister, c.post_status, c.post_body);
    ::testing::internal::CaptureStderr();
    auto cycle = rig.announcer->cycle();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(cycle.accepted) << c.name;
    EXPECT_EQ(announce::display(*cycle.error), c.error) << c.name;
    EXPECT_EQ(err, "relay announce failed (will retry): " + c.error + "\n") << c.name;
    // A first failure without a server delay waits at most the initial 5 seconds.
    EXPECT_LE(cycle.wait, seconds(5)) << c.name;
  }
}

TEST(Announcer, UnreachableRegistryIsATransportFailure) {
  auto store = memory_store();
  auto settings = descriptor_testing::reachable_settings();
  std::string base;
  {
    // The inner scope stops the registry but keeps its address, so the announcer later connects to
    // a port where this server no longer listens.
    FakeRegistry gone;
    base = gone.base();
  }
  settings.registry_url = base;
  announce::Announcer announcer(filled_key(kRelaySeed), settings, store,
                                announce::registry_client(settings).value());
  ::testing::internal::CaptureStderr();
  auto cycle = announcer.cycle();
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(cycle.accepted);
  EXPECT_EQ(cycle.error->kind, AnnounceError::Kind::Transport);
  // The cycle failed during the lookup, before there was a descriptor to keep for a repost.
  EXPECT_FALSE(announcer.prepared().has_value());
}

}  // namespace
}  // namespace messenger_relay_server
