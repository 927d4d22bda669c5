// The one-call send of a text and its retry, defined with the core's texts (texts.cpp), over the
// family that posts what they settle to the worker: the core's own texts, or a test's family
// that records the posts in place of a worker (testing/recording_session.h). Everything a send
// decides before the worker takes it is decided there, on the profile's store: the id, the
// mailbox, the relay, the contact's trust. On the thread of the desktop's command.
#pragma once

#include <string_view>

#include "messenger_app/face/texts.h"

namespace messenger_app::face {

// Texts::send and Texts::retry, posting through `posts` (its send_msg, retry_msg and
// record_refused_send).
base::Result<void, Error> send_text_through(Texts& posts, messenger_store::EncryptedDb& db,
                                            Worker& worker, const RelayTarget& network,
                                            std::string_view chat_id, std::string_view text);
base::Result<void, Error> retry_text_through(Texts& posts, messenger_store::EncryptedDb& db,
                                             Worker& worker, const RelayTarget& network,
                                             std::string_view chat_id, std::string_view message_id);

}  // namespace messenger_app::face
