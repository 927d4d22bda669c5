#include "app_lib/commands/text_sends.h"

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "command_rows.h"
#include "messenger_app/face/texts.h"

namespace app_lib::commands {

base::Result<void, std::string> send_message(AppState& state, std::string_view chat_id,
                                             std::string_view text) {
  auto backend = state.lock();
  if (!backend->worker || !backend->db) return base::fail(std::string("locked"));
  auto sent = backend->face().texts().send(*backend->db, *backend->worker,
                                           worker_target(backend->relay_target()), chat_id, text);
  if (!sent) return refuse(sent.error());
  return base::ok();
}

base::Result<void, std::string> retry_message(AppState& state, std::string_view chat_id,
                                              std::string_view message_id) {
  auto backend = state.lock();
  if (!backend->worker || !backend->db) return base::fail(std::string("locked"));
  auto retried = backend->face().texts().retry(
      *backend->db, *backend->worker, worker_target(backend->relay_target()), chat_id, message_id);
  if (!retried) return refuse(retried.error());
  return base::ok();
}

namespace {

// The two commands are the table's own, so their rows are written here, beside them.
constexpr CommandRow kTextSendRows[] = {
    row("retry_message", bind<&retry_message, State, Text<"chatId">, Text<"messageId">>),
    row("send_message", bind<&send_message, State, Text<"chatId">, Text<"text">>),
};
static_assert(sorted_and_well_formed(kTextSendRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> text_send_rows() { return kTextSendRows; }

}  // namespace app_lib::commands
