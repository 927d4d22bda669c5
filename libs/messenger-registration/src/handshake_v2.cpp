/*
 * Renders handshake mismatches as debug text. debug visits the variant held in the mismatch, and
 * Render picks the form by type: a bare name, or a name with the values of both sides, which the
 * text overloads turn into strings first.
 */
#include "messenger_registration/handshake_v2.h"

#include "base/debug_text.h"

namespace messenger_registration::handshake_v2 {

namespace {

using M = HandshakeV2Mismatch;

// pair("Generation", "3", "4") gives Generation { ours: 3, theirs: 4 }.
std::string pair(std::string_view name, const std::string& ours, const std::string& theirs) {
  return std::string(name) + " { ours: " + ours + ", theirs: " + theirs + " }";
}

std::string text(network_label::ChainNetwork network) {
  return std::string(network_label::debug(network));
}
std::string text(PrivacyProfile profile) { return std::string(debug(profile)); }
std::string text(uint32_t number) { return std::to_string(number); }

// std::visit needs an overload for each alternative of the variant, so a new mismatch type does
// not compile until it is handled here.
struct Render {
  std::string operator()(const M::Network& m) const {
    return pair("Network", text(m.ours), text(m.theirs));
  }
  std::string operator()(const M::Genesis&) const { return "Genesis"; }
  std::string operator()(const M::ProtocolVersion& m) const {
    return pair("ProtocolVersion", text(m.ours), text(m.theirs));
  }
  std::string operator()(const M::PrivacyProfileDowngrade& m) const {
    return pair("PrivacyProfileDowngrade", text(m.ours), text(m.theirs));
  }
  std::string operator()(const M::Bundle&) const { return "Bundle"; }
  std::string operator()(const M::Generation& m) const {
    return pair("Generation", text(m.ours), text(m.theirs));
  }
  std::string operator()(const M::Parties&) const { return "Parties"; }
  std::string operator()(const M::UnsupportedTranscriptVersion& m) const {
    return "UnsupportedTranscriptVersion { found: " + text(m.found) + " }";
  }
  // This text is quoted by debug_quoted, unlike the numbers and names above, since it is free
  // text.
  std::string operator()(const M::Malformed& m) const {
    return "Malformed(" + base::debug_quoted(m.text) + ")";
  }
};

}  // namespace

std::string_view debug(PrivacyProfile profile) {
  // Only Ghost is tested, so a profile added later would print as Personal until this line is
  // changed.
  return profile == PrivacyProfile::Ghost ? "Ghost" : "Personal";
}

std::string debug(const HandshakeV2Mismatch& mismatch) {
  return std::visit(Render{}, mismatch.value);
}

}  // namespace messenger_registration::handshake_v2
