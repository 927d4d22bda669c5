/*
 * Runs a chat client in a process of its own and holds both ends of the link to it. RemoteClient
 * spawns the program with --serve-client, waits for its ready line, then sends each call as a JSON
 * line down a named pipe and reads one JSON line back from the child's standard output. At the
 * other end serve_client opens a LocalClient, finds each command in a table, runs it and prints
 * the answer. Answers carry no identifier, so they are matched to commands by strict turns, kept
 * by the mutex in RemoteClient.
 */
#include "rehearsal/remote_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "app_lib/program_unlock_steps/program_unlock_steps.h"
#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/keystore.h"
#include "rehearsal/network.h"

namespace rehearsal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSwarmFile = "swarm.json";
constexpr const char* kCommandPipe = "commands.fifo";
constexpr std::string_view kReady = "ready ";
constexpr auto kAnswerWithin = 90s;
// Limits how long the served process may take to open its client. The launching side waits by the
// deadline given to start or restart instead.
constexpr auto kServingWithin = 240s;
constexpr auto kEndWithin = 20s;

// One command on the pipe and its answer on standard output, each a line of JSON.
struct Command {
  static constexpr std::string_view kJsonName = "Command";
  std::string op;
  std::vector<std::string> args;
  template <class V>
  void fields(V& v) {
    v("op", op);
    v("args", args);
  }
};

struct Answer {
  static constexpr std::string_view kJsonName = "Answer";
  bool ok = false;
  // For list commands this is JSON carried inside JSON: a single chat id a travels as the text
  // ["a"] within the answer's own line, and RemoteClient parses it a second time.
  std::string value;  // a JSON text, or a plain one
  std::string error;
  template <class V>
  void fields(V& v) {
    v("ok", ok);
    v("value", value);
    v("error", error);
  }
};

// The two ids of a Request that cross between the processes; RemoteClient::request_from builds a
// Request from them again.
struct RequestView {
  static constexpr std::string_view kJsonName = "Request";
  std::string contact_id;
  std::string chat_id;
  template <class V>
  void fields(V& v) {
    v("contact_id", contact_id);
    v("chat_id", chat_id);
  }
};

