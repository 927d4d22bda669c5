// The commands of registration, devices, the wallet and payments: one row per command, sorted by
// name.
#include "app_lib/registration/device_commands.h"
#include "app_lib/registration/identity_rotation.h"
#include "app_lib/registration/payment_address.h"
#include "app_lib/registration/payment_history_audit.h"
#include "app_lib/registration/payment_link.h"
#include "app_lib/registration/payment_requests.h"
#include "app_lib/registration/registration_commands.h"
#include "app_lib/registration/relay_stake_commands.h"
#include "app_lib/registration/tavid_claim_commands.h"
#include "app_lib/registration/tavid_lookup_commands.h"
#include "app_lib/registration/wallet_income_command.h"
#include "app_lib/registration/wallet_overview.h"
#include "app_lib/registration/wallet_send.h"
#include "command_rows.h"

namespace app_lib::commands {
namespace {

using enum CommandKind;
using enum Family;

constexpr CommandRow kRegistrationRows[] = {
    {"list_devices", Sync, Registration, bind<&list_devices, State>},
    {"md_register", Sync, Registration, bind<&md_register, State>},
    {"md_status", Sync, Registration, bind<&md_status, State>},
    {"my_relay_status", Async, Registration, bind<&my_relay_status, State>},
    {"parse_payment_link", Sync, Registration, bind<&parse_payment_link, State, Text<"text">>},
    {"payment_address", Sync, Registration, bind<&payment_address, State>},
    {"payment_history_audit", Async, Payments,
     bind<&payment_history_audit, State, Opt<uint32_t, "limit">>},
    {"recover_identity_rotation", Async, Registration, bind<&recover_identity_rotation, App>},
    {"register", Sync, Registration,
     bind<&register_layer, State, Text<"layer">, Text<"network">, OptText<"password">>},
    {"registration_confirm_again", Sync, Registration,
     bind<&registration_confirm_again, State, Text<"txid">>},
    {"registration_price_live", Async, Registration, bind<&registration_price_live, State>},
    {"registration_status", Sync, Registration, bind<&registration_status, State>},
    {"relay_dereg_send", Sync, Registration, bind<&relay_dereg_send, State, OptText<"password">>},
    {"relay_stake_prepare", Async, Registration, bind<&relay_stake_prepare, State>},
    {"relay_stake_send", Sync, Registration, bind<&relay_stake_send, State, OptText<"password">>},
    {"remove_device", Sync, Registration, bind<&remove_device, State, Text<"pubkey">>},
    {"republish_devices", Sync, Registration, bind<&republish_devices, State>},
    {"request_payment_balance", Sync, Registration, bind<&request_payment_balance, State>},
    {"request_payment_history", Sync, Registration, bind<&request_payment_history, State>},
    {"resolve_registration", Sync, Registration,
     bind<&resolve_registration, State, Flag<"byCommitment">, Text<"key">>},
    {"retry_deactivation", Sync, Registration,
     bind<&retry_deactivation, State, OptText<"password">>},
    {"rotate_identity", Sync, Registration,
     bind<&rotate_identity, State, Text<"network">, OptText<"password">>},
    {"tavid_commit_name", Async, Registration,
     bind<&tavid_commit_name, App, Text<"name">, OptText<"password">>},
    {"tavid_find_name", Async, Registration, bind<&tavid_find_name, App, Text<"name">>},
    {"tavid_lookup_name", Async, Registration, bind<&tavid_lookup_name, App, Text<"name">>},
    {"tavid_quote_name", Async, Registration, bind<&tavid_quote_name, App, Text<"name">>},
    {"tavid_resolve_name", Async, Registration,
     bind<&tavid_resolve_name, App, Text<"name">, Text<"revealScriptHex">>},
    {"tavid_reveal_name", Async, Registration,
     bind<&tavid_reveal_name, App, Text<"commitmentHex">, OptText<"password">,
          Arg<uint64_t, "confirmedPriceAtoms">>},
    {"wallet_income", Async, Registration, bind<&wallet_income, State, Opt<uint32_t, "limit">>},
    {"wallet_overview", Async, Registration, bind<&wallet_overview, State>},
    {"wallet_send", Async, Registration,
     bind<&wallet_send, State, Text<"recipient">, Arg<uint64_t, "amountSat">,
          Arg<uint64_t, "feeSat">, OptText<"password">>},
};
static_assert(sorted_and_well_formed(kRegistrationRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> registration_rows() { return kRegistrationRows; }

}  // namespace app_lib::commands
