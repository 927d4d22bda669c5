// How a stored message body is shown in one line: its preview kind, the preview body and the
// preview text, for the chat list and the search. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/utf8.h"

namespace app_lib {

// Previews and preview bodies are cut to this many Unicode scalar values.
inline constexpr size_t kPreviewChars = 48;

// (kind, body): the kind is "text", "del", "react", "profile", "voice", "file" or empty. A
// structured body is a JSON object whose "_m" is the integer 1; an attachment body is named
// by attachment_name.
std::pair<std::string_view, std::string> preview_parts(std::string_view body);

// The one-line text: the body for texts, a fixed sign and word for the other kinds.
std::string preview_text(std::string_view body);

// The text that a search matches in a body: the "text" of a structured body whose "t" is
// exactly "text" (nothing for any other structured body, an edit included), else the preview
// body of a text, file or voice body (an attachment's file name). Nothing for other kinds.
std::optional<std::string> searchable_text(std::string_view body);

// What a structured body does to an earlier message of its own sender: the id the sender gave
// that message ("target") and, for an edit, its new text; an edit without a text, a body
// without a target and every other body do nothing.
struct Revision {
  std::string target;
  std::optional<std::string> text;  // none: the message was deleted
};
std::optional<Revision> revision_of(std::string_view body);

// The id that the sender gave a structured text ("cid"), which edits and deletions name.
std::optional<std::string> sender_message_id(std::string_view body);

using base::first_chars;

}  // namespace app_lib
