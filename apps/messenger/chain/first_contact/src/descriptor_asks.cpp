/*
 * Turns one reply to a descriptor request into a verdict: a body found, a source worth asking
 * again, or one to give up on. judge_descriptor_ask picks a judge by the kind of reply, and text
 * that came from outside passes through said_in_short before it enters a reason. The pause between
 * passes is worked out here as well, and nothing in the file waits or sends by itself.
 */
#include "messenger_app/first_contact/descriptor_asks.h"

#include <algorithm>
#include <vector>

#include "base/overloaded.h"
#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_registration/descriptor.h"

namespace messenger_app::first_contact {

using messenger_registration::descriptor::SignedRelayDescriptor;
using Verdict = DescriptorVerdict;

namespace {

// Counts characters, not bytes, so 80 Cyrillic letters fit though they take 160 bytes.
constexpr size_t kShortChars = 80;

// The length of the UTF-8 sequence that `lead` starts, in well-formed text.
size_t sequence_length(unsigned char lead) {
  // Continuation bytes are not told apart: 0x80 would count as a two-byte lead. Callers must pass
  // text already made valid and stand at the start of a character.
  if (lead < 0x80) return 1;
  if (lead < 0xe0) return 2;
  if (lead < 0xf0) return 3;
  return 4;
}

bool is_control(std::string_view character) {
  auto first = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return first < 0x20 || first == 0x7f;
  // U+0080 to U+009F are C2 80 to C2 9F.
  return first == 0xc2 && static_cast<unsigned char>(character[1]) <= 0x9f;
}

// Timeouts, rate limits and server errors may pass with time. So 429 and 503 are asked again,
// while 404 is given up at once.
bool asks_again(uint16_t code) { return code == 408 || code == 425 || code == 429 || code >= 500; }

Verdict judge_body(const base::Bytes& body) {
  if (body.empty()) return {Verdict::AskAgain{"ответил 200 без тела"}};
  // The list is parsed only to judge the reply. The verdict carries the raw bytes, which
  // descriptors_from_blobs parses again later.
  auto list = wire_json::from_json<std::vector<SignedRelayDescriptor>>(base::ByteView(body));
  if (!list) return {Verdict::AskAgain{"ответил 200, но тело — не список дескрипторов"}};
  if (list->empty()) return {Verdict::AskAgain{"ответил 200 пустым списком дескрипторов"}};
  return {Verdict::Found{body}};
}

Verdict judge_status(const DescriptorAsk::Status& status) {
  std::string said = said_in_short(status.snippet);
  std::string reason = "ответил " + std::to_string(status.code);
  if (!said.empty()) reason += " «" + said + "»";
  if (asks_again(status.code)) return {Verdict::AskAgain{std::move(reason)}};
  return {Verdict::GiveUp{std::move(reason)}};
}

Verdict judge_transport(const DescriptorAsk::Transport& transport) {
  std::string said = said_in_short(transport.failure);
  // A source that let the whole request time run out would cost as much again.
  if (transport.timed_out)
    return {
        Verdict::GiveUp{"не ответил за срок запроса (" + said + "); второй раз столько не ждём"}};
  return {Verdict::AskAgain{"не ответил: " + said}};
}

}  // namespace

// Attempts count from 1 and the first has no pause. With a base of 500 ms, attempts 2, 3 and 4
// wait 500, 1000 and 2000 ms.
std::chrono::milliseconds DescriptorRetry::pause_before(uint32_t attempt) const {
  using std::chrono::milliseconds;
  if (attempt < 2) return milliseconds(0);
  // The cap keeps the shift small for large attempt numbers; from attempt 18 on the pause stops
  // growing.
  const uint32_t doublings = std::min<uint32_t>(attempt - 2, 16);
  const auto base = std::max<milliseconds::rep>(base_pause.count(), 0);
  // Comparing against the shifted maximum detects overflow before the multiplication happens. A
  // negative base was raised to zero above, so the shift below works on a non-negative number.
  if (base > milliseconds::max().count() >> doublings) return milliseconds::max();
  return milliseconds(base << doublings);
}

DescriptorVerdict judge_descriptor_ask(const DescriptorAsk& ask) {
  return std::visit(
      base::Overloaded{
          [](const DescriptorAsk::Body& body) { return judge_body(body.bytes); },
          [](const DescriptorAsk::Status& status) { return judge_status(status); },
          [](const DescriptorAsk::Transport& transport) { return judge_transport(transport); },
          [](const DescriptorAsk::Refused& refused) {
            return Verdict{Verdict::GiveUp{said_in_short(refused.text)}};
          },
      },
      ask.value);
}

// Makes foreign text fit for one line of a message: invalid bytes are replaced, control characters
// blanked, the ends trimmed and the rest cut to kShortChars.
std::string said_in_short(std::string_view text) {
  // This must come first, because sequence_length and the second byte read in is_control rely on
  // well-formed text.
  const std::string valid = base::lossy_utf8(text);
  std::string blanked;
  blanked.reserve(valid.size());
  for (size_t at = 0; at < valid.size();) {
    std::string_view character =
        std::string_view(valid).substr(at, sequence_length(static_cast<unsigned char>(valid[at])));
    if (is_control(character)) {
      blanked += ' ';
    } else {
      blanked += character;
    }
    at += character.size();
  }
  // Trimming follows the blanking, so line breaks at the ends, by now blanks, go as well: a reply
  // of "busy" and a newline becomes "busy".
  const std::string_view trimmed = base::trim(blanked);
  size_t end = 0;
  size_t characters = 0;
  // The cut advances by whole sequences and so never splits a character. A text of exactly 80
  // characters stays as it is; at 81 the first 80 are kept and an ellipsis is added.
  while (end < trimmed.size() && characters < kShortChars) {
    end += sequence_length(static_cast<unsigned char>(trimmed[end]));
    ++characters;
  }
  std::string out(trimmed.substr(0, end));
  if (end < trimmed.size()) out += "…";
  return out;
}

}  // namespace messenger_app::first_contact
