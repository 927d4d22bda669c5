/*
 * Registers the profile's layers, follows their state and resumes unfinished work. Most commands
 * hold the AppState lock while they check the session and hand a job to the worker, so their
 * success means accepted and not confirmed on the chain. The live price is the exception: it takes
 * a network lease and waits for the gateways itself. The status is read from the profile alone,
 * and a simulated registration only changes local records.
 */
#include "app_lib/registration/registration_commands.h"

#include <cstdlib>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/payment_password.h"
#include "app_lib/profile_gateways.h"
#include "app_lib/profile_registry.h"
#include "app_lib/state_root.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"
#include "messenger_app/face/registration.h"

namespace app_lib {

namespace {

namespace face = messenger_app::face;
using face::Compartment;
using face::LayerRegistration;

// Shown for a layer whose state could not be read, so one failed read does not fail the whole
// status.
constexpr std::string_view kUnreadableLayer = "—";

// The last text is returned after the switch, so Tombstoned and a value outside the listed ones
// both read as deactivated.
std::string status_label(LayerRegistration layer) {
  switch (layer) {
    case LayerRegistration::LocalOnly:
      return "локально (не на цепи)";
    case LayerRegistration::PendingPayment:
      return "ожидает оплаты";
    case LayerRegistration::PendingChainConfirm:
      return "ожидает подтверждения в цепи";
    case LayerRegistration::Registered:
      return "зарегистрирован ✓";
    case LayerRegistration::Failed:
      return "ошибка";
    case LayerRegistration::Tombstoned:
      break;
  }
  return "деактивирован";
}

// Set to a non-empty value other than "0" that is valid UTF-8.
bool simulating() {
  // A std::string is built because getenv needs a terminating zero, which a string_view does not
  // promise; the temporary lives until the call returns.
  const char* value = std::getenv(std::string(kSimulateRegEnv).c_str());
  if (!value) return false;
  const std::string_view text(value);
  // Unset, "" and "0" mean off; "1" and also "false" mean on.
  return !text.empty() && text != "0" && base::valid_utf8(text);
}

// Exactly 64 hex digits in either case, the text form of a 32-byte id; a prefix such as "0x" makes
// the length 66 and is refused.
bool is_hex_txid(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Marks the layer registered in the profile first, then in the profile registry. The caller holds
// the lock and has checked that the store is open.
base::Result<void, std::string> simulate(Backend& backend, Compartment compartment) {
  TRY(worded(backend.face().registration().simulate_registered(*backend.db,
                                                               compartment != Compartment::Open)));
  // The registry is read whole, changed in the active entry and written back whole. The write's
  // result is dropped, so the answer is ok even if only the profile took the change.
  ProfileRegistry profiles =
      read_registry(backend.face().profiles(), backend.keystore, backend.state_dir);
  const std::string active = backend.active_profile_id();
  for (ProfileEntry& entry : profiles.profiles) {
    if (entry.id == active) entry.registered = true;
  }
  (void)try_write_registry(backend.face().profiles(), backend.keystore, backend.state_dir,
                           profiles);
  return base::ok();
}

}  // namespace

base::Result<RegStatus, std::string> registration_status(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  RegStatus status;
  // The public layer first, then the private one; each fills its own field.
  for (bool private_layer : {false, true}) {
    auto layer = backend->face().registration().layer_registration(*backend->db, private_layer);
    std::string label = layer ? status_label(*layer) : std::string(kUnreadableLayer);
    // A failed read does not compare equal to Registered, so it cannot set the flag. One
    // registered layer is enough to set it.
    if (layer == LayerRegistration::Registered) status.registered = true;
    (private_layer ? status.private_ : status.open) = std::move(label);
  }
  return status;
}

base::Result<RegPriceLive, std::string> registration_price_live(AppState& state) {
  // Held until the return, so it covers the gateway reads and the note below.
  auto lease = TRY(begin_network_operation(state));
  const ProfileGateways gateways = profile_gateways(state);
  auto read = read_live_reg_prices(*gateways.registration, gateways.targets, gateways.transport);
  // Empty when no gateway answered; the prices are then the fallbacks and nothing is noted.
  if (read.answered_by) note_answering_gateway(state, *read.answered_by);
  return std::move(read.prices);
}

base::Result<void, std::string> register_layer(AppState& state, std::string_view layer,
                                               std::string_view network,
                                               const std::optional<std::string>& password) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  face::Registration& registration = backend->face().registration();
  // The profile's own compartment decides, and `layer` must agree with it. The two flags passed on
  // below come from it: Open gives false and false, Ghost true and true, any other compartment
  // true and false.
  const Compartment compartment = registration.sealed_compartment(*backend->db);
  if (registration.compartment_of_kind(layer) != compartment)
    return base::fail(std::string(kLayerMismatch));
  // The simulation ends here, so it asks for no password, worker or gateway; the layer check above
  // still applies to it.
  if (simulating()) return simulate(*backend, compartment);

