/*
 * Walks test people through desktop windows by finding controls by visible text, and runs the
 * relays and developer network they talk to. Journey owns the processes and people; each Person
 * turns a road into page steps, and onboard() stores in words_ the language that later steps read,
 * while steps with fixed Russian labels suit only a Russian interface. Void steps stop at their
 * first failed ASSERT, and a caller stops with them only through ASSERT_NO_FATAL_FAILURE; methods
 * that return a value use EXPECT and carry on. The usual order is relay, people, set_up(), then
 * meet(), with TearDown() reporting on a failed journey.
 */
#include "journey.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <thread>

#include "devnet/relay_fleet.h"

namespace journeys {

using namespace std::chrono_literals;

// These strings are matched against the page, so a label changed in the interface must change here
// too. A field left out of the initializer would silently stay an empty string. word_no is only
// the start of a label: onboard() expects a space and the number after it.
const PageWords kRussian{.language = "Русский",
                         .next = "Продолжить",
                         .back = "Назад",
                         .understand = "Понимаю: без фразы восстановить доступ нельзя",
                         .show_phrase = "Показать фразу",
                         .reveal = "Показать слова",
                         .word_no = "Слово №",
                         .password = "Пароль · минимум 8 символов",
                         .repeat = "Повторите пароль",
                         .hold = "Удерживайте 3 секунды",
                         .open = "Открыть Tavrin",
                         .created = "Личность создана",
                         .restored = "Личность восстановлена",
                         .phrase_is_new = "Это новая фраза. Прежняя недействительна",
                         .chats = "Чаты",
                         .contacts = "Контакты",
                         .my_card = "Моя карточка",
                         .add_contact = "Добавить контакт",
                         .address_field = "Адрес, карточка или приглашение",
                         .write = "Написать",
                         .contact_requests = "Запросы контактов",
                         .accept = "Принять",
                         .decline = "Отклонить",
                         .decline_promise = "Отправитель ничего не узнает и не будет заблокирован",
                         .decline_and_delete = "Отклонить и удалить",
                         .no_requests = "Новых запросов нет",
                         .message_field = "Сообщение",
                         .send = "Отправить",
                         .chat_list = "Список бесед",
                         .messages = "Сообщения"};
// In English the contact page's button and the composer's field both read "Message", so write and
// message_field are equal here although they differ in Russian.
const PageWords kEnglish{
    .language = "English",
    .next = "Continue",
    .back = "Back",
    .understand = "I understand: without the phrase, access cannot be recovered",
    .show_phrase = "Show the phrase",
    .reveal = "Reveal the words",
    .word_no = "Word no.",
    .password = "Password · at least 8 characters",
    .repeat = "Repeat the password",
    .hold = "Hold for 3 seconds",
    .open = "Open Tavrin",
    .created = "Identity created",
    .restored = "Identity restored",
    .phrase_is_new = "This is a new phrase. The one shown before is void",
    .chats = "Chats",
    .contacts = "Contacts",
    .my_card = "My card",
    .add_contact = "Add contact",
    .address_field = "Address, card or invitation",
    .write = "Message",
    .contact_requests = "Contact requests",
    .accept = "Accept",
    .decline = "Decline",
    .decline_promise = "The sender is not notified and not blocked",
    .decline_and_delete = "Decline and delete",
    .no_requests = "No new requests",
    .message_field = "Message",
    .send = "Send",
    .chat_list = "Conversation list",
    .messages = "Messages"};

// Replaces whatever phrase was kept before, so a second call after going Back leaves only the new
// words. The wait for 24 items keeps a half-drawn list from being read.
void Person::write_down_phrase() {
  auto& p = page();
  phrase_.clear();
  ASSERT_TRUE(p.wait("document.querySelectorAll('ol li').length === 24"));
  // Each line reads its number, then its word.
  for (const auto& line : p.texts("ol li")) {
    // Digits and spaces are skipped from the front: "12 apple" has its first other character at
    // index 3, which leaves "apple". A line with no word at all would make substr throw.
    std::string word = line.substr(line.find_first_not_of("0123456789 "));
    phrase_.push_back(word);
  }
  // The wait and the reading are separate looks at the page, so the count is checked again;
  // onboard() indexes phrase_ up to 23 on the strength of it.
  ASSERT_EQ(phrase_.size(), 24u);
}

// Only the address of `words` is kept, so it must outlive this Person, as the two namespace-level
// constants do. It is set before the first click because the later roads read their labels through
// it.
void Person::onboard(const PageWords& words, bool back_from_phrase) {
  words_ = &words;
  auto& p = page();
  ASSERT_TRUE(p.click(words.language));
  ASSERT_TRUE(p.click(words.next));  // language and appearance
  ASSERT_TRUE(p.click(words.next));  // create an identity
  ASSERT_TRUE(p.click(words.next));  // Tavrin
  ASSERT_TRUE(p.tick(words.understand));
  ASSERT_TRUE(p.click(words.show_phrase));
  // The first phrase must not be announced as new; without this, the check after Back could pass
  // on a notice that had been there from the start.
  EXPECT_FALSE(p.shows(words.phrase_is_new));
  ASSERT_TRUE(p.click(words.reveal));
  // The person writes the words down as the page numbers them, and gives back those it asks.
  ASSERT_NO_FATAL_FAILURE(write_down_phrase());
  if (back_from_phrase) {
    // A copy, since write_down_phrase() clears phrase_ and a reference would end up comparing the
    // new phrase with itself.
    const std::vector<std::string> first = phrase_;
    ASSERT_TRUE(p.click(words.back));
    ASSERT_TRUE(p.click(words.show_phrase));
    // Said while the words are still hidden, before the person writes anything down.
    ASSERT_TRUE(p.wait_for_text(words.phrase_is_new)) << p.visible_text("main");
    ASSERT_TRUE(p.click(words.reveal));
    ASSERT_NO_FATAL_FAILURE(write_down_phrase());
    EXPECT_NE(phrase_, first);
    EXPECT_TRUE(p.shows(words.phrase_is_new));
  }
  // Taken after the optional second round, so the answers below come from the phrase shown last,
  // which is the valid one.
  const std::vector<std::string>& phrase = phrase_;
  ASSERT_TRUE(p.click(words.next));
  ASSERT_TRUE(p.wait_for_text(words.word_no));
  // The page chooses which words to ask for, so the labels decide. With "Word no. 7", word_no is 8
  // bytes long, substr(9) gives "7", and phrase[6] is typed. Labels of other fields lack the
  // prefix and are skipped.
  for (const auto& label : p.texts("label")) {
    if (!label.starts_with(words.word_no + " ")) continue;
    size_t position = std::stoul(label.substr(words.word_no.size() + 1));
    // Checked before the subtraction below: position 0 would wrap around to a huge index, and 25
    // would read past the end.
    ASSERT_TRUE(position >= 1 && position <= 24) << label;
    ASSERT_TRUE(p.type(label, phrase[position - 1]));
  }
  ASSERT_TRUE(p.click(words.next));
  ASSERT_NO_FATAL_FAILURE(make_vault(words, words.created));
}

// Leaves phrase_ untouched, so phrase() does not give back the words used here. words_ is not set
// either; its default already matches the Russian labels this road uses.
void Person::restore(const std::vector<std::string>& phrase) {
  ASSERT_NO_FATAL_FAILURE(hold_to_restore(phrase));
  ASSERT_NO_FATAL_FAILURE(open_made(kRussian, kRussian.restored));
}

// Stops once the hold button is gone and does not expect success, so a caller can check whichever
// answer the page gives. restore() adds the successful ending through open_made().
void Person::hold_to_restore(const std::vector<std::string>& phrase, const std::string& password) {
  auto& p = page();
  const auto& words = kRussian;
  ASSERT_TRUE(p.click(words.language));
  ASSERT_TRUE(p.click(words.next));
  ASSERT_TRUE(p.click("Восстановить личность"));
  ASSERT_TRUE(p.click(words.next));
  ASSERT_TRUE(p.click(words.next));  // Tavrin
  std::string text;
  // One space goes before each word but the first, so {"a", "b", "c"} becomes "a b c" with no
  // space at either end.
  for (const auto& word : phrase) text += (text.empty() ? "" : " ") + word;
  ASSERT_TRUE(p.type("Фраза из 24 слов", text));
  ASSERT_TRUE(p.tick("Понимаю: восстановленная личность заменит прежние ключи"));
  ASSERT_TRUE(p.click(words.next));
  ASSERT_NO_FATAL_FAILURE(hold_to_make_vault(words, password));
}

// Uses kPassword, which is also the default of unlock(), restart() and crash_and_restart(), so an
// onboarded person can be locked and reopened without naming a password.
void Person::make_vault(const PageWords& words, const std::string& made) {
  ASSERT_NO_FATAL_FAILURE(hold_to_make_vault(words, kPassword));
  ASSERT_NO_FATAL_FAILURE(open_made(words, made));
}

// The hold ends when no element with the hold role is left on the page. That says the stage is
// over, not that the vault was made; open_made() checks the success text.
void Person::hold_to_make_vault(const PageWords& words, const std::string& password) {
  auto& p = page();
  ASSERT_TRUE(p.type(words.password, password));
  ASSERT_TRUE(p.type(words.repeat, password));
  ASSERT_TRUE(p.click(words.next));
  // The vault is made while the button is held.
  ASSERT_TRUE(p.hold(words.hold, "!document.querySelector('[data-role=hold]')"));
}

// A missing success text is recorded with the page's contents, yet the road goes on to the open
// button; the chats entry in the navigation is what proves the main screen was reached.
void Person::open_made(const PageWords& words, const std::string& made) {
  auto& p = page();
  EXPECT_TRUE(p.wait_for_text(made)) << p.visible_text();
  ASSERT_TRUE(p.click(words.open));
  ASSERT_TRUE(p.wait_for_text(words.chats, "nav"));
}

// Returns right after the click on save, without waiting for an outcome, so a journey can also try
// an address the page should refuse. save_relay() adds the wait for confirmation.
void Person::try_relay(const std::string& address) {
  auto& p = page();
  ASSERT_TRUE(p.click("Настройки", "nav"));
  ASSERT_TRUE(p.click("Сеть"));
  ASSERT_TRUE(p.type("Адрес реле", address));
  ASSERT_TRUE(p.click("Сохранить"));
}

void Person::save_relay(const std::string& address) {
  ASSERT_NO_FATAL_FAILURE(try_relay(address));
  // The one step with a longer bound: a relay change waits for the network work under way, and
  // on a fresh profile that is the entry walk over the shipped bootstrap document's gateways and
  // anchors, which no test network answers; with every suite starting at once it outlasts 30 s.
  ASSERT_TRUE(page().wait_for_text("Реле сохранено", 120s));
}

// The own address is awaited in both cases: a missing element counts as empty text and fails the
// "mb-" test, so the wait goes on until a real address is drawn. A non-empty `form` then goes on
// to choose a format and read the shared value.
std::string Person::my_card(const std::string& form) {
  auto& p = page();
  EXPECT_TRUE(p.click(words_->contacts, "nav"));
  EXPECT_TRUE(p.click(words_->my_card));
  EXPECT_TRUE(p.wait("/^mb-/.test(document.querySelector('[data-role=own-address]')?.innerText ?? '')"));
  // at(0) throws if the address has vanished since the wait, whereas the branch for a chosen
  // format answers an empty string when nothing is shown.
  if (form.empty()) return p.texts("[data-role=own-address]").at(0);
  EXPECT_TRUE(p.choose("Формат приглашения", form));
  EXPECT_TRUE(p.click("Скопировать"));
  // What the page shows is what the person reads out or sends on.
  EXPECT_TRUE(p.wait("document.querySelector('[data-role=share-value]')?.innerText.trim()"));
  auto shown = p.texts("[data-role=share-value]");
  return shown.empty() ? std::string() : shown.front();
}

// Ends when the contact page offers its write button, which is the state write_to_contact() starts
// from.
void Person::add_contact(const std::string& text) {
  auto& p = page();
  ASSERT_TRUE(p.click(words_->contacts, "nav"));
  ASSERT_TRUE(p.click(words_->add_contact));
  ASSERT_TRUE(p.type(words_->address_field, text));
  ASSERT_TRUE(p.click(words_->next));
  ASSERT_TRUE(p.wait_for_text(words_->write));
}

// The click on `shown` is limited to the contact list, so the same name elsewhere on the page is
// not taken for the contact.
void Person::name_contact(const std::string& shown, const std::string& alias) {
  auto& p = page();
  ASSERT_TRUE(p.click("Контакты", "nav"));
  ASSERT_TRUE(p.click(shown, "[aria-label='Список контактов']"));
  ASSERT_TRUE(p.click("Переименовать"));
  ASSERT_TRUE(p.type("Имя (псевдоним, виден только вам)", alias));
  ASSERT_TRUE(p.click("Сохранить"));
  ASSERT_TRUE(p.wait_for_text("Имя обновлено."));
}

// Waits for the conversation element because send() goes straight to the composer inside it.
void Person::write_to_contact() {
  ASSERT_TRUE(page().click(words_->write));
  ASSERT_TRUE(page().wait("document.querySelector('[data-role=conversation]')"));
}

// Looks for the name in the conversation's header, not just for an open conversation: one left
// open from before would satisfy the weaker check at once.
void Person::open_chat(const std::string& name) {
  auto& p = page();
  ASSERT_TRUE(p.click(words_->chats, "nav"));
  ASSERT_TRUE(p.click(name, "[aria-label='" + words_->chat_list + "']"));
  ASSERT_TRUE(p.wait_for_text(name, "[data-role=conversation] header"));
}

// Requires exactly one row, since the click goes by selector and not by name; with two chats the
// wait fails instead of opening an arbitrary one.
void Person::open_only_chat() {
  auto& p = page();
  ASSERT_TRUE(p.click("Чаты", "nav"));
  ASSERT_TRUE(p.wait("document.querySelectorAll('[data-role=chat-row]').length === 1"))
      << p.visible_text("main");
  ASSERT_TRUE(p.click_at("[data-role=chat-row]"));
  ASSERT_TRUE(p.wait("document.querySelector('[data-role=conversation]')"));
}

// Expects exactly one pending request. The names are read before accepting, because the new chat
// is recognised only by its absence from that earlier list.
std::string Person::accept_request() {
  auto& p = page();
  const std::string names = "[data-role=chat-row] [data-role=chat-name]";
  EXPECT_TRUE(p.click(words_->chats, "nav"));
  EXPECT_TRUE(p.wait("document.querySelector('[data-role=request-count]')?.innerText === '1'"))
      << p.visible_text("main");
  const auto before = p.texts(names);
  EXPECT_TRUE(p.click(words_->contact_requests));
  EXPECT_TRUE(p.click(words_->accept, "[data-role=request]"));
  // The chat the request became is the one the list did not have before.
  std::string chat;
  // Waits for growth over the earlier count: with two chats before, three rows are needed. Reading
  // sooner could find only the old names and leave `chat` empty.
  EXPECT_TRUE(p.wait("document.querySelectorAll('" + std::string(names) + "').length > " +
                     std::to_string(before.size())));
  // Chats are compared by name, so a new chat that reads the same as an existing one is not found
  // and the check below fails. If several names are new, the last one listed wins.
  for (const auto& name : p.texts(names))
    if (std::find(before.begin(), before.end(), name) == before.end()) chat = name;
  EXPECT_FALSE(chat.empty()) << p.visible_text("main");
  return chat;
}

// Waits for the list to become empty before returning, so that the next request can again be
// awaited as the only one, as meet() does when it declines first and accepts afterwards.
void Person::decline_request() {
  auto& p = page();
  ASSERT_TRUE(p.click(words_->chats, "nav"));
  ASSERT_TRUE(p.wait("document.querySelector('[data-role=request-count]')?.innerText === '1'"))
      << p.visible_text("main");
  ASSERT_TRUE(p.click(words_->contact_requests));
  ASSERT_TRUE(p.click(words_->decline, "[data-role=request]"));
  ASSERT_TRUE(p.wait_for_text(words_->decline_promise)) << p.visible_text("main");
  ASSERT_TRUE(p.click(words_->decline_and_delete));
  ASSERT_TRUE(p.wait_for_text(words_->no_requests)) << p.visible_text("main");
}

// Returns after the click without waiting for the message to appear; follow it with sees() or
// sees_state() when the next step depends on it.
void Person::send(const std::string& text) {
  auto& p = page();
  ASSERT_TRUE(p.type(words_->message_field, text));
  ASSERT_TRUE(p.click(words_->send));
}

// Limited to the message list, so the same text in the composer or in a chat row does not count.
void Person::sees(const std::string& text) {
  ASSERT_TRUE(page().wait_for_text(text, "[aria-label='" + words_->messages + "']"));
}

void Person::sees_state(const std::string& text, const std::string& state,
                        std::chrono::milliseconds limit) {
  // Keeps the messages whose whole text equals `text` and takes the last, so of two identical
  // messages only the later one is judged. While there is none, pop() gives undefined, the
  // comparison is false and the wait goes on.
  const std::string condition =
      "[...document.querySelectorAll('[data-role=message]')].filter((m) => m.querySelector("
      "'[data-role=message-text]')?.innerText === " + app_lib::testing::PageSteps::quoted(text) +
      ").pop()?.querySelector('[data-role=delivery]')?.innerText === " +
      app_lib::testing::PageSteps::quoted(state);
  ASSERT_TRUE(page().wait(condition, limit))
      << name() << ": \"" << text << "\" is not \"" << state << "\"; the conversation shows:\n"
      << page().visible_text("[data-role=conversation]");
}

// Waits for the greeting of the locked screen, the same one start_again() awaits, so unlock() may
// follow directly.
void Person::lock() {
  ASSERT_TRUE(page().click("Заблокировать", "nav"));
  ASSERT_TRUE(page().wait_for_text("С возвращением"));
}

// Does not wait for the main screen, so a journey can also offer a wrong password and read the
// answer. start_again() adds the wait for success.
void Person::unlock(const std::string& password) {
  ASSERT_TRUE(page().type("Пароль хранилища", password));
  ASSERT_TRUE(page().click("Разблокировать"));
}

// Reads the header once, without waiting; the answer is empty when no conversation is shown.
std::string Person::conversation_name() {
  auto names = page().texts("[data-role=conversation-name]");
  return names.empty() ? std::string() : names.front();
}

// Call it with a conversation open: without a name element the condition is true at once and the
// answer is an empty string.
std::string Person::confirmed_conversation_name() {
  EXPECT_TRUE(
      page().wait("!document.querySelector('[data-role=conversation-name]')?.innerText.includes('"
                  "не подтверждён')"))
      << name() << ": " << conversation_name();
  return conversation_name();
}

// The window has to report a clean close before it is opened again; crash_and_restart() skips that
// and kills the program instead.
void Person::restart(const std::string& password) {
  ASSERT_TRUE(window().close());
  ASSERT_NO_FATAL_FAILURE(start_again(password));
}

void Person::crash_and_restart(const std::string& password) {
  window().kill();
  ASSERT_NO_FATAL_FAILURE(start_again(password));
}

// The unlock screen is awaited before typing, and the navigation afterwards, so callers continue
// on a main screen that is ready.
void Person::start_again(const std::string& password) {
  ASSERT_TRUE(window().open()) << name() << "'s window did not open again:\n" << window().log();
  ASSERT_TRUE(page().wait_for_text("С возвращением"));
  ASSERT_NO_FATAL_FAILURE(unlock(password));
  ASSERT_TRUE(page().wait_for_text("Чаты", "nav"));
}

// Counts whole-text matches at this moment, without waiting: "Hi", "Hi", "Hi there" gives 2 for
// "Hi". Wait with sees() first, or a message still on its way is missed.
size_t Person::copies_of(const std::string& text) {
  const auto shown = page().texts("[aria-label='Сообщения'] [data-role=message-text]");
  return size_t(std::count(shown.begin(), shown.end(), text));
}

JourneyRelay::JourneyRelay(const std::filesystem::path& root,
                           std::map<std::string, std::string> env)
    : env_(e2e::stored_relay_env(root, std::move(env))) {
  std::filesystem::create_directories(root);
  (void)bring_back();
  // Every later start takes the address the first one was given.
  if (!base_.empty()) env_["TAVRIN_RELAY_ADDR"] = base_.substr(base_.rfind('/') + 1);
}

void JourneyRelay::kill() {
  if (process_) process_->kill_hard();
}

// The new process is launched before the old object is replaced, so call kill() first: a relay
// still running would hold the address the new one needs. On failure base_ keeps its earlier
// value, and relay_at() still finds the relay.
bool JourneyRelay::bring_back() {
  process_ = std::make_unique<e2e::RelayProcess>(e2e::Launch{{}, env_});
  auto port = process_->listening_port();
  if (!port) return false;
  base_ = "http://127.0.0.1:" + std::to_string(*port);
  return true;
}

// A stopped process keeps its sockets, and the kernel can still complete connections for it, so
// clients see silence and not a refusal.
void JourneyRelay::freeze() {
  if (process_) ::kill(process_->pid(), SIGSTOP);
}

void JourneyRelay::thaw() {
  if (process_) ::kill(process_->pid(), SIGCONT);
}

// The metrics have a listening port of their own, looked up with no waiting time, so a relay that
// has not announced it yields nothing at once.
std::optional<int64_t> JourneyRelay::counter(const std::string& name) {
  auto port = process_ ? process_->listening_port(e2e::kMetricsListening, 0ms) : std::nullopt;
  if (!port) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Bounds each recv to 10 seconds. A frozen relay may accept the connection and never answer, and
  // without the limit the test would hang.
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(*port);
  std::string answer;
  // With HTTP/1.0 the server closes the connection after its answer, so the loop below can read to
  // the end without working out a body length.
  const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed by the relay into a failed send; otherwise SIGPIPE
  // could end the whole test program.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char buffer[4096];
    // Stops at 0, when the relay has closed, and at -1, on an error or the time limit. Whatever
    // arrived before that is still searched.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, size_t(n));
  }
  ::close(fd);
  // One "tavrin_relay_<name> <value>" line per metric.
  const std::string key = "\ntavrin_relay_" + name + " ";
  // The newline in the key ties the match to the start of a line, and the space after the name
  // rules out longer names that begin the same way.
  const size_t at = answer.find(key);
  if (at == std::string::npos) return std::nullopt;
  // stoll stops at the first character that is not part of the number, so "42" followed by a
  // newline and further metrics gives 42.
  return std::stoll(answer.substr(at + key.size()));
}

