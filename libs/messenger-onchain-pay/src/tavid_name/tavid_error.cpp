/*
 * Turns a TavidError into one line of text by visiting the variant with a lambda for each
 * alternative. There is no catch-all lambda, so a new alternative does not compile until it gets
 * its own text here. Payment errors are handed on to the payment layer's own display.
 */
#include "messenger_onchain_pay/tavid_name/tavid_error.h"

#include "base/overloaded.h"

namespace messenger_onchain_pay::tavid_name {

std::string display(const TavidError& error) {
  using namespace tavid_error;
  return std::visit(
      base::Overloaded{
          [](const LengthOutOfRange& e) {
            return "name length " + std::to_string(e.length) + " out of range (2..32)";
          },
          [](const LengthOneReserved&) {
            // std::visit needs the same return type from all the lambdas, so a bare literal is
            // wrapped in std::string.
            return std::string("name length 1 is reserved (§22.5) and cannot be registered");
          },
          [](const InvalidCharacters&) {
            return std::string("name has invalid characters (allowed: a-z 0-9 - _)");
          },
          [](const Reserved& e) { return "name '" + e.name + "' is reserved"; },
          [](const ProjectReserved& e) {
            return "имя зарезервировано за проектом: «" + e.name +
                   "» регистрирует только ключ проекта";
          },
          [](const NoPrice&) {
            return std::string(
                "no TAVID price for this name (reserved/invalid length or missing demand)");
          },
          [](const CommitNotConfirmed&) {
            return std::string("commit not yet confirmed on-chain; cannot reveal");
          },
          [](const CommitImmature& e) {
            // The age is signed: a tip three blocks below the confirmation height prints "-3
            // blocks old".
            return "commit immature: " + std::to_string(e.age_blocks) + " blocks old, need " +
                   std::to_string(e.blocks_needed);
          },
          [](const Pay& e) { return "payment layer: " + messenger_onchain_pay::display(e.error); },
      },
      error);
}

}  // namespace messenger_onchain_pay::tavid_name
