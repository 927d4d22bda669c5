// The binders generated from parameter lists: injected values, arguments read in declaration
// order with the shell's error texts, and answers made from what the function gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app_lib/commands/binding.h"
#include "core_policy/privacy.h"
#include "call_support.h"
#include "state_support.h"

namespace app_lib::commands {
namespace {

// What the bound functions were called with, one line per call.
std::vector<std::string> g_calls;

// Leaves a trace of the id it received, and its empty success is what the table expects as the
// JSON text null.
base::Result<void, std::string> verify_contact(AppState&, const std::string& contact_id) {
  g_calls.push_back(contact_id);
  return base::ok();
}

// Returns plain void, which the binder also answers with null. Writing (none) for an absent value
// keeps it apart from an empty one: an absent password gives m|(none)|n|(none), while an empty one
// with recoverRotation false gives m||n|false.
void provision(AppState&, const std::string& mnemonic, const std::optional<std::string>& password,
               const std::string& network, std::optional<bool> recover) {
  g_calls.push_back(mnemonic + "|" + password.value_or("(none)") + "|" + network + "|" +
                    (recover ? (*recover ? "true" : "false") : "(none)"));
}

// The call is recorded before the check, so an empty list leaves one empty line and then fails.
// That shows the refusal came from the function and not from the reader. A success comes back as a
// JSON string, with its quotes.
base::Result<std::string, std::string> confirm_positions(AppState&,
                                                         const std::vector<uint64_t>& positions) {
  std::string line;
  for (uint64_t p : positions) line += std::to_string(p) + ",";
  g_calls.push_back(line);
  if (positions.empty()) return base::fail(std::string("некорректные позиции подтверждения"));
  return std::string("phrase");
}

// Records the prefs and returns the same ones, so a case can compare what went in and what came
// out with one text.
core_policy::privacy::PrivacyPrefs store_prefs(AppState&,
                                               const core_policy::privacy::PrivacyPrefs& prefs) {
  g_calls.push_back(wire_json::to_json(prefs));
  return prefs;
}

bool without_state() {
  g_calls.push_back("called");
  return true;
}

// The key comes from the marker, not from the C++ parameter, which is called contact_id.
constexpr Binder kMarkVerified = bind<&verify_contact, State, Text<"contactId">>;
// Mixes required and optional keys, so that the cases can show which fault is reported first when
// several are present.
constexpr Binder kProvision = bind<&provision, State, Text<"mnemonic">, OptText<"password">,
                                   Text<"network">, OptFlag<"recoverRotation">>;
constexpr Binder kGhostBegin =
    bind<&confirm_positions, State, Arg<std::vector<uint64_t>, "confirmPositions">>;
constexpr Binder kSetPrivacy =
    bind<&store_prefs, State, Arg<core_policy::privacy::PrivacyPrefs, "prefs">>;
constexpr Binder kNoState = bind<&without_state>;

// One call and what must come of it. In calls, a list holding one empty string differs from an
// empty list: the first means the function ran with no positions, the second that it never ran.
struct Case {
  const char* what;
  Binder binder;
  std::string_view command;
  Arguments::Body body;
  Answer answer;
  std::vector<std::string> calls;  // what the function saw; empty: it was not called
};

// The frame put round a fault in reading an argument. An error the function itself returns is
// expected without it, as in the case with no positions.
std::string args_error(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// The eight prefs at their defaults, in the order to_json writes them. The comparison is of text,
// so a field added, moved or given another default must be changed here too.
const std::string kDefaults =
    R"({"read_receipts":true,"typing_indicators":true,"link_previews":false,"notif_content":true,)"
    R"("calls_enabled":true,"channels_enabled":true,"multidevice_sync":true,"app_lock":false})";

// An answer as ok flag and text, to compare and print.
std::pair<bool, std::string> seen(const Answer& answer) {
  // The flag keeps a success apart from an error that happens to have the same text.
  return answer ? std::pair{true, answer.value()} : std::pair{false, answer.error()};
}

class Bindings : public ::testing::Test {
 protected:
  // The record is a global, so without this a test would see the calls of the one before it.
  void SetUp() override { g_calls.clear(); }
  std::pair<bool, std::string> run(Binder binder, std::string_view command,
                                   Arguments::Body body) {
    // The app handle comes from managed_, so State finds its AppState; the test of an unmanaged
    // state has to call run_binder itself with another handle.
    return testing::run_binder(binder, command, std::move(body), managed_.app);
  }
  // GoogleTest builds a new fixture for each test, so the state is fresh in each, but the cases
  // looped over inside one test share it.
  testing::ManagedState managed_;
};

// A key may be missing or null only if it is optional; unknown keys are skipped, and of a key
// given twice the last counts. A body that is a JSON array reads like an object without the key,
// while a bytes payload has an error of its own. Once an argument fails, later ones are not
// reported: with password 5 and no network, only the password is named.
TEST_F(Bindings, ReadArgumentsInDeclarationOrderAndStopAtTheFirstFault) {
  // The command is named twice in the full error, once here in the reason and once in the frame
  // that args_error adds.
  const std::string missing = "command mark_verified missing required key contactId";
  // Byte offsets count from the start of the argument's value, not of the body: in {"contactId":7}
  // the 7 is the body's byte 13 but is reported at byte 0. In the list of nine booleans, the
  // bracket and eight times the five bytes of "true," put the surplus ninth at 1 + 40 = 41.
  const Case cases[] = {
      {"the key", kMarkVerified, "mark_verified", std::string(R"({"contactId":"c1"})"),
       std::string("null"), {"c1"}},
      {"an empty object", kMarkVerified, "mark_verified", std::string("{}"),
       base::fail(args_error("contactId", "mark_verified", missing)), {}},
      {"a number", kMarkVerified, "mark_verified", std::string(R"({"contactId":7})"),
       base::fail(args_error("contactId", "mark_verified",
                             "expected a string, found a number (at byte 0)")),
       {}},
      {"null for a required key", kMarkVerified, "mark_verified",
       std::string(R"({"contactId":null})"),
       base::fail(args_error("contactId", "mark_verified",
                             "expected a string, found null (at byte 0)")),
       {}},
      {"one more key", kMarkVerified, "mark_verified",
       std::string(R"({"other":[1,{"x":2}],"contactId":"c2","more":null})"), std::string("null"),
       {"c2"}},
      {"a key given twice", kMarkVerified, "mark_verified",
       std::string(R"({"contactId":"first","contactId":"last"})"), std::string("null"), {"last"}},
      {"arguments that are not an object", kMarkVerified, "mark_verified",
       std::string(R"(["c1"])"), base::fail(args_error("contactId", "mark_verified", missing)),
       {}},
      {"a bytes payload", kMarkVerified, "mark_verified", base::Bytes{1, 2},
       base::fail(args_error("contactId", "mark_verified",
                             "command mark_verified expected a value for key contactId but the "
                             "IPC call used a bytes payload")),
       {}},
      {"optional keys absent", kProvision, "provision_rooms",
       std::string(R"({"mnemonic":"m","network":"n"})"), std::string("null"),
       {"m|(none)|n|(none)"}},
      {"optional keys null", kProvision, "provision_rooms",
       std::string(R"({"mnemonic":"m","password":null,"network":"n","recoverRotation":null})"),
       std::string("null"), {"m|(none)|n|(none)"}},
      {"optional keys given", kProvision, "provision_rooms",
       std::string(R"({"mnemonic":"m","password":"","network":"n","recoverRotation":false})"),
       std::string("null"), {"m||n|false"}},
      {"the first fault in order", kProvision, "provision_rooms",
       std::string(R"({"mnemonic":"m","password":5})"),
       base::fail(args_error("password", "provision_rooms",
                             "expected a string, found a number (at byte 0)")),
       {}},
      {"a later key missing", kProvision, "provision_rooms", std::string(R"({"mnemonic":"m"})"),
       base::fail(args_error("network", "provision_rooms",
                             "command provision_rooms missing required key network")),
       {}},
      {"positions", kGhostBegin, "ghost_begin", std::string(R"({"confirmPositions":[3,24,5,5]})"),
       std::string(R"("phrase")"), {"3,24,5,5,"}},
      {"no positions", kGhostBegin, "ghost_begin", std::string(R"({"confirmPositions":[]})"),
       base::fail(std::string("некорректные позиции подтверждения")), {""}},
      {"a negative position", kGhostBegin, "ghost_begin",
       std::string(R"({"confirmPositions":[-1]})"),
       base::fail(args_error("confirmPositions", "ghost_begin",
                             "[0]: negative value for u64: -1 (at byte 1)")),
       {}},
      {"a fractional position", kGhostBegin, "ghost_begin",
       std::string(R"({"confirmPositions":[1,2.5]})"),
       base::fail(args_error("confirmPositions", "ghost_begin",
                             "[1]: expected u64, found 2.5 (at byte 3)")),
       {}},
      {"prefs as an empty object", kSetPrivacy, "set_privacy_prefs",
       std::string(R"({"prefs":{}})"), kDefaults, {kDefaults}},
      {"prefs as nine booleans", kSetPrivacy, "set_privacy_prefs",
       std::string(R"({"prefs":[true,true,true,true,true,true,true,true,true]})"),
       base::fail(args_error("prefs", "set_privacy_prefs",
                             "too many elements for struct PrivacyPrefs (at byte 41)")),
       {}},
      {"prefs with a text for a switch", kSetPrivacy, "set_privacy_prefs",
       std::string(R"({"prefs":{"app_lock":"true"}})"),
       base::fail(args_error("prefs", "set_privacy_prefs",
                             "app_lock: expected a boolean, found a string (at byte 12)")),
       {}},
      {"no parameters at all, whatever the body", kNoState, "generate_mnemonic",
       base::Bytes{0xff}, std::string("true"), {"called"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole test, not once per case, so the record is emptied again here.
    g_calls.clear();
    auto answer = run(c.binder, c.command, c.body);
    EXPECT_EQ(answer, seen(c.answer));
    // Compares the number of calls as well as their content, so a function that ran despite a
    // refused argument fails the case.
    EXPECT_EQ(g_calls, c.calls);
  }
}

TEST_F(Bindings, PrivacyPrefsTakeTheirDefaultsForWhatIsNotGiven) {
  // The key future is no field of the prefs and must be passed over without an error.
  auto object = run(kSetPrivacy, "set_privacy_prefs",
                    std::string(R"({"prefs":{"future":1,"app_lock":true,"read_receipts":false}})"));
  // The answer is read back into the struct, so this check does not depend on the order or spacing
  // of the JSON text.
  auto prefs = wire_json::from_json<core_policy::privacy::PrivacyPrefs>(object.second);
  ASSERT_TRUE(prefs.has_value());
  core_policy::privacy::PrivacyPrefs expected;
  expected.app_lock = true;
  expected.read_receipts = false;
  EXPECT_EQ(*prefs, expected);

  // An array fills the fields by position, so two values set read_receipts and typing_indicators
  // and the other six keep their defaults. A short array is accepted, while one with too many
  // elements is refused.
  auto array = run(kSetPrivacy, "set_privacy_prefs", std::string(R"({"prefs":[false,false]})"));
  prefs = wire_json::from_json<core_policy::privacy::PrivacyPrefs>(array.second);
  ASSERT_TRUE(prefs.has_value());
  // Back to the defaults, or app_lock would still be expected as true from the object above.
  expected = {};
  expected.read_receipts = false;
  expected.typing_indicators = false;
  EXPECT_EQ(*prefs, expected);
}

TEST_F(Bindings, BodiesThatAreNotJsonGiveTheReadersDescription) {
  // The closing brace is missing. The key and its value are whole, yet the call is refused, so the
  // value may not be used before the entire body has proved to be JSON.
  auto answer = run(kMarkVerified, "mark_verified", std::string(R"({"contactId":"c1")"));
  ASSERT_FALSE(answer.first);
  // Only the frame is compared, which leaves the wording of the parser's own description free to
  // change.
  EXPECT_TRUE(answer.second.starts_with("invalid args `contactId` for command `mark_verified`: "))
      << answer.second;
  EXPECT_TRUE(g_calls.empty());
}

// Fixes the order of the checks: injected values come first, then the arguments.
TEST_F(Bindings, StateThatIsNotManagedRefusesBeforeAnyArgumentIsRead) {
  AppHandle bare = AppHandle::headless();
  // The empty object lacks contactId, so this call has two faults. An error about the state, not
  // about the key, proves which one is looked at first.
  auto answer = testing::run_binder(kMarkVerified, "mark_verified", std::string("{}"), bare);
  EXPECT_EQ(answer.second,
            "state not managed for field `state` on command `mark_verified`. You must call "
            "`.manage()` before using this command");
  // The refusal must also keep the function from running, since it would need a reference to a
  // state that is not there.
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
}  // namespace app_lib::commands
