/*
 * Renders a refused prekey bundle as text in two forms, both by visiting the variant in
 * refused.value: display gives a Russian sentence for a person, debug a field-by-field form with
 * English names. Overloaded takes one lambda for each alternative, so an alternative added without
 * its lambda stops the build in both functions.
 */
#include "messenger_relay_client/bundle_refused.h"

#include "base/overloaded.h"

namespace messenger_relay_client {

namespace {

using std::to_string;

}  // namespace

std::string display(const BundleRefused& refused) {
  return std::visit(base::Overloaded{[](const BundleRefused::Stale& s) {
                                       // The three numbers are printed as stored: 100, 130 and 30
                                       // read as valid until 100, now 130, 30 blocks later.
                                       // expired_by isn't recomputed from the heights, so whoever
                                       // fills Stale must keep them consistent.
                                       return "prekey-бандл просрочен: действителен до " +
                                              to_string(s.valid_until_height) + ", сейчас " +
                                              to_string(s.height) + " (на " +
                                              to_string(s.expired_by) + " блоков позже)";
                                     },
                                     [](const BundleRefused::TooFar& t) {
                                       // The closing words, "two roster epochs", are fixed text
                                       // and don't follow from cap.
                                       return "prekey-бандл просит " + to_string(t.declared) +
                                              " блоков жизни при потолке " + to_string(t.cap) +
                                              " (две эпохи ростера)";
                                     }},
                    refused.value);
}

std::string debug(const BundleRefused& refused) {
  return std::visit(
      base::Overloaded{[](const BundleRefused::Stale& s) {
                         return "Stale { valid_until_height: " + to_string(s.valid_until_height) +
                                ", height: " + to_string(s.height) +
                                ", expired_by: " + to_string(s.expired_by) + " }";
                       },
                       [](const BundleRefused::TooFar& t) {
                         return "TooFar { declared: " + to_string(t.declared) +
                                ", cap: " + to_string(t.cap) + " }";
                       }},
      refused.value);
}

}  // namespace messenger_relay_client
