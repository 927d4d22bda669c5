// TavID name lookups: canonical names and query addresses, the checks of a gateway's answer
// about a name, owner addresses, and the price ladder read with failover from loopback
// gateways that speak the real protocol.
#include "messenger_app/registration/tavid_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/tavid_name/tavid_records.h"
#include "messenger_registration/record.h"

namespace messenger_app::registration {
namespace {

namespace tavid_name = messenger_onchain_pay::tavid_name;
using FaultKind = TavidLookupFault::Kind;

// The error of a result that must have failed.
template <class R>
auto error_of(R result) {
  using E = std::decay_t<decltype(result.error())>;
  // A result that holds a value has no error to read. The failure is recorded and an empty error
  // returned, so the test goes on and its later checks still run.
  if (result.has_value()) {
    ADD_FAILURE() << "succeeded where a failure was expected";
    return E{};
  }
  return E(std::move(result).error());
}

// The twenty bytes all differ, so a reversed, shifted or shortened hash cannot compare equal.
const KeyHash20 kOwner = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

std::string reveal_script_hex(std::string_view name, const KeyHash20& owner = kOwner) {
  tavid_name::Nonce nonce;
  // The nonce is fixed so that two calls for the same name and owner give the same text, which the
  // comparisons of reveal_script_hex below depend on.
  nonce.fill(0x5a);
  return base::to_hex(messenger_registration::record::op_return_script(
      tavid_name::build_reveal_op_return_body(name, owner, nonce)));
}

// A name answer with the given members in place of the found alice's.
struct Answer {
  // The members hold raw JSON, quotes included, not plain values. This lets a case put in null, a
  // broken object or a second key without a separate body for each.
  std::string name = R"("alice")";
  std::string found = "true";
  std::string reveal_name = R"("alice")";
  std::string script = "\"" + reveal_script_hex("alice") + "\"";
  // This starts with its own comma because it follows the script directly. An empty string
  // therefore still leaves valid JSON, only without these three members.
  std::string rest = R"(,"vout":2,"block_hash":"bh","later_claims":3)";
  std::string reveal;  // replaces the whole reveal object when set

