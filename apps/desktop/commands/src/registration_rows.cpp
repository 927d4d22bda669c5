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

// A row with State is refused when no AppState is managed, before its arguments are read; a row
// with App hands its function the handle instead. The command register runs register_layer, since
// register is a reserved word in C++ and cannot name a function. In wallet_send the amount and the
// fee are both uint64_t, so swapping their keys would compile and exchange the two sums. An Opt
// limit may be absent or null and then arrives as an empty optional, which leaves the choice of a
// limit to the function.
constexpr CommandRow kRegistrationRows[] = {
    row("list_devices", bind<&list_devices, State>),
    row("md_register", bind<&md_register, State>),
    row("md_status", bind<&md_status, State>),
    row("my_relay_status", bind<&my_relay_status, State>),
    row("parse_payment_link", bind<&parse_payment_link, State, Text<"text">>),
    row("payment_address", bind<&payment_address, State>),
    row("payment_history_audit", bind<&payment_history_audit, State, Opt<uint32_t, "limit">>),
    row("recover_identity_rotation", bind<&recover_identity_rotation, App>),
    row("register",
        bind<&register_layer, State, Text<"layer">, Text<"network">, OptText<"password">>),
    row("registration_confirm_again", bind<&registration_confirm_again, State, Text<"txid">>),
    row("registration_price_live", bind<&registration_price_live, State>),
    row("registration_status", bind<&registration_status, State>),
    row("relay_dereg_send", bind<&relay_dereg_send, State, OptText<"password">>),
    row("relay_stake_prepare", bind<&relay_stake_prepare, State>),
    row("relay_stake_send", bind<&relay_stake_send, State, OptText<"password">>),
    row("remove_device", bind<&remove_device, State, Text<"pubkey">>),
    row("republish_devices", bind<&republish_devices, State>),
    row("request_payment_balance", bind<&request_payment_balance, State>),
    row("request_payment_history", bind<&request_payment_history, State>),
    row("resolve_registration",
        bind<&resolve_registration, State, Flag<"byCommitment">, Text<"key">>),
    row("retry_deactivation", bind<&retry_deactivation, State, OptText<"password">>),
    row("rotate_identity", bind<&rotate_identity, State, Text<"network">, OptText<"password">>),
    row("tavid_commit_name", bind<&tavid_commit_name, App, Text<"name">, OptText<"password">>),
    row("tavid_find_name", bind<&tavid_find_name, App, Text<"name">>),
    row("tavid_lookup_name", bind<&tavid_lookup_name, App, Text<"name">>),
    row("tavid_quote_name", bind<&tavid_quote_name, App, Text<"name">>),
    row("tavid_resolve_name",
        bind<&tavid_resolve_name, App, Text<"name">, Text<"revealScriptHex">>),
    row("tavid_reveal_name", bind<&tavid_reveal_name, App, Text<"commitmentHex">,
                                  OptText<"password">, Arg<uint64_t, "confirmedPriceAtoms">>),
    row("wallet_income", bind<&wallet_income, State, Opt<uint32_t, "limit">>),
    row("wallet_overview", bind<&wallet_overview, State>),
    row("wallet_send", bind<&wallet_send, State, Text<"recipient">, Arg<uint64_t, "amountSat">,
                            Arg<uint64_t, "feeSat">, OptText<"password">>),
};
// The order is that of the characters, not of the subjects: register comes before
// registration_confirm_again because e sorts before r at the seventh letter, and md_status before
// my_relay_status because d sorts before y. A new command goes where its spelling puts it, even
// among rows of another topic.
static_assert(sorted_and_well_formed(kRegistrationRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

// Only this view leaves the file, as the table itself has internal linkage. It points at constant
// data, so callers can read the rows but not change them.
std::span<const CommandRow> registration_rows() { return kRegistrationRows; }

}  // namespace app_lib::commands
