// Journey: the fixture of the journey tests, a person's roads through real windows. It holds a
// journey's temporary directory, its relay processes (real tavrin-relay-server on 127.0.0.1) and
// its people, each a DesktopWindow of their own, and the roads that several journeys share:
// onboarding, the relay setting, making contact, writing, locking. Every step goes through the
// page as a person would; every check reads what the page shows. A failed journey leaves a
// screenshot of each window ("journey-<Suite>-<person>.png" in the build directory) and the tail
// of each program's standard error in the test's output. Single-threaded use, but for
// side_by_side(), which walks several people's roads at once.
//
// A journey reads:
//   TEST_F(MyJourney, ...) {
//     const std::string relay = start_relay();
//     Person& anna = person("anna");
//     Person& boris = person("boris");
//     set_up({&anna, &boris}, relay);          // onboarded, relay saved, side by side
//     meet(boris, anna, "Привет");             // contacts, first text seen on both sides
//     ASSERT_TRUE(anna.page().click("Настройки", "nav"));   // PageSteps: by visible text
//     ASSERT_TRUE(anna.page().wait_for_text("..."));
//   }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "desktop_window.h"
#include "devnet_process.h"
#include "relay_process.h"

namespace journeys {

// The words a person reads in one interface language: the onboarding's, and those of the roads
// of making contact and writing.
struct PageWords {
  std::string language;  // as the language list reads it: "Русский", "English"
  std::string next, back, understand, show_phrase, reveal, word_no, password, repeat, hold, open;
  // What the last onboarding stage says once a new identity's vault is made, and once a
  // restored one's is.
  std::string created, restored;
  std::string phrase_is_new;  // what the phrase step says of a phrase made anew after Back
  std::string chats;  // the main screen's first section
  std::string contacts, my_card, add_contact, address_field, write, contact_requests, accept;
  // Declining a request: its button, what the dialog promises, its confirmation, the empty list.
  std::string decline, decline_promise, decline_and_delete, no_requests;
  std::string message_field, send;
  std::string chat_list, messages;  // the accessible names of the chat list and the messages
};
extern const PageWords kRussian;
extern const PageWords kEnglish;

inline constexpr const char* kPassword = "correct horse 1";

// One person at their own window, with the roads journeys share. Steps fail the current test
// (callers wrap a road in ASSERT_NO_FATAL_FAILURE).
class Person {
 public:
  explicit Person(std::unique_ptr<DesktopWindow> window) : window_(std::move(window)) {}

  DesktopWindow& window() { return *window_; }
  app_lib::testing::PageSteps& page() { return window_->page(); }
  const std::string& name() const { return window_->name(); }

  // A new identity through every stage of the onboarding, ending on the main screen; the person
  // keeps the 24 words the page showed (phrase()). The roads of making contact and writing below
  // then read the words of `words`' language. With `back_from_phrase`, the person writes the
  // first phrase down, goes Back to the step before it and on again: the page says the phrase is
  // new before it shows it, and the person keeps the words shown last.
  void onboard(const PageWords& words = kRussian, bool back_from_phrase = false);
  // The onboarding's other road: the identity restored from `phrase`, ending on the main screen.
  void restore(const std::vector<std::string>& phrase);
  // The same road up to the held button, `password` chosen for the vault: the page then says
  // what came of it.
  void hold_to_restore(const std::vector<std::string>& phrase,
                       const std::string& password = kPassword);
  const std::vector<std::string>& phrase() const { return phrase_; }
  // Settings → Network: `address` typed as the relay address and saved.
  void try_relay(const std::string& address);
  // try_relay, and the page confirms the relay saved (a change waits for the network work under
  // way, so that can take a while).
  void save_relay(const std::string& address);
  // The address or invitation that My card shows in `form` ("" for the mailbox address).
  std::string my_card(const std::string& form = "");
  // Contacts → Add contact with `text`; ends on the new contact's page.
  void add_contact(const std::string& text);
  // Contacts → the contact that reads `shown` → Rename: the person's own name `alias` for them.
  void name_contact(const std::string& shown, const std::string& alias);
  // From the contact's page, the conversation opened.
  void write_to_contact();
  // Opens the conversation whose row reads `name`.
  void open_chat(const std::string& name);
  // Opens the one conversation the chat list holds, whatever it is named.
  void open_only_chat();
  // Accepts the first contact request in Chats → Contact requests; answers the chat's name.
  std::string accept_request();
  // Declines the one contact request in Chats → Contact requests; the dialog promises the sender
  // is neither told nor blocked, and once confirmed the list of requests is empty.
  void decline_request();
  // Writes `text` in the open conversation's composer and sends it.
  void send(const std::string& text);
  // Waits until the open conversation shows `text`.
  void sees(const std::string& text);
  // Waits until the last message reading `text` shows the delivery state `state`, at most
  // `limit` (the page's step limit when zero).
  void sees_state(const std::string& text, const std::string& state,
                  std::chrono::milliseconds limit = {});
  void lock();
  void unlock(const std::string& password = kPassword);
  // The chat's name as the chat header reads it.
  std::string conversation_name();
  // As conversation_name, once the header no longer names the contact by an address not yet
  // confirmed: the key of a contact made from the address alone comes with the first exchange,
  // and the chat is named by it from then on.
  std::string confirmed_conversation_name();
  // Quits the program as the window's close button does, starts it again and unlocks it: the
  // main screen shows.
  void restart(const std::string& password = kPassword);
  // The program killed at once (window().kill()), started again and unlocked.
  void crash_and_restart(const std::string& password = kPassword);
  // How many messages of the open conversation read `text`.
  size_t copies_of(const std::string& text);

