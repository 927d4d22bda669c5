// What one self-test subcommand works with: the core's session the program made, its arguments,
// the profile it runs on (opened by the frame), the onion proxy the frame started for an
// onion-only account and the two output streams. Private to the self-test; one thread.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/face/profiles.h"
#include "messenger_app/face/session.h"
#include "messenger_app/face/texts.h"
#include "messenger_app/face/transport.h"

namespace app_lib::lan::selftest_run {

enum Status : int {
  kRan = 0,
  kFailed = 1,
  kBadArguments = 2,
  kNotDue = 3,
};

struct Run {
  messenger_app::face::Session& session;
  std::string name;
  std::filesystem::path profile_dir;
  std::string password;
  std::vector<std::string> extra;                         // the subcommand's own arguments
  messenger_app::face::OpenedProfile* profile = nullptr;  // null for "init"
  // The onion proxy an onion-only account's subcommand reaches the network through; none for
  // any other account or subcommand.
  std::optional<messenger_app::face::OnionProxy> onion_proxy;

  messenger_app::face::Profile& db() const { return profile->db; }
  // The extra argument at `index`, or none.
  std::optional<std::string_view> arg(size_t index) const;
  // The extra argument at `index`, or the empty text.
  std::string_view arg_or_empty(size_t index) const;
};

// One line (a line feed added) on standard output or standard error.
void out(std::string_view line);
void err(std::string_view line);

// A missing required argument: one line naming it, and the bad-arguments status.
int missing(const Run& run, std::string_view what);

// Where a subcommand's transport starts from before the profile's own proxy rule.
enum class TransportStart { Ghost, Profile };

// The fixed ghost transport: no proxy, no pin, onion-only delivery, so that the operations that
// honour it go along onion routes.
messenger_app::face::TransportConfig ghost_transport();

// The way out of the profile's relay route under the run's onion proxy
// (Relays::request_transport):
// the profile's own transport for an ordinary account, an onion-only account's through the
// proxy, or nowhere without one.
messenger_app::face::TransportConfig route_transport(const Run& run);

// The run's transport (the route's when it is proxied or requires a proxy, else the starting
// point), after the profile's LAN record has installed its CA.
messenger_app::face::TransportConfig prepared_transport(const Run& run, TransportStart start);

// The profile's account mailbox, stored under "my_mailbox" (a failing write is ignored).
base::Result<std::string, messenger_app::face::Error> own_mailbox(
    messenger_app::face::Session& session, messenger_app::face::Profile& db);

// The subcommands, each answering its exit status.
int init(const Run& run);
int restore_twin(const Run& run);
int accept_changed_key(const Run& run);
int wallet_status(const Run& run);

int configure(const Run& run);
int sync(const Run& run);
int publish(const Run& run);
int send(const Run& run);
int recv(const Run& run);
int status(const Run& run);
int diagnostics(const Run& run);
int mirror(const Run& run);
int rootless_entry(const Run& run);

int card_make(const Run& run);
int card_blob_only(const Run& run);
int card_resolve(const Run& run);
int send_card(const Run& run);
int ghost_send_card(const Run& run);
int poll(const Run& run);
int ghost_poll(const Run& run);
int onion_probe(const Run& run);
int arti_onion(const Run& run);
int ghost_group(const Run& run);

}  // namespace app_lib::lan::selftest_run
