// The roster handshake's error: its text for the user, and the harvest's account added to a
// missing descriptor. Apart from the judgement itself, which took the file over ten seconds of
// compilation.
#include "base/debug_text.h"
#include "base/overloaded.h"
#include "messenger_app/first_contact/roster_handshake.h"

namespace messenger_app::first_contact {

namespace bh = messenger_registration::bootstrap_handshake;
using Error = RosterHandshakeError;

namespace {

// The separator goes before every entry but the first, so an empty list prints as "[]" and two
// entries have a single comma between their pairs.
std::string debug_list(const std::vector<SourceRefusal>& refusals) {
  std::string out = "[";
  for (size_t i = 0; i < refusals.size(); ++i) {
    if (i) out += ", ";
    out += "(" + base::debug_quoted(refusals[i].source) + ", " +
           base::debug_quoted(refusals[i].reason) + ")";
  }
  return out + "]";
}

// The text has three forms. Any miss gives the failed anchors with their reasons and attempts, for
// example 1 of 3. No misses but some anchors asked says that they answered without this relay.
// With zero asked, no harvest account was attached and only the first sentence appears.
std::string no_descriptor_text(const Error::NoDescriptor& e) {
  std::string out =
      "у реле " + e.relay + " нет дескриптора ни на одном якоре — разместить ящик по нему нечем";
  if (!e.misses.empty()) {
    out += "; список дескрипторов не отдали " + std::to_string(e.misses.size()) + " из " +
           std::to_string(e.asked) + " якорей:";
    for (const auto& miss : e.misses) {
      out += " [" + miss.anchor + " " + miss.reason + ", попыток " + std::to_string(miss.attempts) +
             "]";
    }
  } else if (e.asked != 0) {
    out += "; " + std::to_string(e.asked) + " якорей ответили списком, но реле среди них нет";
  }
  return out;
}

}  // namespace

std::string display(const RosterHandshakeError& error) {
  // There is no catch-all handler, so a new error alternative needs its own text here before this
  // compiles. All handlers must return the same type, which is why the one returning a bare
  // literal names std::string.
  return std::visit(
      base::Overloaded{
          [](const Error::TooFewClaims& e) {
            return "пригодных заявлений о ростере " + std::to_string(e.usable) + ", нужно " +
                   std::to_string(e.needed) + "; отказы: " + debug_list(e.refusals);
          },
          [](const Error::RootNotHex& e) {
            return e.source +
                   " назвал корень ростера не 32 байтами hex: " + base::debug_quoted(e.root);
          },
          [](const Error::NoDescriptor& e) { return no_descriptor_text(e); },
          [](const Error::BoundaryTrepUnreadable& e) {
            return "запись TREP реле " + e.relay + " на границе не разбирается: " + e.detail;
          },
          [](const Error::Refused& e) { return bh::display(e); },
          [](const Error::Cancelled&) -> std::string { return "рукопожатие с сетью остановлено"; }},
      error.value);
}

// The judgement knows only that a descriptor is missing; the harvest knows which anchors failed
// and how many were asked. The two are joined here, on the by-value copy that is returned, and any
// other kind of error passes through unchanged.
RosterHandshakeError RosterHandshakeError::told_by(RosterHandshakeError error,
                                                   const DescriptorHarvest& harvest) {
  if (auto* missing = std::get_if<NoDescriptor>(&error.value)) {
    missing->misses = harvest.misses;
    missing->asked = harvest.asked;
  }
  return error;
}

}  // namespace messenger_app::first_contact