 private:
  // The vault password twice, then the button held until the vault is made; the page says
  // `made`, and the identity is opened.
  void make_vault(const PageWords& words, const std::string& made);
  // The vault's `password` twice, then the button held until the page has answered.
  void hold_to_make_vault(const PageWords& words, const std::string& password);
  // The page says `made`; the identity made is opened on its main screen.
  void open_made(const PageWords& words, const std::string& made);
  // A closed window opened again and unlocked: the main screen shows.
  void start_again(const std::string& password);
  // The 24 words the phrase step shows, as the person writes them down.
  void write_down_phrase();

  std::unique_ptr<DesktopWindow> window_;
  const PageWords* words_ = &kRussian;
  std::vector<std::string> phrase_;
};

// A relay of a journey on 127.0.0.1 with a store of its own, which the journey may take down and
// bring back on the same store and address, as a crash and an operator's restart do, or freeze
// and thaw, as a machine that stops answering for a while does.
class JourneyRelay {
 public:
  // Started with `env` (stored_relay_env's, plus what it adds); base() is empty when it did not
  // start.
  JourneyRelay(const std::filesystem::path& root, std::map<std::string, std::string> env);

  const std::string& base() const { return base_; }
  // SIGKILL at once: the relay has no chance to answer anything more.
  void kill();
  // Started again on its store and its address; false when it did not listen.
  bool bring_back();
  // SIGSTOP and SIGCONT: the port stays open, and what is asked meanwhile waits.
  void freeze();
  void thaw();
  // A counter of the relay's metrics ("poll_requests_total", "accepted_envelopes_total"), as an
  // operator's monitoring reads it; nothing when the relay does not answer or lacks it.
  std::optional<int64_t> counter(const std::string& name);

 private:
  std::map<std::string, std::string> env_;
  std::unique_ptr<e2e::RelayProcess> process_;
  std::string base_;
};

class Journey : public ::testing::Test {
 protected:
  void TearDown() override;

  // A relay on 127.0.0.1 with a store of its own; its base address. With `base`, the relay
  // listens where that address says (an address unused_relay_address gave); `env` adds to its
  // environment (TAVRIN_RELAY_TTL, for instance).
  std::string start_relay(const std::string& base = "",
                          std::map<std::string, std::string> env = {});
  // The relay start_relay answered `base` for.
  JourneyRelay& relay_at(const std::string& base);
  // The base address of a port on 127.0.0.1 that nothing listens on now, for a relay that a
  // person saves before it runs.
  static std::string unused_relay_address();
  // A whole developer network (tavrin-devnet) with `relays` relays and a block a second, ready;
  // a journey starts one at most. Its environment file is for person()'s `env`.
  DevnetProcess& start_devnet(size_t relays);
  // The same with the devnet's own defaults, as `make devnet` starts it.
  DevnetProcess& start_devnet();
  // A person with a window opened on a fresh state root of the journey's, or on `state_root`;
  // `env` adds to the program's.
  Person& person(const std::string& name, Environment env = {},
                 std::filesystem::path state_root = {});
  // A person of the developer network start_devnet started, as `make devnet-run` opens the
  // window for PERSON=`name`: the devnet's environment and its state root of that name.
  Person& devnet_person(const std::string& name);
  // Two people who have set their relay become contacts: `writer` adds `reader` by the mailbox
  // address of the reader's card and writes `first`; the reader accepts the request, and both are
  // left in the conversation, which shows `first` on both sides. With `declined`, the writer's
  // first text is that one, whose request the reader declines before `first` comes.
  // Answers the chat's name as the reader's list shows it.
  std::string meet(Person& writer, Person& reader, const std::string& first,
                   const std::optional<std::string>& declined = std::nullopt);
  // Onboards each person and saves `relay` for each, side by side.
  void set_up(const std::vector<Person*>& people, const std::string& relay);
  // The opening of the journeys of Anna's identity on another computer: the developer network
  // with its defaults, Anna and Boris onboarded on it side by side and met by Boris's `first`
  // (meet). A step that fails fails the journey (check HasFailure()).
  struct MetOnDevnet {
    DevnetProcess& devnet;
    Person& anna;
    Person& boris;
  };
  MetOnDevnet anna_and_boris_met_on_devnet(const std::string& first);
  // `someone`'s identity restored from their words on a second computer of the developer
  // network, named `name`, which adds the contact of `card` and writes `text` to them.
  Person& restored_elsewhere(const Person& someone, const std::string& name,
                             const std::string& card, const std::string& text);
  // Runs each road at once, each on a thread of its own (the people's windows do not depend on
  // each other), and waits for all: a person's steps stay in order, people go side by side.
  void side_by_side(const std::vector<std::function<void()>>& roads);
  // A directory of this journey's own (for files a person picks or saves).
  std::filesystem::path dir() const { return dir_.path(); }

 private:
  base::testing::TempDir dir_;
  std::vector<std::unique_ptr<JourneyRelay>> relays_;
  std::unique_ptr<DevnetProcess> devnet_;  // outlives the people, whose windows use it
  std::vector<std::unique_ptr<Person>> people_;
};

}  // namespace journeys