std::string Journey::start_relay(const std::string& base, std::map<std::string, std::string> env) {
  auto root = dir() / ("relay-" + std::to_string(relays_.size()));
  if (!base.empty()) env.emplace("TAVRIN_RELAY_ADDR", base.substr(base.find("://") + 3));
  auto relay = std::make_unique<JourneyRelay>(root, std::move(env));
  if (relay->base().empty()) {
    ADD_FAILURE() << "the relay did not start";
    return {};
  }
  relays_.push_back(std::move(relay));
  return relays_.back()->base();
}

// Compares the whole string, so pass the base exactly as start_relay() answered it. The reference
// stays valid when more relays start, because the vector holds pointers.
JourneyRelay& Journey::relay_at(const std::string& base) {
  for (auto& relay : relays_)
    if (relay->base() == base) return *relay;
  throw std::invalid_argument("no relay of this journey at " + base);
}

std::string Journey::unused_relay_address() {
  const auto port = devnet::free_port();
  if (!port) {
    ADD_FAILURE() << "no loopback port for a relay";
    return {};
  }
  return "http://127.0.0.1:" + std::to_string(*port);
}

DevnetProcess& Journey::start_devnet(size_t relays) {
  devnet_ = std::make_unique<DevnetProcess>(
      dir() / "devnet",
      std::vector<std::string>{"--relays", std::to_string(relays), "--block-secs", "1"});
  EXPECT_EQ(devnet_->relays().size(), relays) << devnet_->log();
  return *devnet_;
}

