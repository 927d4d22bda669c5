#include "startup.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "http/server/listener.h"
#include "http/server/server.h"
#include "http/server/tls.h"
#include "messenger_relay_server/announce_settings.h"
#include "messenger_relay_server/announce_startup.h"
#include "messenger_relay_server/chain_roster.h"
#include "messenger_relay_server/chain_roster_judgement.h"
#include "messenger_relay_server/config.h"
#include "messenger_relay_server/console_lines.h"
#include "messenger_relay_server/device_list_reader.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/issuer_key.h"
#include "messenger_relay_server/membership.h"
#include "messenger_relay_server/membership_decision.h"
#include "messenger_relay_server/membership_refresh.h"
#include "messenger_relay_server/metrics.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/read_file.h"
#include "messenger_relay_server/relay_keys.h"
#include "messenger_relay_server/relay_list_mirror.h"
#include "messenger_relay_server/roster_descriptors.h"
#include "messenger_relay_server/roster_memory.h"
#include "messenger_relay_server/routes.h"
#include "messenger_relay_server/store_opening.h"
#include "messenger_relay_server/sweeper.h"
#include "messenger_relay_server/token_gateway.h"
#include "messenger_relay_server/transport_plan.h"
#include "messenger_relay_store/limits.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_server {

namespace {

constexpr const char* kMetricsVar = "TAVRIN_RELAY_METRICS_ADDR";
constexpr int kRefused = 2;
constexpr int kInternalFault = 101;

// How start-up ends early: the line for standard error and the exit status.
struct Stop {
  int status;
  std::string line;
};

template <class T>
using Step = base::Result<T, Stop>;

Stop refuse(std::string line) { return {kRefused, std::move(line)}; }
Stop fault(std::string_view step, std::string_view error) {
  return {kInternalFault, "relay internal fault: " + std::string(step) + ": " + std::string(error)};
}

using detail::error_line;
using detail::status_line;
using detail::warning_line;

// One warning line when the store keeps less than the file asked for.
void warn_if_lowered(std::string_view key, uint64_t configured, uint64_t in_force,
                     std::string_view why) {
  if (in_force >= configured) return;
  warning_line("Tavrin relay: ВНИМАНИЕ: " + std::string(key) + " = " + std::to_string(configured) +
               " из конфига снижен до " + std::to_string(in_force) + ": " + std::string(why));
}

// What start-up keeps of the configuration once the store is open.
struct Settings {
  std::string listen_addr;
  std::string metrics_addr;
  membership::RosterFileOptions roster;
  StoreHandle store;
  bool clock_jump_accepted = false;  // the sweeps may remove what the accepted jump aged
};

// The store behind its shared handle, with what its opening said of the clock: a clock it does
// not trust sets the relay counting its own time before anything is swept or written.
void keep_store(Settings& settings, OpenedStore opened) {
  if (opened.clock.warning) warning_line("Tavrin relay: ВНИМАНИЕ: " + *opened.clock.warning);
  // The clock is held against the boot clock from the time it was judged, not from its first
  // use later in the start.
  if (opened.clock.counted_from) {
    relay_clock().count_from(*opened.clock.counted_from);
  } else {
    (void)relay_clock().now();
  }
  settings.clock_jump_accepted = opened.clock.taken_as_it_reads;
  settings.store =
      shared(std::move(opened.store), opened.admin_token_held, std::move(opened.descriptor_cache));
}

Stop store_stop(const OpenStoreError& error) {
  if (const auto* refusal = std::get_if<RelayStartupError>(&error)) {
    return refuse("relay startup error: " + display(*refusal));
  }
  return fault("open relay db", messenger_relay_store::display(std::get<RelayStoreError>(error)));
}

// A key present in the file wins, and an empty value there means none; an absent key falls
// back to the variable.
std::optional<std::string> file_or_env(const std::optional<std::string>& in_file,
                                       const char* variable) {
  if (in_file) return in_file->empty() ? std::nullopt : in_file;
  return env_nonempty(variable);
}

// The variables that would set, without a file, what the file sets; with a file they are not
// read, each with the key that takes its place (the admin token is read only when the file
// sets admin_enabled).
struct FileModeVariable {
  const char* variable;
  const char* key;
};
constexpr FileModeVariable kFileModeVariables[] = {
    {"TAVRIN_RELAY_ADDR", "listen_addr"},
    {"TAVRIN_RELAY_METRICS_ADDR", "metrics_listen_addr"},
    {"TAVRIN_RELAY_DB", "db_path"},
    {"TAVRIN_RELAY_MODE", "mode"},
    {"TAVRIN_RELAY_TTL", "message_ttl_secs"},
    {"TAVRIN_RELAY_MSG_LIMIT", "max_msgs_per_sender_window"},
    {"TAVRIN_RELAY_MAX_DB_BYTES", "max_db_bytes"},
    {"TAVRIN_RELAY_MAX_PENDING_ENVELOPES", "max_pending_envelopes"},
    {"TAVRIN_RELAY_MAX_MAILBOXES", "max_mailboxes"},
    {"TAVRIN_RELAY_ABANDONED_MAILBOX_TTL_SECS", "abandoned_mailbox_ttl_secs"},
    {"TAVRIN_RELAY_ADMIN_TOKEN", "admin_enabled = true"},
};

// One line naming every such variable that is set, so that an operator who gave the service a
// store or caps by the environment learns at once that the file's values are in force.
void warn_of_unread_variables(const std::string& path, const RelayConfig& config) {
  std::string named;
  for (const auto& [variable, key] : kFileModeVariables) {
    if (!env_nonempty(variable)) continue;
    if (std::string_view(variable) == "TAVRIN_RELAY_ADMIN_TOKEN" && config.admin_enabled) continue;
    named += (named.empty() ? "" : ", ") + std::string(variable) + " (ключ " + key + ")";
  }
  if (named.empty()) return;
  warning_line("Tavrin relay: ВНИМАНИЕ: с файлом конфига " + path +
               " эти переменные окружения НЕ ЧИТАЮТСЯ, действует файл: " + named);
}

Step<Settings> from_file(const std::string& path) {
  auto loaded = RelayConfig::load_noting_retired(path);
  if (!loaded)
    return base::fail(refuse("relay config error (" + path + "): " + display(loaded.error())));
  const RelayConfig& config = loaded->config;
  for (const auto& key : loaded->retired) {
    for (const auto& retired : kRetiredKeys) {
      if (retired.key != key) continue;
      warning_line("Tavrin relay: ВНИМАНИЕ: ключ конфига `" + key + "` снят и НЕ ДЕЙСТВУЕТ (" +
                   path + "): " + std::string(retired.note));
    }
  }
  messenger_relay_store::RelayStoreLimits configured;
  configured.message_ttl_secs = config.message_ttl_secs;
  configured.max_envelope_bytes = config.max_envelope_bytes;
  auto in_force = messenger_relay_store::limits_in_force(configured);
  status_line("Tavrin relay: config=" + path + " mode=" + config.mode +
              " ttl=" + std::to_string(in_force.message_ttl_secs) +
              "s max_envelope=" + std::to_string(in_force.max_envelope_bytes) +
              "B db=" + (config.db_path ? *config.db_path : std::string("(in-memory)")));
  warn_of_unread_variables(path, config);
  warn_if_lowered("message_ttl_secs", config.message_ttl_secs, in_force.message_ttl_secs,
                  "конверт дольше 14 суток реле не хранит");
  warn_if_lowered("max_envelope_bytes", config.max_envelope_bytes, in_force.max_envelope_bytes,
                  "ответ на опрос с одним таким конвертом должен вмещаться в 8 MiB, которые "
                  "читает клиент");
  if (!token_issuer()) {
    // The issuer key is placed from the environment alone, so a file's db_path does not count.
    status_line(
        "Tavrin relay: blind-token issuer OFF: no issuer key path (set TAVRIN_RELAY_TOKEN_KEY; "
        "db_path of the config file does not place issuer.key) — /v1/tokens/* answer 503");
  }
  auto opened = open_store_from_config(config);
  if (!opened) {
    Stop stop = store_stop(opened.error());
    // The refusal names the variables, which are not read with a file: the operator edits the
    // file's keys.
    if (const auto* refusal = std::get_if<RelayStartupError>(&opened.error());
        refusal && refusal->kind == RelayStartupError::Kind::MissingStorageCap)
      stop.line += " With the config file " + path +
                   " the caps are its keys max_db_bytes, max_pending_envelopes and max_mailboxes.";
    return base::fail(std::move(stop));
  }
  Settings settings;
  settings.listen_addr = config.listen_addr;
  settings.metrics_addr = config.metrics_listen_addr;
  settings.roster.roster_file = file_or_env(config.roster_file, "TAVRIN_RELAY_ROSTER_FILE");
  settings.roster.roster_root_pubkey =
      file_or_env(config.roster_root_pubkey, "TAVRIN_RELAY_ROSTER_ROOT_PUBKEY");
  keep_store(settings, std::move(opened).value());
  return settings;
}

Step<Settings> from_env() {
  Settings settings;
  settings.listen_addr = env_text("TAVRIN_RELAY_ADDR").value_or(std::string(kDefaultListenAddr));
  auto metrics = env_text(kMetricsVar);
  settings.metrics_addr =
      metrics && !trim(*metrics).empty() ? *metrics : std::string(default_metrics_listen_addr());
  if (auto problem = metrics_listen_addr_problem(settings.metrics_addr, settings.listen_addr)) {
    return base::fail(refuse("relay config error (" + std::string(kMetricsVar) + "): " + *problem));
  }
  auto opened = open_store_from_env();
  if (!opened) return base::fail(store_stop(opened.error()));
  auto abandoned =
      resolve_abandoned_mailbox_ttl_secs(env_text("TAVRIN_RELAY_ABANDONED_MAILBOX_TTL_SECS"));
  if (abandoned && abandoned->note) warning_line("Tavrin relay: ВНИМАНИЕ: " + *abandoned->note);
  settings.roster.roster_file = env_nonempty("TAVRIN_RELAY_ROSTER_FILE");
  settings.roster.roster_root_pubkey = env_nonempty("TAVRIN_RELAY_ROSTER_ROOT_PUBKEY");
  keep_store(settings, std::move(opened).value());
  return settings;
}

// The path of file mode: the first argument when there is one (an empty one means none, and
// the variable is then not read), else TAVRIN_RELAY_CONFIG.
std::optional<std::string> config_path(std::span<char*> args) {
  if (args.size() > 1) {
    std::string first = args[1];
    if (first.empty()) return std::nullopt;
    return first;
  }
  return env_nonempty("TAVRIN_RELAY_CONFIG");
}

Step<http::server::Listener> bind_main(const std::string& address) {
  auto listener = http::server::Listener::bind(address);
  if (listener) return std::move(listener).value();
  const auto& error = listener.error();
  if (error.kind == http::server::BindError::Kind::LocalAddress) {
    return base::fail(refuse("relay startup error: local_addr: " + error.message));
  }
  return base::fail(refuse("relay startup error: bind " + address + ": " + error.message));
}

Step<http::server::Listener> bind_metrics(const std::string& address) {
  auto listener = http::server::Listener::bind(address);
  if (listener) return std::move(listener).value();
  const auto& error = listener.error();
  if (error.kind == http::server::BindError::Kind::LocalAddress) {
    return base::fail(refuse("relay startup error: metrics local_addr: " + error.message));
  }
  return base::fail(refuse("relay startup error: bind metrics listener " + address + ": " +
                           error.message + " (set metrics_listen_addr / " + kMetricsVar +
                           " to a free port)"));
}

struct Transport {
  bool tls = false;
  tls_identity::TransportPlan plan{tls_identity::PlainPlan{}};
};

// The TLS wish, the stable transport key (or one for this run only), the plan and the key it
// presents.
Step<Transport> plan_transport(const StoreHandle& store) {
  Transport transport;
  // TLS is wanted unless TAVRIN_RELAY_TLS is exactly "0".
  transport.tls = env_text("TAVRIN_RELAY_TLS") != std::optional<std::string>("0");
  auto key = relay_transport_key_pkcs8(store);
  if (!key) {
    warning_line(
        "Tavrin relay: транспортный ключ НЕ СОХРАНЁН (ошибка стора) — SPKI сменится при "
        "следующем рестарте, и объявленный пин протухнет");
    auto fresh = tls_identity::generate_key_pkcs8();
    if (!fresh) {
      return base::fail(refuse("relay startup error: транспортный ключ не порождается: " +
                               tls_identity::display(fresh.error())));
    }
    key = std::move(fresh).value();
  }
  const std::vector<std::string> names = {"localhost", "127.0.0.1"};
  auto plan =
      tls_identity::resolve_transport_plan(transport.tls, env_text("TAVRIN_RELAY_TLS_CERT"),
                                           env_text("TAVRIN_RELAY_TLS_KEY"), key->view(), names);
  if (!plan) {
    return base::fail(
        refuse("relay startup error: транспорт не собран: " + tls_identity::display(plan.error())));
  }
  auto spki = plan->presented_spki();
  if (!spki) {
    return base::fail(refuse("relay startup error: SPKI предъявляемого сертификата не вычислен: " +
                             tls_identity::display(spki.error())));
  }
  status_line("Tavrin relay: транспорт — " + std::string(plan->label()) + " (SPKI " +
              std::to_string(spki->size()) + " байт)");
  transport.plan = std::move(plan).value();
  return transport;
}

// How the main listener serves: its TLS context (none for plain HTTP) and its listening line.
struct Serving {
  std::shared_ptr<http::server::TlsContext> tls;
  std::string listening;
};

Step<Serving> serving_for(const Transport& transport) {
  using namespace tls_identity;
  if (!transport.tls) return Serving{nullptr, "Tavrin relay (PLAIN HTTP — dev) listening on "};
  if (const auto* chosen = std::get_if<OperatorCertificatePlan>(&transport.plan.get())) {
    constexpr std::string_view kStep = "load TAVRIN_RELAY_TLS_CERT / TAVRIN_RELAY_TLS_KEY";
    auto chain = detail::read_file(chosen->certificate_path);
    if (!chain) return base::fail(fault(kStep, chosen->certificate_path + ": " + chain.error()));
    auto key = detail::read_file(chosen->key_path);
    if (!key) return base::fail(fault(kStep, chosen->key_path + ": " + key.error()));
    // h2 is not offered: the server speaks HTTP/1.1 only.
    auto context = http::server::TlsContext::from_pem(*chain, *key, {"http/1.1"});
    base::wipe(key->data(), key->size());
    if (!context) return base::fail(fault(kStep, context.error().message));
    return Serving{std::move(context).value(), "Tavrin relay (HTTPS, operator cert) listening on "};
  }
  if (const auto* self_signed = std::get_if<SelfSignedPlan>(&transport.plan.get())) {
    auto context = http::server::TlsContext::from_der(self_signed->certificate_der,
                                                      self_signed->key_der.view(), {});
    if (!context) {
      return base::fail(fault("build TLS server config (self-signed)", context.error().message));
    }
    return Serving{std::move(context).value(),
                   "Tavrin relay (HTTPS, self-signed on the stable key) listening on "};
  }
  return base::fail(refuse("relay startup error: serve_tls вызван с планом Plain"));
}

// The issuer, the bound address and the store's keys for the routes.
RelayServices route_services(const std::string& bound_addr) {
  RelayServices services;
  services.issuer = token_issuer();
  services.listen_addr = bound_addr;
  services.keys.identity = kept_identity_key();
  services.device_lists = device_list_reader();
  services.gateway = chain_gateway_connector();
  services.replicas.verified_members = [] {
    auto roster = membership::last_verified_roster();
    if (!roster) return std::optional<std::vector<std::array<uint8_t, 32>>>();
    return std::optional<std::vector<std::array<uint8_t, 32>>>(std::move(roster->members));
  };
  services.replicas.own_identity_hex = membership::my_identity_hex;
  services.replicas.accepted_peers = roster_descriptors::accepted_peers;
  services.replicas.placements = roster_descriptors::placements;
  services.replicas.generation = [] {
    return membership::roster_generation() + roster_descriptors::peer_generation();
  };
  services.replicas.derive_beside_callers = true;
  {
    // The descriptor this relay announces names its place for the swarms' diversity cap.
    auto announced = announce::settings_from_env(0);
    services.replicas.own_diversity = {announced.operator_id, announced.provider_id, announced.geo};
  }
  services.descriptors = roster_descriptors::descriptor_source();
  services.relay_list = relay_list_mirror::relay_list_source();
  services.keys.onion_public = [](RelayStore& store) -> std::optional<std::array<uint8_t, 32>> {
    auto key = relay_onion_key(store);
    if (!key) return std::nullopt;
    return key->public_bytes();
  };
  if (services.issuer && dev_token_issuance_enabled()) {
    warning_line(
        "Tavrin relay: ВНИМАНИЕ: TAVRIN_RELAY_TOKEN_ISSUE=1 без TAVRIN_RELAY_GATEWAY_URL — "
        "/v1/tokens/issue подписывает всё, что ему пришлют, без проверки регистрации (только для "
        "разработки)");
  }
  return services;
}

// What the chain source answered at start, with the snapshot height that came with it; with
// a readable chain configuration also the configuration and the roster memory, which the
// refresh task takes over.
struct ChainConsultation {
  membership::ChainAnswer answer;
  std::optional<int64_t> snapshot_height;
  std::optional<chain_roster::ChainRosterConfig> config;
  std::optional<roster_memory::RosterMemoryBook> memory;
};

// A height as the status lines write an optional one: "Some(12)" or "None".
std::string some_or_none(std::optional<int64_t> value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

// The chain configuration and one fetch of its roster, consulted with the roster memory.
ChainConsultation consult_chain_at_start(const StoreHandle& store) {
  auto config = chain_roster::chain_roster_config_from_env();
  if (!config) return {config.error(), std::nullopt};
  if (!*config) return {membership::NoChainSource{}, std::nullopt};
  const chain_roster::ChainRosterConfig& chain = **config;
  status_line("Tavrin relay: источник ростера — ЦЕПЬ через " + chain.gateway_url +
              " (файловый ростер не читается)");
  const std::string window_var = chain_roster::kUnanchoredUntilVar;
  if (chain.unanchored_until) {
    status_line("Tavrin relay: ОКНО БЕЗ ЯКОРЯ ДО ВЫСОТЫ " + std::to_string(*chain.unanchored_until) +
                " (D-374, D-415: с генезиса, конец из параметров сети по genesis; " + window_var +
                " — только regtest/dev): мелкий или отсутствующий якорь ниже этой высоты снимка не "
                "отказ, состав сверяется с узлом шлюза (roster::anchor_admission, то же правило, "
                "что у реестра и клиента)");
  } else {
    status_line("Tavrin relay: окна без якоря у этой сети нет (" + window_var +
                " пуст либо сеть без окна): ростер только с якорем глубиной от 60");
  }
  auto memory = roster_memory::RosterMemoryBook::open(store, chain.genesis);
  auto consulted = memory.consult(chain_roster::fetch_chain_roster(chain));
  if (consulted.write_error) {
    warning_line("Tavrin relay: память ростера не записана: " + *consulted.write_error);
  }
  if (consulted.note) {
    const auto& remembered = memory.current();
    status_line("Tavrin relay: РОСТЕР ИЗ ПАМЯТИ РЕЛЕ: ответ шлюза не проверен (" +
                *consulted.note +
                "); действует состав, сверенный с финальным якорем до перезапуска (эпоха " +
                some_or_none(remembered ? std::optional<int64_t>(remembered->epoch)
                                        : std::nullopt) +
                ")");
  }
  if (consulted.outcome.roster() &&
      consulted.outcome.acceptance == chain_roster::Acceptance::Window) {
    status_line("Tavrin relay: ростер цепи принят В ОКНЕ D-374 БЕЗ ЯКОРЯ (высота снимка " +
                some_or_none(consulted.outcome.snapshot_height) + ", окно до " +
                some_or_none(chain.unanchored_until) +
                ") — состав сверен с узлом шлюза, но не с якорем цепи");
  }
  ChainConsultation result{membership::NoChainSource{}, consulted.outcome.snapshot_height, chain,
                           std::move(memory)};
  if (const auto* roster = consulted.outcome.roster()) {
    result.answer = *roster;
  } else {
    result.answer = *consulted.outcome.error();
  }
  return result;
}

// The decided state, and what the chain tasks need when a chain source is configured.
struct StartMembership {
  membership::LiveMembership live;
  std::optional<chain_roster::ChainRosterConfig> chain;
  std::optional<roster_memory::RosterMemoryBook> memory;
  std::optional<membership::IdentityKey> identity;
};

// The start decision, after the gateway check and the chain consultation; refusals end
// start-up with status 2.
Step<StartMembership> decide_membership_at_start(Settings& settings) {
  if (auto checked = chain_roster::check_gateway_from_env(); !checked) {
    return base::fail(refuse("relay config error: " + checked.error()));
  }
  ChainConsultation chain = consult_chain_at_start(settings.store);
  auto legacy = chain_roster::legacy_from_height_from_env();
  if (!legacy) return base::fail(refuse("relay config error: " + legacy.error()));
  settings.roster.legacy_from_height = *legacy;
  auto identity = relay_identity_pubkey(settings.store);
  auto decision = membership::resolve_membership_with_chain(
      chain.answer, chain.snapshot_height, settings.roster, identity, settings.listen_addr);
  status_line("Tavrin relay: membership=" + std::string(membership::state_name(decision.state)) +
              " roster_source=" + std::string(membership::source_name(decision.source)) + " (" +
              (decision.state == membership::RelayMembership::Unlisted ? "data routes 503"
                                                                        : "data routes served") +
              ")");
  if (decision.message) warning_line("Tavrin relay: " + *decision.message);
  return StartMembership{membership::LiveMembership(decision.state), std::move(chain.config),
                         std::move(chain.memory), identity};
}

// With a chain source: the membership refresh and the chain-tip poller, on the refresh
// interval. They run until the process ends.
std::vector<std::jthread> start_chain_tasks(StartMembership& start,
                                            const std::string& listen_addr) {
  std::vector<std::jthread> tasks;
  if (!start.chain) return tasks;
  const auto interval = chain_roster::tip_refresh_interval();
  const std::string seconds = std::to_string(interval.count());
  status_line("Tavrin relay: высота цепи обновляется каждые " + seconds + " с у " +
              start.chain->gateway_url + " (метрика tavrin_relay_tip_height)");
  status_line("Tavrin relay: членство перерешается каждые " + seconds +
              " с по проверенному ростеру цепи (D-421): UNLISTED <-> ROSTER_ACTIVE без "
              "перезапуска; отказ шлюза решения не меняет");
  membership::MembershipRefresh refresh(start.live, listen_addr, start.identity);
  if (start.memory) refresh.with_memory(std::move(*start.memory));
  tasks.push_back(membership::spawn_membership_refresh(*start.chain, interval, std::move(refresh)));
  status_line("Tavrin relay: дескрипторы членов ростера принимаются по якорю TREP каждые " +
              seconds + " с у " + start.chain->gateway_url +
              " (D-520): /v1/roster/descriptors отдаёт весь якорённый ростер");
  tasks.push_back(membership::spawn_chain_tip_refresh(*start.chain, interval));
  return tasks;
}

Step<int> serve(std::span<char*> args) {
  if (auto failed = initialize_token_issuer()) {
    return base::fail(refuse("relay startup error: " + *failed));
  }
  auto path = config_path(args);
  Settings settings = TRY(path ? from_file(*path) : from_env());

  StartMembership decided = TRY(decide_membership_at_start(settings));

  Sweeper sweeper(settings.store, kSweepPeriod, settings.clock_jump_accepted);

  auto main_listener = TRY(bind_main(settings.listen_addr));
  auto metrics_listener = TRY(bind_metrics(settings.metrics_addr));

  Transport transport = TRY(plan_transport(settings.store));

  http::server::ServerOptions metrics_options;
  metrics_options.io_threads = 1;
  metrics_options.max_connections = 64;
  http::server::Server metrics_server(std::move(metrics_listener),
                                      build_metrics_router(settings.store), metrics_options);
  status_line("Tavrin relay: metrics (counts-only, NOT public) listening on " +
              metrics_server.local_address() +
              " — publish only to loopback or a monitoring network; the public port answers 404");
  metrics_server.start();

  auto router = route_table(settings.store, route_services(main_listener.local_address()));
  router->set_middleware(membership::membership_guard(decided.live));
  // The listening line comes only once the certificate and key have loaded.
  Serving serving = TRY(serving_for(transport));
  auto options = relay_server_options();
  options.tls = std::move(serving.tls);
  http::server::Server main_server(std::move(main_listener), router, options);
  auto background_tasks = start_chain_tasks(decided, settings.listen_addr);
  status_line(serving.listening + main_server.local_address());

  auto chain = chain_roster::chain_roster_config_from_env();
  auto chain_config = chain ? *chain : std::nullopt;
  background_tasks.push_back(start_descriptor_refresh(chain_config, settings.store));
  background_tasks.push_back(start_relay_list_mirror(chain_config, settings.store));
  auto announcer =
      start_announcer(settings.store, transport.plan, membership::state_name(decided.live.get()));
  if (!announcer) return base::fail(refuse("relay config error: " + announcer.error()));
  background_tasks.push_back(std::move(announcer).value());
  main_server.run();
  return 0;
}

// SIGINT and SIGTERM are taken by a thread of their own (blocked in every other thread, which
// inherit the mask): the relay then ends with status 0, and an in-memory store leaves no file
// behind. Committed writes of a store on disk are in its WAL file already.
void end_on_termination_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  std::thread([signals] {
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    messenger_relay_store::remove_private_store_files();
    std::_Exit(0);
  }).detach();
}

}  // namespace

void run_relay_server(std::span<char*> args) {
  // A closed standard output must not end the relay.
  std::signal(SIGPIPE, SIG_IGN);
  end_on_termination_signals();
  auto served = serve(args);
  int status = served ? *served : served.error().status;
  if (!served) error_line(served.error().line);
  // Threads of the servers and the sweeper may still run: end without running destructors.
  messenger_relay_store::remove_private_store_files();
  std::_Exit(status);
}

}  // namespace messenger_relay_server