  TRY(verify_payment_password(*backend, password));
  // Tested only now because the simulation above does without a worker.
  if (!backend->worker) return base::fail(std::string("locked"));
  const std::string gateway(
      base::trim(backend->face().registration().load_gateway(*backend->db).url));
  // The address was trimmed first, so one made of blanks alone counts as not set.
  if (gateway.empty()) return base::fail(std::string(kNoRegistrationGateway));
  // The documents a look-up of the record fetches go where the profile's mail goes, its own
  // relay or its swarm's; the blob's own swarm holds them as well.
  backend->face().registration().registration_register(
      *backend->db, *backend->worker, backend->onion_proxy(), gateway, std::string(network),
      compartment != Compartment::Open, compartment == Compartment::Ghost);
  return base::ok();
}

base::Result<void, std::string> registration_confirm_again(AppState& state, std::string_view txid) {
  auto backend = state.lock();
  if (!backend->db || !backend->worker) return base::fail(std::string("locked"));
  // The id is trimmed before the test, so blanks around a pasted one do not get it refused, and
  // the trimmed form is what goes to the job.
  const std::string id(base::trim(txid));
  if (!is_hex_txid(id)) return base::fail(std::string(kBadConfirmTxid));
  const Compartment compartment =
      backend->face().registration().sealed_compartment(*backend->db);
  std::vector<std::string> bases;
  // A Ghost profile asks its primary gateway alone, while the others may ask any of their gateway
  // targets. With a blank primary the Ghost list stays empty and is refused below, not filled from
  // the backups.
  if (compartment == Compartment::Ghost) {
    const std::string primary(
        base::trim(backend->face().registration().load_gateway(*backend->db).url));
    if (!primary.empty()) bases.push_back(primary);
  } else {
    bases = backend->face().registration().gateway_targets(*backend->db);
  }
  if (bases.empty()) return base::fail(std::string(kNoRegistrationGateway));
  backend->face().registration().registration_confirm_again(
      *backend->db, *backend->worker, backend->onion_proxy(), compartment != Compartment::Open,
      compartment == Compartment::Ghost, std::move(bases), profile_network(*backend), id);
  return base::ok();
}

base::Result<void, std::string> retry_deactivation(AppState& state,
                                                   const std::optional<std::string>& password) {
  auto backend = state.lock();
  // The password is checked ahead of the session, so a wrong one is reported before "locked".
  TRY(verify_payment_password(*backend, password));
  if (!backend->db || !backend->worker) return base::fail(std::string("locked"));
  const std::string gateway = backend->face().registration().load_gateway(*backend->db).url;
  // Only the test uses the trimmed text; an address of blanks alone is refused like an empty one.
  if (base::trim(gateway).empty()) return base::fail(std::string(kNoRegistrationGateway));
  backend->face().rotation().retry_deactivation(
      *backend->db, *backend->worker, backend->onion_proxy(), profile_network(*backend), gateway);
  return base::ok();
}

// Queues a look-up by commitment or by key through the primary gateway; unlike discover_card, it
// does not return the card, and only refusals made before queueing reach the caller.
base::Result<void, std::string> resolve_registration(AppState& state, bool by_commitment,
                                                     std::string_view key) {
  auto backend = state.lock();
  if (!backend->db || !backend->worker) return base::fail(std::string("locked"));
  const std::string gateway = backend->face().registration().load_gateway(*backend->db).url;
  if (gateway.empty()) return base::fail(std::string(kNoRegistrationGateway));
  backend->face().registration().registration_resolve(*backend->db, *backend->worker,
                                                      backend->onion_proxy(), gateway,
                                                      by_commitment, std::string(key));
  return base::ok();
}

base::Result<void, std::string> request_registration_history(AppState& state) {
  auto backend = state.lock();
  if (!backend->db || !backend->worker) return base::fail(std::string("locked"));
  const std::string gateway = backend->face().registration().load_gateway(*backend->db).url;
  if (gateway.empty()) return base::fail(std::string(face::kNoGatewayConfigured));
  // A profile whose metadata names no network is asked about on "regtest".
  backend->face().registration().registration_history(
      *backend->db, *backend->worker, backend->onion_proxy(),
      backend->face().profiles().meta_network(backend->profile_dir).value_or("regtest"), gateway);
  return base::ok();
}

void resume_registration_confirms(Backend& backend) {
  // Returns quietly because this is a resumption and not a command: without a worker or a store
  // there is nobody to report a refusal to. The caller holds the lock.
  if (!backend.worker || !backend.db) return;
  backend.face().texts().resume_sends(*backend.db, *backend.worker, backend.onion_proxy());
  backend.face().registration().resume_registration_confirms(*backend.db, *backend.worker,
                                                             backend.onion_proxy());
}

}  // namespace app_lib