// Does not check that the network came up; the caller asks ready(), as
// anna_and_boris_met_on_devnet() does.
DevnetProcess& Journey::start_devnet() {
  devnet_ = std::make_unique<DevnetProcess>(dir() / "devnet", std::vector<std::string>{});
  return *devnet_;
}

// Needs start_devnet() to have been called, since devnet_ is used without a check.
Person& Journey::devnet_person(const std::string& name) {
  return person(name, devnet_->environment(), devnet_->state_root_of(name));
}

// The name also serves as the person's directory and as part of the screenshot's file name, so it
// should be unique within a journey. A fetch interval already given in `env` wins over the one set
// here, because emplace does not overwrite.
Person& Journey::person(const std::string& name, Environment env,
                        std::filesystem::path state_root) {
  // The core fetches mail every second instead of at the cover traffic's pace, so that a
  // delivery takes seconds.
  env.emplace("TAVRIN_FETCH_INTERVAL_MS", "1000");
  // People are held by pointer, so a Person& handed out earlier survives the vector's growth. A
  // window that fails to open is recorded as a failure, and the person is returned all the same.
  people_.push_back(std::make_unique<Person>(
      std::make_unique<DesktopWindow>(name, dir() / name, std::move(env), std::move(state_root))));
  Person& someone = *people_.back();
  EXPECT_TRUE(someone.window().open()) << name << "'s window did not open:\n"
                                       << someone.window().log();
  return someone;
}