// The served process's keyring: one file per entry in its directory. Its profiles are the
// rehearsal's own, made and thrown away with the run; the file stands in for the Secret
// Service that a desktop's keys outlive a restart in.
class FileKeystore final : public messenger_app::face::Keystore {
 public:
  explicit FileKeystore(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
  }
  // An absent file reads as no entry, while an empty file gives an empty secret, so a caller can
  // tell the two apart.
  std::optional<base::SecretBytes> get(std::string_view account) override {
    std::ifstream in(file(account), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return base::SecretBytes(base::as_bytes(bytes));
  }
  // Replaces the whole entry, and returns true only if a single write took every byte and fsync
  // succeeded; a short write counts as failure. Mode 0600 applies when the file is created, not
  // when an existing one is truncated.
  bool set(std::string_view account, base::ByteView secret) override {
    const int fd = ::open(file(account).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, secret.data(), secret.size()) == ssize_t(secret.size()) && ::fsync(fd) == 0;
    ::close(fd);
    return written;
  }
  void remove(std::string_view account) override { std::filesystem::remove(file(account)); }

 private:
  // Hex keeps slashes and dots in an account from acting as parts of a path, and gives different
  // accounts different files: account 12 is stored as 3132.
  std::filesystem::path file(std::string_view account) const {
    return dir_ / base::to_hex(base::as_bytes(account));
  }
  std::filesystem::path dir_;
};

Answer done(const Done& result) {
  return result ? Answer{.ok = true} : Answer{.error = result.error()};
}

Answer text(const Text& result) {
  return result ? Answer{.ok = true, .value = *result} : Answer{.error = result.error()};
}

// A false result goes out as a refusal with no error text, so ask turns it into "sync_all refused"
// and sync_all on the client side sees no value.
Answer flag(bool value) { return {.ok = value, .value = value ? "1" : ""}; }

// The served commands, by name, each over the client's arguments.
using Served = std::function<Answer(LocalClient&, const std::vector<std::string>&)>;
// Handlers index their arguments unchecked, so serve_client must compare the count with arity
// before it calls one. A new command needs an entry here and, unless it takes exactly one
// argument, a case in arity.
const std::map<std::string, Served, std::less<>>& served() {
  static const std::map<std::string, Served, std::less<>> table = {
      {"open_chat", [](LocalClient& c, const auto& a) { return text(c.open_chat(a[0], a[1])); }},
      {"send_message",
       [](LocalClient& c, const auto& a) { return done(c.send_message(a[0], a[1])); }},
      {"send_file", [](LocalClient& c, const auto& a) { return done(c.send_file(a[0], a[1])); }},
      {"retry_message",
       [](LocalClient& c, const auto& a) { return done(c.retry_message(a[0], a[1])); }},
      {"delete_message",
       [](LocalClient& c, const auto& a) { return text(c.delete_message(a[0])); }},
      {"accept_contact",
       [](LocalClient& c, const auto& a) { return done(c.accept_contact(a[0])); }},
      {"decline_contact",
       [](LocalClient& c, const auto& a) { return done(c.decline_contact(a[0])); }},
      {"sync_all", [](LocalClient& c, const auto&) { return flag(c.sync_all()); }},
      {"chat_ids",
       [](LocalClient& c, const auto&) {
         return Answer{.ok = true, .value = wire_json::to_json(c.chat_ids())};
       }},
      {"messages",
       [](LocalClient& c, const auto& a) {
         auto rows = c.messages(a[0]);
         if (!rows) return Answer{.error = rows.error()};
         return Answer{.ok = true, .value = wire_json::to_json(*rows)};
       }},
      {"request_from",
       [](LocalClient& c, const auto& a) {
         auto request = c.request_from(a[0]);
         // Having no request is a success with an empty value, which the client side reads as
         // nullopt.
         if (!request) return Answer{.ok = true};
         return Answer{
             .ok = true,
             .value = wire_json::to_json(RequestView{request->contact_id, request->chat_id})};
       }},
      {"move_to_relay", [](LocalClient& c, const auto& a) { return done(c.move_to_relay(a[0])); }},
      {"events",
       [](LocalClient& c, const auto&) {
         return Answer{.ok = true, .value = wire_json::to_json(c.take_events())};
       }},
  };
  return table;
}

// The arguments each served command takes.
size_t arity(std::string_view op) {
  if (op == "open_chat" || op == "send_message" || op == "send_file" || op == "retry_message")
    return 2;
  if (op == "sync_all" || op == "chat_ids" || op == "events") return 0;
  // Unknown names also land here, which does no harm because serve_client looks the name up in the
  // table first.
  return 1;
}

constexpr std::string_view kNotServed = "groups are not served by a client of its own";

}  // namespace

// The base class is initialised first, so it reads setting before the move into setting_ empties
// it.
RemoteClient::RemoteClient(ClientSetting setting, std::string program)
    : Client(setting.index, setting.onion_proxy.has_value()),
      setting_(std::move(setting)),
      program_(std::move(program)) {}

base::Result<std::unique_ptr<RemoteClient>, std::string> RemoteClient::start(
    const ClientSetting& setting, const std::string& program, Clock::time_point deadline) {
  std::filesystem::create_directories(setting.dir);
  // The temporary stream closes at the end of this statement, so the swarm is on file before the
  // child that reads it is launched.
  std::ofstream(setting.dir / kSwarmFile) << wire_json::to_json(setting.swarm);
  std::unique_ptr<RemoteClient> client(new RemoteClient(setting, program));
  // Declared after client so that a failed launch releases the mutex before the client's
  // destructor takes it.
  std::lock_guard lock(client->mutex_);
  TRY(client->launch(deadline));
  return client;
}

// Spawns the process, waits for its mailbox and opens the pipe to it. The caller must hold mutex_,
// since this sets the members that ask and kill use.
base::Result<void, std::string> RemoteClient::launch(Clock::time_point deadline) {
  process::Command command{
      .program = program_,
      .args = {"--serve-client", setting_.dir.string(), std::to_string(setting_.index)},
      .out = process::Stream::Pipe,
      .err = process::Stream::Inherit};
  if (setting_.onion_proxy) command.args.push_back(*setting_.onion_proxy);
  auto child = process::Child::spawn(command);
  if (!child) return base::fail(name() + ": not started: " + child.error());
  for (;;) {
    auto line = child->read_line(deadline);
    if (!line) return base::fail(name() + ": ended before it served");
    // Other output printed during startup is skipped. From a line "ready abc" the mailbox becomes
    // abc.
    if (!line->starts_with(kReady)) continue;
    mailbox_ = line->substr(kReady.size());
    break;
  }
  // The pipe exists by now, because the child makes it before printing its ready line. Opening for
  // writing blocks until the child opens its reading end. O_CLOEXEC keeps the descriptor out of
  // programs started later; a copy held there would stop the child from seeing the end of its
  // input when this one is closed.
  commands_ = ::open((setting_.dir / kCommandPipe).c_str(), O_WRONLY | O_CLOEXEC);
  if (commands_ < 0) return base::fail(name() + ": its pipe: " + std::strerror(errno));
  child_.emplace(std::move(*child));
  up_ = true;
  return base::ok();
}