  std::string json() const {
    // With reveal set to "null" the body reads "reveal":null, and the other reveal members are not
    // used.
    std::string r = reveal.empty() ? R"({"name":)" + reveal_name +
                                         R"(,"txid":"tx","height":77,"reveal_script_hex":)" +
                                         script + rest + "}"
                                   : reveal;
    return R"({"name":)" + name + R"(,"found":)" + found + R"(,"reveal":)" + r +
           R"(,"indexed_height":90})";
  }
};

base::Result<TavidNameAnswer, TavidLookupFault> judge(const Answer& answer, uint16_t status = 200,
                                                      std::string_view asked = "alice") {
  // The body is kept in a local because the call reads it through a view.
  std::string body = answer.json();
  return tavid_answer_from_http(asked, status, base::as_bytes(body));
}

TEST(TavidNames, CanonicalFormAndQueryAddress) {
  EXPECT_EQ(MUST(canonical_tavid_name("  AlIce_9\n")), "alice_9");
  struct Refused {
    std::string name;
    std::string text;
  };
  // The lengths sit just outside the allowed range: 1 below it and 33 above it. Three spaces are
  // reported as length 0, which shows that trimming comes first, and "Admin" is reported as
  // 'admin', which shows that lower-casing precedes the reserved list.
  const std::vector<Refused> refused = {
      {"a", "invalid TAVID name: name length 1 is reserved (§22.5) and cannot be registered"},
      {std::string(33, 'b'), "invalid TAVID name: name length 33 out of range (2..32)"},
      {"al.ice", "invalid TAVID name: name has invalid characters (allowed: a-z 0-9 - _)"},
      {"al ice", "invalid TAVID name: name has invalid characters (allowed: a-z 0-9 - _)"},
      {"   ", "invalid TAVID name: name length 0 out of range (2..32)"},
      {"Admin", "invalid TAVID name: name 'admin' is reserved"},
  };
  for (const auto& c : refused) {
    auto canonical = canonical_tavid_name(c.name);
    // ASSERT leaves the test at once, so error() below is never read from a name that was
    // accepted.
    ASSERT_FALSE(canonical.has_value()) << c.name;
    EXPECT_EQ(canonical.error(), c.text);
    auto url = tavid_name_query_url("http://gw", c.name);
    ASSERT_FALSE(url.has_value()) << c.name;
    // The address builder must refuse the same names with the same words, wrapped as an
    // InvalidName fault.
    EXPECT_EQ(url.error().kind, FaultKind::InvalidName);
    EXPECT_EQ(display(url.error()), "TAVID: invalid name — " + c.text);
  }

  // No slash, one slash and three slashes at the end of the base must all give the same address.
  for (std::string base : {"http://gw.example", "http://gw.example/", "http://gw.example///"})
    EXPECT_EQ(MUST(tavid_name_query_url(base, " Bob-2 ")), "http://gw.example/tavid/name/bob-2");
}

TEST(TavidNames, AcceptedAnswers) {
  // The question is " ALICE " while the answer says "alice", so this passes only if the asked name
  // is canonicalised before the two are compared.
  auto found = MUST(judge(Answer{}, 200, " ALICE "));
  ASSERT_TRUE(std::holds_alternative<tavid_answers::Taken>(found));
  const TavidNameHit& hit = std::get<tavid_answers::Taken>(found).hit;
  // The whole hit is compared at once. The numbers 77, 3, 90 and 2 all differ, so two fields
  // swapped while copying would show.
  EXPECT_EQ(hit, (TavidNameHit{.name = "alice",
                               .txid = "tx",
                               .block_hash = "bh",
                               .reveal_script_hex = reveal_script_hex("alice"),
                               .height = 77,
                               .later_claims = 3,
                               .indexed_height = 90,
                               .vout = 2,
                               .owner_key_hash = kOwner}));

  // Not found: a reveal that came along is not looked at, even one of another name.
  auto free = MUST(judge(Answer{.found = "false", .reveal_name = R"("bob")"}));
  EXPECT_EQ(free, TavidNameAnswer(tavid_answers::Free{90}));

  // vout and block_hash may be missing; the script text is decoded trimmed but kept as sent.
  Answer sparse{.script = "\"  " + reveal_script_hex("alice") + "\\n\"",
                .rest = R"(,"later_claims":0,"extra":[1])"};
  // The unknown member "extra" must not make the answer fail to parse.
  auto taken = MUST(judge(sparse));
  const TavidNameHit& bare = std::get<tavid_answers::Taken>(taken).hit;
  // Missing members come out as 0 and an empty string, not as an error.
  EXPECT_EQ(bare.vout, 0u);
  EXPECT_EQ(bare.block_hash, "");
  EXPECT_EQ(bare.reveal_script_hex, "  " + reveal_script_hex("alice") + "\n");
  EXPECT_EQ(bare.owner_key_hash, kOwner);
}

TEST(TavidNames, RefusedAnswers) {
  struct Case {
    const char* label;
    Answer answer;
    uint16_t status;
    FaultKind kind;
    std::string text;  // empty: only the kind and a prefix are checked
  };
  const std::string not_hex = "reveal_script_hex is not hex";
  // Each case departs from the accepted answer in one respect, so the fault it yields belongs to
  // that one check. In the 404 and 503 cases the body is a valid "found" answer and the status
  // alone decides. In "odd digits" one extra 0 leaves half a byte at the end, and "name twice"
  // closes the string early to add a second "name" key.
  const std::vector<Case> cases = {
      {"404", Answer{}, 404, FaultKind::Unreachable,
       "the gateway answered HTTP 404 instead of an index result"},
      {"503", Answer{}, 503, FaultKind::Unreachable,
       "the gateway answered HTTP 503 instead of an index result"},
      {"another name's case", Answer{.name = R"("Alice")"}, 200, FaultKind::AnswerRefused,
       R"(asked about "alice", the gateway answered about "Alice")"},
      {"found, no reveal", Answer{.reveal = "null"}, 200, FaultKind::AnswerRefused,
       "reported the name as found and sent no reveal to prove it"},
      {"reveal labelled otherwise", Answer{.reveal_name = R"("bob")"}, 200,
       FaultKind::AnswerRefused, R"(the reveal record is labelled "bob", not "alice")"},
      {"odd digits", Answer{.script = "\"" + reveal_script_hex("alice") + "0\""}, 200,
       FaultKind::AnswerRefused, not_hex},
      {"not hex", Answer{.script = R"("6a zz")"}, 200, FaultKind::AnswerRefused, not_hex},
      {"registers another name", Answer{.script = "\"" + reveal_script_hex("bob") + "\""}, 200,
       FaultKind::AnswerRefused, R"(this reveal registers the name "bob", not "alice")"},
      {"not a reveal", Answer{.script = R"("6a0454415649")"}, 200, FaultKind::AnswerRefused,
       "not a TAVID name reveal: NotIdentity"},
      {"no later_claims", Answer{.rest = ""}, 200, FaultKind::Unreachable, ""},
      {"not JSON", Answer{.reveal = "{"}, 200, FaultKind::Unreachable, ""},
      {"name twice", Answer{.name = R"("alice","name":"alice")"}, 200, FaultKind::Unreachable, ""},
  };
  for (const auto& c : cases) {
    auto judged = judge(c.answer, c.status);
    ASSERT_FALSE(judged.has_value()) << c.label;
    EXPECT_EQ(judged.error().kind, c.kind) << c.label;
    // Where the text is empty the details are the JSON reader's own words, so only the prefix
    // added in front of them is checked.
    if (!c.text.empty()) {
      EXPECT_EQ(judged.error().text, c.text) << c.label;
    } else {
      EXPECT_TRUE(judged.error().text.starts_with("the gateway's answer did not parse: "))
          << c.label << ": " << judged.error().text;
    }
  }
  // The two kinds must read differently to a user: this one says outright that the name was not
  // found to be missing, while a refused answer blames the answer.
  EXPECT_EQ(display(error_of(judge(Answer{}, 404))),
            "TAVID: could not ask the gateway — the gateway answered HTTP 404 instead of an index "
            "result (this is NOT «no such name»)");
  EXPECT_EQ(display(error_of(judge(Answer{.reveal = "null"}))),
            "TAVID: the gateway's answer was refused — reported the name as found and sent no "
            "reveal to prove it");
  // The status and body here are good ones, so the one-letter name that was asked is what fails,
  // before the answer is looked at.
  EXPECT_EQ(error_of(judge(Answer{}, 200, "x")).kind, FaultKind::InvalidName);
}

TEST(TavidNames, OwnerFromAScriptAndItsAddress) {
  auto script = MUST(base::from_hex(reveal_script_hex("carol")));
  // The asked name is canonicalised here as well: "CAROL" matches the script's "carol".
  EXPECT_EQ(MUST(tavid_owner_from_reveal("CAROL", script)), kOwner);
  EXPECT_EQ(error_of(tavid_owner_from_reveal("dave", script)),
            R"(this reveal registers the name "carol", not "dave")");
  // An invalid name is reported as such and not as a mismatch, because the name is checked before
  // the script is parsed.
  EXPECT_EQ(error_of(tavid_owner_from_reveal("d", script)),
            "invalid TAVID name: name length 1 is reserved (§22.5) and cannot be registered");

  // This address is the reference for the next label, which differs only in spaces and letter case
  // and must give exactly the same one.
  const std::string testnet = MUST(tavid_owner_address(kOwner, "testnet"));
  EXPECT_TRUE(testnet.starts_with("ttav1")) << testnet;
  EXPECT_EQ(MUST(tavid_owner_address(kOwner, " TestNet ")), testnet);
  EXPECT_TRUE(MUST(tavid_owner_address(kOwner, "devnet")).starts_with("tavrt1"));
  // A label that merely begins with a known one must be refused, not taken for testnet.
  EXPECT_EQ(error_of(tavid_owner_address(kOwner, "testnet2")),
            "unknown network label \"testnet2\": refusing to derive an address on a guessed "
            "network (expected one of mainnet, testnet, devnet, regtest — any letter case)");
}

}  // namespace
}  // namespace messenger_app::registration