// With `declined`, the reader must finish declining before `first` is sent: both request steps
// wait for a count of exactly 1, and two pending requests would break that.
std::string Journey::meet(Person& writer, Person& reader, const std::string& first,
                          const std::optional<std::string>& declined) {
  writer.add_contact(reader.my_card());
  writer.write_to_contact();
  if (declined) {
    writer.send(*declined);
    reader.decline_request();
  }
  writer.send(first);
  const std::string chat = reader.accept_request();
  reader.open_chat(chat);
  reader.sees(first);
  return chat;
}

void Journey::set_up(const std::vector<Person*>& people, const std::string& relay) {
  std::vector<std::function<void()>> roads;
  // `someone` is captured by value because the loop variable changes; `relay` may be a reference
  // because side_by_side() joins its threads before this method returns.
  for (Person* someone : people) roads.push_back([someone, &relay] {
    someone->onboard();
    someone->save_relay(relay);
  });
  side_by_side(roads);
}

// Both people are created before any thread starts, since person() changes people_ without a lock.
// References are returned even after a failure, so callers must check before going on.
Journey::MetOnDevnet Journey::anna_and_boris_met_on_devnet(const std::string& first) {
  DevnetProcess& devnet = start_devnet();
  EXPECT_TRUE(devnet.ready()) << devnet.log();
  Person& anna = devnet_person("anna");
  Person& boris = devnet_person("boris");
  if (devnet.ready()) {
    side_by_side({[&] { anna.onboard(); }, [&] { boris.onboard(); }});
    // If either onboarding failed, there is no main screen to work from, and meet() would only
    // pile up misleading failures.
    if (!HasFailure()) meet(boris, anna, first);
  }
  return {devnet, anna, boris};
}