RemoteClient::~RemoteClient() {
  std::lock_guard lock(mutex_);
  if (!child_) return;
  // The end of its pipe ends the process, which locks its profile first.
  if (commands_ >= 0) ::close(commands_);
  // Polls every 50 ms for up to 20 s, and kills the process only if it is still running after
  // that. A failed try_wait also ends the wait.
  const auto until = Clock::now() + kEndWithin;
  while (Clock::now() < until) {
    auto ended = child_->try_wait();
    if (!ended || *ended) return;
    std::this_thread::sleep_for(50ms);
  }
  child_->kill_and_reap();
}

// Ends the process without the orderly finish the destructor gives it. The mutex makes this wait
// for a command already in progress.
void RemoteClient::kill() {
  std::lock_guard lock(mutex_);
  up_ = false;
  if (child_) child_->kill_and_reap();
  child_.reset();
  if (commands_ >= 0) ::close(commands_);
  commands_ = -1;
}

// Launches again with the same directory, index and proxy, so the new process finds the swarm file
// and keyring already there.
base::Result<void, std::string> RemoteClient::restart(Clock::time_point deadline) {
  std::lock_guard lock(mutex_);
  return launch(deadline);
}

// Sends one command and waits for its answer, holding the mutex across both so that another
// thread's command cannot come between them and take the wrong line.
Text RemoteClient::ask(const std::string& op, const std::vector<std::string>& args) {
  if (!up_) return base::fail(name() + " is down");
  std::lock_guard lock(mutex_);
  // Checked again under the lock, as kill may have run while this call waited for it.
  if (!child_ || commands_ < 0) return base::fail(name() + " is down");
  // The newline marks the end of the command for getline on the other side; a line break within an
  // argument is escaped by JSON.
  const std::string line = wire_json::to_json(Command{op, args}) + "\n";
  if (::write(commands_, line.data(), line.size()) != ssize_t(line.size()))
    return base::fail(name() + ": command not taken");
  auto answer_line = child_->read_line(Clock::now() + kAnswerWithin);
  if (!answer_line) return base::fail(name() + ": no answer to " + op);
  auto answer = wire_json::from_json<Answer>(*answer_line);
  if (!answer) return base::fail(name() + ": unreadable answer to " + op);
  if (!answer->ok) return base::fail(answer->error.empty() ? op + " refused" : answer->error);
  return answer->value;
}

// A client that is down or gives an unreadable answer yields an empty list, the same as having no
// events.
std::vector<app_lib::WorkerEvent> RemoteClient::poll_events() {
  auto listed = ask("events", {});
  if (!listed) return {};
  auto events = wire_json::from_json<std::vector<app_lib::WorkerEvent>>(*listed);
  return events ? std::move(events).value() : std::vector<app_lib::WorkerEvent>();
}

