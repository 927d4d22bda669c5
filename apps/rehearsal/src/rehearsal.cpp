#include "rehearsal/rehearsal.h"

#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "app_lib/program_unlock_steps/program_unlock_steps.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/testing/memory_keystore.h"
#include "process/stop_signals.h"
#include "rehearsal/client.h"
#include "rehearsal/conversation.h"
#include "rehearsal/fault_schedule.h"
#include "rehearsal/forwarder.h"
#include "rehearsal/network.h"
#include "rehearsal/remote_client.h"
#include "rehearsal/tally.h"

namespace rehearsal {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Marks a directory as the rehearsal's own, which a later run may empty.
constexpr const char* kMarker = ".tavrin-rehearsal";
constexpr size_t kParallelSetUps = 8;
// A relay mirrors the registry's list every 5 s.
constexpr auto kMirroredWithin = 60s;
constexpr auto kStepPause = 500ms;
constexpr auto kReadyWithin = 180s;
constexpr auto kClientsWithin = 240s;
constexpr auto kConversationsWithin = 300s;
constexpr size_t kMostListed = 20;
constexpr size_t kSlowestListed = 12;
// The killed client dies this soon after it was asked to write, and stays down this long.
constexpr auto kKillAfterWriting = 700ms;
constexpr auto kKilledFor = 5s;

std::mutex print_mutex;

void say(const std::string& line) {
  std::lock_guard lock(print_mutex);
  std::printf("rehearsal: %s\n", line.c_str());
  std::fflush(stdout);
}

std::string seconds_since(Clock::time_point start) {
  char text[32];
  std::snprintf(
      text, sizeof text, "%.1f s",
      double(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count()) / 1000);
  return text;
}

// Runs `body(i)` for every i below `count` on up to `threads` threads; the first failure.
std::optional<std::string> in_parallel(
    size_t count, size_t threads,
    const std::function<base::Result<void, std::string>(size_t)>& body) {
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::optional<std::string> first_failure;
  {
    std::vector<std::jthread> pool;
    for (size_t t = 0; t < std::min(count, threads); ++t)
      pool.emplace_back([&] {
        for (size_t i; (i = next++) < count;) {
          auto done = body(i);
          std::lock_guard lock(mutex);
          if (!done && !first_failure) first_failure = done.error();
          if (first_failure) next = count;
        }
      });
  }
  return first_failure;
}

base::Result<void, std::string> fresh_dir(const std::filesystem::path& dir) {
  std::error_code error;
  if (std::filesystem::exists(dir, error)) {
    if (!std::filesystem::exists(dir / kMarker, error) && !std::filesystem::is_empty(dir, error))
      return base::fail(dir.string() + " holds files of something else: give another --dir");
    // A run that ended without its clean-up may have left a relay's tmpfs mounted.
    for (const auto& relay : std::filesystem::directory_iterator(dir / "network", error))
      ::umount2(relay.path().c_str(), MNT_DETACH);
    std::filesystem::remove_all(dir, error);
    if (error) return base::fail("cannot empty " + dir.string() + ": " + error.message());
  }
  std::filesystem::create_directories(dir, error);
  if (error) return base::fail("cannot create " + dir.string() + ": " + error.message());
  std::ofstream(dir / kMarker) << "made by tavrin-rehearsal\n";
  return base::ok();
}

// Which clients form which conversation: groups of three first, about a fifth of the clients
// by count, so that the rest pair up evenly.
std::vector<std::vector<size_t>> conversations_of(size_t clients) {
  size_t groups = clients / 5;
  if ((clients - 3 * groups) % 2 != 0) ++groups;
  std::vector<std::vector<size_t>> out;
  size_t next = 0;
  for (size_t g = 0; g < groups; ++g, next += 3) out.push_back({next, next + 1, next + 2});
  for (; next + 1 < clients; next += 2) out.push_back({next, next + 1});
  return out;
}

// The devnet's chain and settings, as the desktop program installs them from its environment.
void use_network(const Network& network) {
  ::setenv("TAVRIN_DEVNET_GENESIS", network.genesis_display_hex().c_str(), 1);
  ::setenv("TAVRIN_DEVNET_GATEWAY_URL", network.gateway_base().c_str(), 1);
  // Its relays listen on 127.0.1.1, 127.0.1.2, …, which its lists then name.
  ::setenv("TAVRIN_DEVNET_LOOPBACK_RELAYS", "1", 1);
  install_devnet_chain();
}

// What a relay-list refresh costs a client: once every relay mirrors the registry's list, each
// profile in this process that reaches the relays directly points at the registry and
// refreshes its list twice, side by side with the others; the lines give the mean and the most
// per client of each refresh, and the outcomes. A privacy room stays on the chain's swarm: it
// would ask for lists along onion routes, and the registry has no onion address here.
base::Result<void, std::string> refresh_relay_lists(
    const std::vector<std::unique_ptr<Client>>& clients, const Network& network) {
  if (!network.lists_mirrored(Clock::now() + kMirroredWithin))
    return base::fail(std::string("the relays did not all mirror the registry's list"));
  std::vector<LocalClient*> local;
  for (const auto& client : clients) {
    auto* profile = dynamic_cast<LocalClient*>(client.get());
    if (profile && !profile->onion()) local.push_back(profile);
  }
  std::vector<LocalClient::ListRefreshes> done(local.size());
  if (auto failed = in_parallel(
          local.size(), kParallelSetUps, [&](size_t i) -> base::Result<void, std::string> {
            done[i] = TRY(
                local[i]->refresh_relay_list(network.registry_base(), network.root_pubkey_hex()));
            return base::ok();
          }))
    return base::fail("relay-list refresh: " + *failed);
  auto describe = [&](std::string_view which, auto traffic_of, auto outcome_of) {
    app_lib::lan::RefreshTraffic sum, most;
    std::map<std::string, size_t> outcomes;
    for (const auto& refreshes : done) {
      const app_lib::lan::RefreshTraffic& t = traffic_of(refreshes);
      sum.requests += t.requests;
      sum.unchanged += t.unchanged;
      sum.bodies += t.bodies;
      sum.body_bytes += t.body_bytes;
      most.requests = std::max(most.requests, t.requests);
      most.bodies = std::max(most.bodies, t.bodies);
      most.body_bytes = std::max(most.body_bytes, t.body_bytes);
      ++outcomes[outcome_of(refreshes)];
    }
    const double n = double(std::max<size_t>(done.size(), 1));
    char line[320];
    std::snprintf(line, sizeof line,
                  "%s: %.2f requests per client (most %llu), %.2f answered unchanged, %.2f bodies "
                  "(most %llu), %.0f body bytes (most %llu)",
                  std::string(which).c_str(), double(sum.requests) / n,
                  static_cast<unsigned long long>(most.requests), double(sum.unchanged) / n,
                  double(sum.bodies) / n, static_cast<unsigned long long>(most.bodies),
                  double(sum.body_bytes) / n, static_cast<unsigned long long>(most.body_bytes));
    std::string out = line;
    const char* mark = "; ";
    for (const auto& [outcome, count] : outcomes) {
      out += mark + outcome + " " + std::to_string(count);
      mark = ", ";
    }
    return out;
  };
  say("relay-list refresh of " + std::to_string(done.size()) + " direct clients at " +
      std::to_string(network.size()) + " relays, first " +
      describe(
          "with no list held", [](const auto& r) -> const auto& { return r.first; },
          [](const auto& r) { return r.first_outcome; }));
  say("relay-list refresh again " + describe(
                                        "with the list held",
                                        [](const auto& r) -> const auto& { return r.again; },
                                        [](const auto& r) { return r.again_outcome; }));
  return base::ok();
}

// What the relays' replication did for the envelopes they admitted from clients, from their
// counters (a relay started again counts from its start).
std::string replication_line(const Network& network) {
  static constexpr std::string_view kCounters[] = {"replication_runs_total",
                                                   "replication_copies_accepted_total",
                                                   "replication_peer_no_mailbox_total",
                                                   "replication_peer_failures_total",
                                                   "replication_retries_total",
                                                   "replication_copies_wanted_total"};
  const std::vector<int64_t> total = network.relay_totals(kCounters);
  const int64_t runs = total[0], copies = total[1], wanted = total[5];
  const int64_t requests = copies + total[2] + total[3] + total[4];
  const double per = double(std::max<int64_t>(runs, 1));
  char line[400];
  std::snprintf(line, sizeof line,
                "replication: %lld envelopes admitted from clients, %lld requests to peers "
                "(%.2f per envelope), %lld copies accepted of %lld wanted (%.2f and %.2f per "
                "envelope)",
                static_cast<long long>(runs), static_cast<long long>(requests),
                double(requests) / per, static_cast<long long>(copies),
                static_cast<long long>(wanted), double(copies) / per, double(wanted) / per);
  return line;
}

// The faults as timed actions: each fault's start and its end.
struct Action {
  milliseconds at;
  const Fault* fault;
  bool starts;
};

std::vector<Action> actions_of(const std::vector<Fault>& faults) {
  std::vector<Action> actions;
  for (const Fault& fault : faults) {
    actions.push_back({fault.at, &fault, true});
    actions.push_back({fault.at + fault.lasts, &fault, false});
  }
  std::stable_sort(actions.begin(), actions.end(),
                   [](const Action& a, const Action& b) { return a.at < b.at; });
  return actions;
}

void act(Network& network, const Action& action) {
  const Fault& fault = *action.fault;
  const std::string relay = "relay " + std::to_string(fault.relay);
  switch (fault.kind) {
    case FaultKind::Kill:
      if (action.starts) {
        network.kill(fault.relay);
        say(relay + " killed");
      } else if (auto restarted = network.restart(fault.relay); !restarted) {
        say(relay + " did not start again: " + restarted.error());
      } else {
        say(relay + " started again on its files");
      }
      return;
    case FaultKind::Cut:
      network.cut(fault.relay, action.starts);
      say(relay + (action.starts ? " cut off" : " reachable again"));
      return;
    case FaultKind::DiskFull:
      auto done = network.fill_disk(fault.relay, action.starts);
      say(relay + (action.starts ? " disk full: " : " disk free: ") +
          (done ? *done : "failed: " + done.error()));
      return;
  }
}

// What a run stopped by a signal prints in place of its closing line, and its exit status.
constexpr int kInterrupted = 130;
int interrupted(Clock::time_point began) {
  std::lock_guard lock(print_mutex);
  std::printf("rehearsal: interrupted after %s\n", seconds_since(began).c_str());
  std::fflush(stdout);
  return kInterrupted;
}

// The clients that do what people do beside writing: one whose own network is cut for a while,
// one that moves to another relay, and the pair whose second member declines the first's
// request. The cut and the decline fall on the last pair (its first member when it is direct),
// the move on the first direct client that is not the cut one.
struct Roles {
  size_t cut_client = 0;
  size_t mover = 0;
  size_t declining_pair = 0;  // a conversation's index
};

Roles roles_of(const std::vector<std::vector<size_t>>& members, const std::vector<bool>& onion) {
  Roles roles;
  for (size_t c = members.size(); c-- > 0;) {
    if (members[c].size() != 2) continue;
    roles.declining_pair = c;
    roles.cut_client = onion[members[c][0]] ? members[c][1] : members[c][0];
    break;
  }
  for (size_t i = 0; i < onion.size(); ++i)
    if (!onion[i] && i != roles.cut_client) {
      roles.mover = i;
      break;
    }
  return roles;
}

// One thing a person does during the traffic, at its time from the start.
struct PersonAction {
  milliseconds at;
  std::function<void()> act;
};

std::vector<PersonAction> person_actions(const Options& options, const Roles& roles,
                                         Network& network,
                                         std::vector<std::unique_ptr<Client>>& clients,
                                         std::vector<std::unique_ptr<Conversation>>& conversations,
                                         OwnNetwork& own, RemoteClient& killed, Tally& tally,
                                         std::vector<std::jthread>& restarts) {
  const milliseconds run = std::chrono::seconds(options.run_secs);
  // Longer than a request waits, so that what it writes meanwhile fails for good and Retry is
  // pressed; it ends before the run does (the options see to that).
  const milliseconds cut_lasts = std::chrono::seconds(options.cut_secs);
  const milliseconds cut_starts = std::min(run / 6, run - cut_lasts);
  Client& cut = *clients[roles.cut_client];
  Client& mover = *clients[roles.mover];
  // Another relay than the one it is bound to now: the chain's swarm serves every mailbox, so
  // where it sends its publications changes, not where its contacts write.
  const std::string next_relay = network.relay_bases().at(roles.mover % network.size());
  Conversation* of_cut = nullptr;
  for (auto& conversation : conversations)
    if (conversation->has_member(roles.cut_client)) of_cut = conversation.get();
  return {
      {cut_starts,
       [&cut, &own, &tally, of_cut] {
         own.offline(true);
         cut.note_network_cut(true);
         tally.away(cut.index(), Clock::now());
         say(cut.name() + "'s own network cut off; it writes all the same");
         if (of_cut) of_cut->ask_to_write(cut.index());
       }},
      {cut_starts + cut_lasts / 2,
       [&cut, of_cut] {
         if (of_cut) of_cut->ask_to_write(cut.index());
       }},
      {cut_starts + cut_lasts,
       [&cut, &own, &tally] {
         own.offline(false);
         cut.note_network_cut(false);
         tally.back(cut.index(), Clock::now());
         say(cut.name() + "'s own network back");
       }},
      {run / 2,
       [&mover, next_relay] {
         auto moved = mover.move_to_relay(next_relay);
         say(mover.name() + (moved ? " moved to the relay at " + next_relay
                                   : " could not move to " + next_relay + ": " + moved.error()));
       }},
      // Killed while it writes, after the offline spell, and started again on its store a few
      // seconds later (on a thread of its own: the unlock and publication take a while).
      {cut_starts + cut_lasts + (run - cut_starts - cut_lasts) / 3,
       [&killed, of_cut] {
         if (of_cut) of_cut->ask_to_write(killed.index());
       }},
      {cut_starts + cut_lasts + (run - cut_starts - cut_lasts) / 3 + kKillAfterWriting,
       [&killed, &tally] {
         killed.kill();
         tally.away(killed.index(), Clock::now());
         say(killed.name() + " killed with SIGKILL");
       }},
      {cut_starts + cut_lasts + (run - cut_starts - cut_lasts) / 3 + kKillAfterWriting + kKilledFor,
       [&killed, &tally, &restarts] {
         restarts.emplace_back([&killed, &tally] {
           auto restarted = killed.restart(Clock::now() + kClientsWithin);
           if (restarted) tally.back(killed.index(), Clock::now());
           say(killed.name() + (restarted ? " started again on its store"
                                          : " did not start again: " + restarted.error()));
         });
       }},
  };
}

void list(const std::string& what, const std::vector<std::string>& items) {
  if (items.empty()) return;
  say(what + " (" + std::to_string(items.size()) + "):");
  for (size_t i = 0; i < std::min(items.size(), kMostListed); ++i) say("  " + items[i]);
}

// Notes SIGINT or SIGTERM, blocked on every thread, while it lives.
class StopSignals {
 public:
  StopSignals()
      : watcher_([this](std::stop_token stop) {
          const sigset_t signals = process::stop_signal_set();
          const timespec interval{0, 200'000'000};
          while (!stop.stop_requested())
            if (::sigtimedwait(&signals, nullptr, &interval) > 0) raised_ = true;
        }) {}
  bool raised() const { return raised_; }

