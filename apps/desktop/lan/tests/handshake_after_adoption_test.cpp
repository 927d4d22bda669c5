// The core's roster handshake after a relay list's adoption, as a refresh asks it, on a real
// profile database against loopback gateways serving a generated chain and a relay-list source
// serving its roster's descriptors.
#include <gtest/gtest.h>

#include <chrono>

#include "app_lib/lan/ca_choice.h"
#include "app_lib/outbound_http/profile_transport.h"
#include "first_contact_profile.h"
#include "http/testing/certificates.h"
#include "lan_test_support.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/first_contact/testing/chain_gateways.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace app_lib::lan {
namespace {

using namespace std::chrono_literals;
using namespace messenger_app::first_contact::testing;
using messenger_app::face::kFewerThanTwoGateways;
using messenger_app::face::kNoMailboxYet;
using messenger_app::first_contact::RosterHandshakeError;
using messenger_gateway_client::testing::FakeGateway;
using messenger_registration::bootstrap::BootstrapGateway;
using messenger_relay_client::testing::FakeRelay;
using Error = RosterHandshakeError;
namespace t = messenger_app::testing;
namespace ht = http::testing;
using testing::FirstContactProfile;
using testing::genesis_display;
using testing::kChain;
using testing::refused;
using testing::roster_descriptors;

// The handshake after adoption, over gateways the case names in the file (after a gateway whose
// pin does not read, which the file drops) or saves in the profile, with the descriptors of one
// relay-list source.
struct Adoption {
  FirstContactProfile p;
  // Declared before `sources`, whose initialiser reads this relay's address.
  FakeRelay source{roster_descriptors()};
  std::vector<std::string> sources{source.base()};
  // The gateways that run() puts into the file. add_gateway() alone does not put one there, so a
  // case can keep a gateway for the profile only.
  std::vector<BootstrapGateway> file_gateways;
  LanConfig record;