// Unlike devnet_person(), this passes no state root, so the identity can come only from the phrase
// and not from stored data. `someone` must have been onboarded here, or phrase() is empty.
Person& Journey::restored_elsewhere(const Person& someone, const std::string& name,
                                    const std::string& card, const std::string& text) {
  Person& again = person(name, devnet_->environment());
  // ASSERT macros return without a value and do not compile in a function that returns a
  // reference; the lambda gives them a void body, and a failure skips the remaining steps.
  [&] {
    ASSERT_NO_FATAL_FAILURE(again.restore(someone.phrase()));
    ASSERT_NO_FATAL_FAILURE(again.add_contact(card));
    ASSERT_NO_FATAL_FAILURE(again.write_to_contact());
    ASSERT_NO_FATAL_FAILURE(again.send(text));
  }();
  return again;
}

// A fatal assertion ends only its own road, and the others run on to the join. An exception that
// escapes a road would terminate the program. Roads must not share a person or call person(), as
// nothing here is locked.
void Journey::side_by_side(const std::vector<std::function<void()>>& roads) {
  std::vector<std::thread> threads;
  for (const auto& road : roads) threads.emplace_back(road);
  for (auto& thread : threads) thread.join();
}

// Runs before the fixture's members are destroyed, so the windows of a failed journey are still
// there to be pictured.
void Journey::TearDown() {
  if (!HasFailure()) return;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (devnet_) std::cerr << "== tavrin-devnet, its log ends:\n" << devnet_->log() << "\n";
  for (auto& someone : people_) {
    auto& window = someone->window();
    // A program that ended or never came up has no window to picture, but what it wrote tells
    // why.
    std::string shown = "(not running)";
    if (window.running()) {
      // The name holds the suite and the person but not the test, so failing tests of one suite
      // that use the same person share a file name.
      auto file =
          std::filesystem::path(TAVRIN_JOURNEY_SCREENSHOT_DIR) /
          ("journey-" + std::string(test->test_suite_name()) + "-" + someone->name() + ".png");
      window.screenshot(file);
      shown = "(screenshot " + file.string() + ")";
    }
    std::string log = window.log();
    // Keeps the end of the log, where the last events are: of 5000 bytes, substr(1000) leaves the
    // final 4000.
    if (log.size() > 4000) log = log.substr(log.size() - 4000);
    std::cerr << "== " << someone->name() << " " << shown << ", its log ends:\n" << log << "\n";
  }
}

}  // namespace journeys
