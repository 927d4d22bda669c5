/*
 * Polls the relays worth asking at the same time and puts each answer back at its client's
 * position. Requests run over a list of indices, so skipped relays cost nothing and the result
 * still has one entry per client.
 */
#include "messenger_app/delivery/first_pages.h"

#include "messenger_app/delivery/fan_out.h"

namespace messenger_app::messaging {

namespace rc = messenger_relay_client;

std::vector<PolledPage> first_pages(std::span<const rc::RelayClient* const> clients,
                                    const messenger_relay_protocol::PollRequest& request,
                                    std::span<const std::optional<std::string>> cursors,
                                    std::chrono::milliseconds hedge, SilentRelays* silent,
                                    std::stop_token stop) {
  std::vector<size_t> asked;
  for (size_t i = 0; i < clients.size(); ++i) {
    if (clients[i] && !(silent && silent->contains(clients[i]->base()))) asked.push_back(i);
  }
  auto answers = fan_out::ask_all_hedged<PolledPage>(
      asked.size(), 1, hedge,
      [&](size_t k, std::stop_token ask_stop) -> std::optional<PolledPage> {
        const size_t i = asked[k];
        const std::optional<std::string> cursor = i < cursors.size() ? cursors[i] : std::nullopt;
        PolledPage page = clients[i]->poll_mailbox_after(request, cursor, std::move(ask_stop));
        // Only silence becomes an empty answer; any other error is the relay's reply, is passed on
        // in its slot and does not mark the relay silent.
        if (!page && page.error().unanswered()) return std::nullopt;
        return page;
      },
      stop);
  std::vector<PolledPage> pages(clients.size(), base::fail(rc::RelayClientError::no_answer()));
  for (size_t k = 0; k < asked.size(); ++k) {
    // With clients {A, null, C}, `asked` is {0, 2}, so answers[1] goes to pages[2] and pages[1]
    // keeps no_answer.
    const size_t i = asked[k];
    if (answers[k]) {
      // After a stop the requests were cut off from this side, so a missing answer says nothing
      // about the relay.
      pages[i] = std::move(*answers[k]);
    } else if (silent && !stop.stop_requested()) {
      silent->add(clients[i]->base());
    }
  }
  return pages;
}

}  // namespace messenger_app::messaging