  // Builds the document, then runs the handshake once and leaves its result in the profile, where
  // outcome() reads it.
  void run() {
    // Replaces the list that add_gateway() has filled. The first entry has an unreadable pin and
    // must be dropped, so it does not count towards the two gateways needed.
    p.document.gateways = {{.url = "https://dropped.test", .spki_sha256 = "x"}};
    p.document.gateways.insert(p.document.gateways.end(), file_gateways.begin(),
                               file_gateways.end());
    const auto transport = outbound_http::profile_transport(core(), p.db);
    // Kept in a local because the handshake receives its address, so it has to live through the
    // call.
    const auto document = messenger_app::face::testing::bootstrap_document(p.document);
    core().first_contact().handshake_after_adoption(
        p.db,
        {.registry_ca = [this] { return registry_ca_text(record); },
         .document = &document,
         .network = kChain,
         .transport = transport},
        sources, {});
  }
  // Reads the stored line back, "accepted …" or "refused …"; nothing when no handshake was
  // recorded.
  std::optional<std::string> outcome() {
    return messenger_app::face::core_session().first_contact().stored_handshake_outcome(p.db);
  }
};

TEST(LanHandshakeAfterAdoption, TooFewGatewaysOrNoMailboxAskNobody) {
  struct Case {
    const char* name;
    bool saved_equal;  // the profile's saved gateway is the file's, written with a "/"
    bool second_file;  // the file names a second gateway
    bool no_mailbox;   // the mailbox key cannot be stored
    Error error;
  } cases[] = {
      {"one gateway",
       false,
       false,
       false,
       {Error::TooFewClaims{{{"config", std::string(kFewerThanTwoGateways)}}, 1, 2}}},
      {"the saved gateway is the file's",
       true,
       false,
       false,
       {Error::TooFewClaims{{{"config", std::string(kFewerThanTwoGateways)}}, 1, 2}}},
      {"no mailbox",
       false,
       true,
       true,
       {Error::TooFewClaims{{{"config", std::string(kNoMailboxYet)}}, 2, 2}}},
  };
  // The counts in the expected errors are gateways found and gateways needed. One gateway gives 1
  // of 2. In the last case there are 2 of 2, and the refusal comes from the missing mailbox alone.
  for (const auto& c : cases) {
    Adoption a;
    FakeGateway& first = a.p.add_gateway();
    a.file_gateways.push_back({.url = first.base()});
    if (c.second_file) {
      FakeGateway& second = a.p.add_gateway();
      a.file_gateways.push_back({.url = second.base()});
    }
    if (c.saved_equal) {
      // The added slash is the only difference from the file's address. The two must merge into
      // one gateway, or the count would reach 2 and the handshake would start.
      ASSERT_TRUE(messenger_app::face::core_session().registration().save_gateway(
          a.p.db, {.url = first.base() + "/"}));
    }
    // Set before run(), so the handshake fails to store the mailbox key when it needs it.
    if (c.no_mailbox) t::refuse_kv_writes(store_of(a.p.db), "%blinding%");
    a.run();
    EXPECT_EQ(a.outcome(), refused(c.error)) << c.name;
    // The check comes before any traffic: neither the gateways nor the source of descriptors is
    // asked.
    EXPECT_EQ(a.p.gateway_requests(), 0u) << c.name;
    EXPECT_EQ(a.source.requests().size(), 0u) << c.name;
  }
}

TEST(LanHandshakeAfterAdoption, AGatewayOfBothListsIsAskedOnceWithTheFilesPin) {
  Adoption a;
  // This gateway speaks TLS with a certificate made for the test. It is set up by hand because
  // add_gateway() offers no certificate, so it must be given the genesis itself.
  FakeGateway pinned(ht::TestCertificate::make({.ip_address = "127.0.0.1"}));
  serve(pinned, {.genesis_display = genesis_display()});
  a.file_gateways.push_back({.url = pinned.base(), .spki_sha256 = pinned.pin().to_hex()});
  FakeGateway& saved = a.p.add_gateway();  // saved in the profile only, not in the file
  // The pinned gateway is saved again with a slash and without a pin. If the saved entry replaced
  // the file's, the pin would be lost; if both were kept, the gateway would be asked twice.
  ASSERT_TRUE(messenger_app::face::core_session().registration().save_gateway(
      a.p.db, {.url = pinned.base() + "/", .backup_url = saved.base()}));
  a.run();
  auto line = a.outcome();
  ASSERT_TRUE(line);
  // Two claims are needed, so acceptance means that the gateway known only to the profile was
  // counted beside the pinned one.
  EXPECT_TRUE(line->starts_with("accepted epoch=5")) << *line;
  EXPECT_EQ(asked(pinned, "/network/roster/v2"), 1u);
  EXPECT_EQ(asked(saved, "/network/roster/v2"), 1u);
  EXPECT_EQ(a.source.requests().size(), 1u);
}

TEST(LanHandshakeAfterAdoption, TwoFailingGatewaysOfThreeLeaveOneOfTwo) {
  Adoption a;
  FakeGateway& good = a.p.add_gateway();
  FakeGateway& failing = a.p.add_gateway();
  // Only the roster route is replaced, so this gateway can be reached but gives no claim.
  failing.answer("/network/roster/v2", {.status = 500, .body = "{}"});
  const std::string refused_port = "http://127.0.0.1:1";
  // The unreachable address stands between the other two on purpose, because the order of the
  // refusals is checked below.
  a.file_gateways = {{.url = good.base()}, {.url = refused_port}, {.url = failing.base()}};
  a.run();
  auto line = a.outcome();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("refused пригодных заявлений о ростере 1, нужно 2; отказы: "))
      << *line;
  // Refusals are listed with the dropped entry first and then in the order of the file, not in the
  // order in which the answers came.
  const size_t dropped_at = line->find("https://dropped.test");
  const size_t refused_at = line->find(refused_port);
  const size_t failing_at = line->find(failing.base());
  EXPECT_NE(dropped_at, std::string::npos) << *line;
  EXPECT_LT(dropped_at, refused_at) << *line;
  EXPECT_LT(refused_at, failing_at) << *line;
  // The gateway that gave a usable claim is counted in the "1" and must not appear among the
  // refusals.
  EXPECT_EQ(line->find(good.base()), std::string::npos) << *line;
}
}  // namespace
}  // namespace app_lib::lan