 private:
  std::atomic<bool> raised_{false};
  std::jthread watcher_;
};

}  // namespace

int run(const Options& options, const std::string& relay_program) {
  StopSignals signals;
  const uint64_t seed = options.seed.value_or(std::random_device{}() * 0x100000001ull ^
                                              uint64_t(std::random_device{}()));
  say("seed " + std::to_string(seed) + " (--seed " + std::to_string(seed) + " replays it)");
  const auto dir = std::filesystem::absolute(options.dir);
  if (auto made = fresh_dir(dir); !made) {
    std::fprintf(stderr, "tavrin-rehearsal: %s\n", made.error().c_str());
    return 1;
  }
  const std::vector<Fault> faults =
      draw_faults(seed, {.relays = options.relays,
                         .kills = options.kills,
                         .cuts = options.cuts,
                         .disk_fulls = options.disk_fulls,
                         .run = std::chrono::seconds(options.run_secs),
                         .cut_lasts = std::chrono::seconds(options.cut_secs),
                         .disk_full_lasts = std::chrono::seconds(options.disk_full_secs)});
  std::vector<size_t> disk_relays;
  for (const Fault& fault : faults)
    if (fault.kind == FaultKind::DiskFull && options.tmpfs) disk_relays.push_back(fault.relay);

  const Clock::time_point began = Clock::now();
  int status = 1;
  {
    auto started = Network::start({.dir = dir / "network",
                                   .relays = options.relays,
                                   .relay_program = relay_program,
                                   .disk_full_relays = disk_relays});
    if (!started) {
      std::fprintf(stderr, "tavrin-rehearsal: the network did not start: %s\n",
                   started.error().c_str());
      return 1;
    }
    Network& network = **started;
    while (!network.ready()) {
      if (auto ended = network.ended()) {
        std::fprintf(stderr, "tavrin-rehearsal: %s before the network was ready\n", ended->c_str());
        return 1;
      }
      if (signals.raised()) return interrupted(began);
      if (Clock::now() - began > kReadyWithin) {
        std::fprintf(stderr, "tavrin-rehearsal: the relays did not all join the roster\n");
        return 1;
      }
      std::this_thread::sleep_for(200ms);
    }
    say("network ready after " + seconds_since(began) + ": " + std::to_string(options.relays) +
        " relays, registry " + network.registry_base());
    use_network(network);
    const auto swarm = network.chain_swarm();
    if (swarm.endpoints.size() != options.relays) {
      std::fprintf(stderr, "tavrin-rehearsal: the roster lists %zu of the %zu relays\n",
                   swarm.endpoints.size(), options.relays);
      return 1;
    }

    // Every other client (half of them, in pairs and in groups alike) is a privacy room that
    // reaches the relays only along onion routes, their first hops through this stand-in for the
    // onion proxy.
    const auto members = conversations_of(options.clients);
    std::vector<bool> onion_client(options.clients, false);
    for (size_t i = 1; i < options.clients; i += 2) onion_client[i] = true;
    auto onion_proxy = Forwarder::socks5("127.0.0.1:0");
    if (!onion_proxy) {
      std::fprintf(stderr, "tavrin-rehearsal: no onion proxy: %s\n", onion_proxy.error().c_str());
      return 1;
    }
    const std::string onion_proxy_url = "socks5h://" + (*onion_proxy)->address();
    const size_t onion_clients = size_t(std::count(onion_client.begin(), onion_client.end(), true));
    const Roles roles = roles_of(members, onion_client);
    auto own_network = OwnNetwork::through(swarm);
    if (!own_network) {
      std::fprintf(stderr, "tavrin-rehearsal: no network of its own for client %zu: %s\n",
                   roles.cut_client, own_network.error().c_str());
      return 1;
    }

    messenger_app::testing::MemoryKeystore keystore;
    auto services = app_lib::program_unlock_steps(messenger_app::face::core_session());
    std::vector<std::unique_ptr<Client>> clients(options.clients);
    RemoteClient* killed = nullptr;
    // This very program, also when its file was replaced by a build meanwhile.
    const std::string program = "/proc/self/exe";
    const auto clients_by = Clock::now() + kClientsWithin;
    if (auto failed = in_parallel(
            options.clients, kParallelSetUps, [&](size_t i) -> base::Result<void, std::string> {
              if (signals.raised()) return base::fail(std::string("stopped by a signal"));
              const ClientSetting setting{
                  .dir = dir / "clients" / ("client-" + std::to_string(i)),
                  .index = i,
                  .swarm = i == roles.cut_client ? (*own_network)->swarm() : swarm,
                  .onion_proxy = onion_client[i] ? std::optional(onion_proxy_url) : std::nullopt};
              // The offline client is a process of its own, which is killed later on.
              if (i == roles.cut_client) {
                auto remote = TRY(RemoteClient::start(setting, program, clients_by));
                killed = remote.get();
                clients[i] = std::move(remote);
              } else {
                clients[i] = TRY(LocalClient::open(setting, keystore, *services, clients_by));
              }
              return base::ok();
            })) {
      if (signals.raised()) return interrupted(began);
      std::fprintf(stderr, "tavrin-rehearsal: %s\n", failed->c_str());
      return 1;
    }
    say(std::to_string(options.clients) + " clients published their mailboxes after " +
        seconds_since(began) + "; " + std::to_string(onion_clients) +
        " of them onion clients, along onion routes through the proxy at " +
        (*onion_proxy)->address());

    if (auto refreshed = refresh_relay_lists(clients, network); !refreshed) {
      if (signals.raised()) return interrupted(began);
      std::fprintf(stderr, "tavrin-rehearsal: %s\n", refreshed.error().c_str());
      return 1;
    }

    std::vector<std::unique_ptr<Conversation>> conversations(members.size());
    const auto conversations_by = Clock::now() + kConversationsWithin;
    if (auto failed = in_parallel(
            members.size(), members.size(), [&](size_t c) -> base::Result<void, std::string> {
              if (signals.raised()) return base::fail(std::string("stopped by a signal"));
              const auto& of = members[c];
              conversations[c] =
                  of.size() == 3
                      ? TRY(Conversation::group(c, *clients[of[0]], *clients[of[1]],
                                                *clients[of[2]], conversations_by))
                      : TRY(Conversation::pair(c, *clients[of[0]], *clients[of[1]],
                                               conversations_by, c == roles.declining_pair));
              return base::ok();
            })) {
      if (signals.raised()) return interrupted(began);
      std::fprintf(stderr, "tavrin-rehearsal: %s\n", failed->c_str());
      return 1;
    }
    size_t groups = 0;
    for (const auto& conversation : conversations) groups += conversation->is_group() ? 1 : 0;
    say(std::to_string(conversations.size() - groups) + " pairs and " + std::to_string(groups) +
        " groups of three ready after " + seconds_since(began) + "; client " +
        std::to_string(members[roles.declining_pair][1]) +
        " declined a request and was written to again");

    Traffic traffic{.interval = milliseconds(60'000 / options.messages_per_minute),
                    .file_every = options.file_every,
                    .files = dir / "files"};
    std::filesystem::create_directories(traffic.files);
    Tally tally;
    std::atomic<bool> sending{true};
    std::atomic<bool> stepping{true};
    const Clock::time_point start = Clock::now();
    say("traffic for " + std::to_string(options.run_secs) + " s, " +
        std::to_string(options.messages_per_minute) + " messages a minute in each conversation; " +
        std::to_string(faults.size()) + " faults");
    {
      std::vector<std::jthread> drivers;
      for (auto& conversation : conversations) {
        conversation->begin(start, traffic, conversations.size());
        drivers.emplace_back([&, c = conversation.get()] {
          while (stepping) {
            c->step(tally, traffic, sending, Clock::now());
            std::this_thread::sleep_for(kStepPause);
          }
        });
      }
      const std::vector<Action> actions = actions_of(faults);
      size_t next_action = 0;
      const auto run_ends = start + std::chrono::seconds(options.run_secs);
      const auto drain_ends = run_ends + std::chrono::seconds(options.drain_secs);
      // The people's own doings: the cut client's network gone for a while early in the run,
      // the mover's relay changed in its middle.
      std::vector<std::jthread> restarts;
      std::vector<PersonAction> doings = person_actions(
          options, roles, network, clients, conversations, **own_network, *killed, tally, restarts);
      size_t next_doing = 0;
      bool drained = false;
      for (;;) {
        const auto now = Clock::now();
        while (next_action < actions.size() && start + actions[next_action].at <= now)
          act(network, actions[next_action++]);
        while (next_doing < doings.size() && start + doings[next_doing].at <= now)
          doings[next_doing++].act();
        if (auto ended = network.ended()) say("UNEXPECTED: " + *ended);
        if (sending && now >= run_ends) {
          sending = false;
          say("sending ended; draining for up to " + std::to_string(options.drain_secs) + " s");
        }
        if (!sending && next_action == actions.size() && next_doing == doings.size() &&
            tally.settled()) {
          drained = true;
          break;
        }
        if (now >= drain_ends) break;
        if (signals.raised()) {
          say("stopped by a signal");
          break;
        }
        std::this_thread::sleep_for(100ms);
      }
      while (next_action < actions.size()) act(network, actions[next_action++]);
      while (next_doing < doings.size()) doings[next_doing++].act();
      restarts.clear();  // joined
      if (!signals.raised())
        say(drained ? "drained after " + seconds_since(run_ends)
                    : "drain period over with messages still outstanding");
      stepping = false;
    }
    if (signals.raised()) {
      conversations.clear();
      clients.clear();
      return interrupted(began);
    }
    for (const auto& conversation : conversations) {
      for (const std::string& line : conversation->notes())
        say("conversation " + std::to_string(conversation->id()) + ": " + line);
      for (const std::string& line : conversation->unopened())
        say("conversation " + std::to_string(conversation->id()) + ": " + line);
    }
    for (const Fault& fault : faults) say("fault: " + describe(fault));
    say(std::to_string(tally.refused_as_designed()) +
        " files of privacy rooms refused as they must be (\"route-unavailable\": no attachment "
        "goes along onion routes), each shown as a \"Failed\" row");
    const auto [retries, deletions] = tally.retries_and_deletions();
    say("Retry pressed " + std::to_string(retries) + " times on failed or waiting rows; " +
        std::to_string(deletions) + " such rows deleted");
    const std::vector<std::string> refusals_not_shown = tally.refusals_not_shown();
    list("files of privacy rooms whose refusal shows no \"Failed\" row", refusals_not_shown);
    list("never accepted, shown \"Failed\" with the reason", tally.failed_with_reason());
    list("never accepted and left without a \"Failed\" row that says why", tally.unaccepted());
    list("accepted and not shown", tally.missing());
    list("shown more than once", tally.doubled());
    list("deleted before any relay took them, and shown all the same", tally.resurrected());
    say("the slowest deliveries:");
    for (const std::string& line : tally.slowest(kSlowestListed)) say("  " + line);
    say(replication_line(network));
    const Figures figures = tally.figures();
    conversations.clear();
    clients.clear();
    say("took " + seconds_since(began) + " in all");
    std::printf("%s\n", figures.closing_line().c_str());
    std::fflush(stdout);
    status = figures.clean() && refusals_not_shown.empty() ? 0 : 1;
  }
  if (!options.keep_dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  return status;
}

}  // namespace rehearsal