Text RemoteClient::open_chat(const std::string& name, const std::string& mailbox) {
  return ask("open_chat", {name, mailbox});
}
Done RemoteClient::send_message(const std::string& chat, const std::string& text) {
  TRY(ask("send_message", {chat, text}));
  return base::ok();
}
Done RemoteClient::send_file(const std::string& chat, const std::string& path) {
  TRY(ask("send_file", {chat, path}));
  return base::ok();
}
Done RemoteClient::retry_message(const std::string& chat, const std::string& message_id) {
  TRY(ask("retry_message", {chat, message_id}));
  return base::ok();
}
Text RemoteClient::delete_message(const std::string& message_id) {
  return ask("delete_message", {message_id});
}
Done RemoteClient::accept_contact(const std::string& contact_id) {
  TRY(ask("accept_contact", {contact_id}));
  return base::ok();
}
Done RemoteClient::decline_contact(const std::string& contact_id) {
  TRY(ask("decline_contact", {contact_id}));
  return base::ok();
}
// False means either that the sync reported false or that the process could not be asked.
bool RemoteClient::sync_all() { return ask("sync_all", {}).has_value(); }
std::vector<std::string> RemoteClient::chat_ids() {
  auto listed = ask("chat_ids", {});
  if (!listed) return {};
  auto ids = wire_json::from_json<std::vector<std::string>>(*listed);
  return ids ? std::move(ids).value() : std::vector<std::string>();
}
// Passes failures on to the caller, unlike chat_ids, which turns them into an empty list.
base::Result<std::vector<app_lib::ChatMessage>, std::string> RemoteClient::messages(
    const std::string& chat) {
  const std::string listed = TRY(ask("messages", {chat}));
  auto rows = wire_json::from_json<std::vector<app_lib::ChatMessage>>(listed);
  if (!rows) return base::fail(name() + ": unreadable messages");
  return std::move(rows).value();
}
std::optional<Request> RemoteClient::request_from(const std::string& mailbox) {
  auto found = ask("request_from", {mailbox});
  if (!found || found->empty()) return std::nullopt;
  auto request = wire_json::from_json<RequestView>(*found);
  if (!request) return std::nullopt;
  return Request{request->contact_id, request->chat_id};
}
Done RemoteClient::move_to_relay(const std::string& base) {
  TRY(ask("move_to_relay", {base}));
  return base::ok();
}
// The group calls are answered here without asking the process: those that can report an error
// fail with kNotServed, the rest return zero, false or an empty set.
Text RemoteClient::create_group(const std::string&, const std::string&) {
  return base::fail(std::string(kNotServed));
}
size_t RemoteClient::group_invites() { return 0; }
Done RemoteClient::accept_group_invite(const std::string&) {
  return base::fail(std::string(kNotServed));
}
Done RemoteClient::group_send(const std::string&, const std::string&) {
  return base::fail(std::string(kNotServed));
}
Done RemoteClient::group_send_file(const std::string&, const std::string&) {
  return base::fail(std::string(kNotServed));
}
bool RemoteClient::group_sync() { return false; }
std::set<std::pair<std::string, std::string>> RemoteClient::held_group_copies(const std::string&) {
  return {};
}

// Takes the arguments launch passes after the flag. Returns 2 for a wrong count, 1 when setup
// fails and 0 once the command pipe is closed.
int serve_client(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) {
    std::fprintf(stderr, "tavrin-rehearsal --serve-client DIR INDEX [ONION_PROXY]\n");
    return 2;
  }
  ClientSetting setting{.dir = args[0], .index = std::stoul(args[1])};
  if (args.size() == 3) setting.onion_proxy = args[2];
  std::ifstream in(setting.dir / kSwarmFile);
  auto swarm = wire_json::from_json<messenger_app::swarm_routing::ChainSwarm>(
      std::string((std::istreambuf_iterator<char>(in)), {}));
  if (!swarm) {
    std::fprintf(stderr, "client %s: no swarm in %s\n", args[1].c_str(), args[0].c_str());
    return 1;
  }
  setting.swarm = std::move(swarm).value();
  install_devnet_chain();
  // The keystore and services are declared before client, so they are destroyed after it.
  FileKeystore keystore(setting.dir / "keyring");
  auto services = app_lib::program_unlock_steps(messenger_app::face::core_session());
  auto client = LocalClient::open(setting, keystore, *services, Clock::now() + kServingWithin);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().c_str());
    return 1;
  }
  const auto pipe = setting.dir / kCommandPipe;
  // An earlier run in this directory leaves its pipe behind, and mkfifo fails if the path exists.
  std::filesystem::remove(pipe);
  if (::mkfifo(pipe.c_str(), 0600) != 0) return 1;
  // Must come before the pipe is opened: that open blocks until the launcher opens its end, which
  // it does only after reading this line. The flush is needed because standard output to a pipe is
  // buffered.
  std::printf("%.*s%s\n", int(kReady.size()), kReady.data(), (*client)->mailbox().c_str());
  std::fflush(stdout);
  std::ifstream commands(pipe);
  for (std::string line; std::getline(commands, line);) {
    // Every line read gets exactly one answer, even one that cannot be parsed, which keeps later
    // answers in step with their commands.
    Answer answer{.error = "unreadable command"};
    if (auto command = wire_json::from_json<Command>(line)) {
      auto found = served().find(command->op);
      if (found == served().end() || command->args.size() != arity(command->op)) {
        answer.error = "no such command: " + command->op;
      } else {
        answer = found->second(**client, command->args);
      }
    }
    std::printf("%s\n", wire_json::to_json(answer).c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace rehearsal
