/*
 * Reads a node's JSON answer about a submitted package into a PackageOutcome, in two stages.
 * read_answer walks the text once and fills the Raw types, where a member of the wrong type looks
 * the same as a missing one. parse_submitpackage_result then decides which gaps are errors: the
 * package message, the results object and a txid in each result are required, while vsize and
 * error may be absent.
 */
#include "messenger_onchain_pay/relay_stake/package_outcome.h"

#include <charconv>
#include <map>

#include "base/overloaded.h"
#include "json/reader.h"

namespace messenger_onchain_pay::relay_stake {
namespace {

using wire_json::Reader;
using wire_json::Token;
// A failure means that the JSON itself could not be read. A value of an unexpected type is no
// failure; the helpers below report it as an empty optional.
template <class T>
using JsonResult = base::Result<T, wire_json::JsonError>;

// A member's value when it is a text; any other value is consumed and reads as absent.
JsonResult<std::optional<std::string>> text_if_text(Reader& r) {
  if (r.peek() != Token::String) {
    // The value must be consumed even when unwanted, or the caller's next next_member call would
    // start in the middle of it.
    TRY(r.skip_value());
    return std::optional<std::string>();
  }
  std::string text;
  TRY(r.read_string(text));
  return std::optional<std::string>(std::move(text));
}

// A non-negative integer that fits 64 bits; any other value reads as absent.
JsonResult<std::optional<uint64_t>> count_if_count(Reader& r) {
  if (r.peek() != Token::Number) {
    TRY(r.skip_value());
    return std::optional<uint64_t>();
  }
  const auto number = TRY(r.read_number());
  uint64_t value = 0;
  const auto* end = number.digits.data() + number.digits.size();
  const auto [stop, fault] = std::from_chars(number.digits.data(), end, value);
  // Each test refuses a different case: -5 is negative, 1.5 is not integral, and
  // 18446744073709551616, one above the 64-bit maximum, makes from_chars report a range fault.
  if (number.negative || !number.integral || fault != std::errc() || stop != end)
    return std::optional<uint64_t>();
  return std::optional<uint64_t>(value);
}

struct RawResult {
  std::optional<std::string> txid;
  std::optional<uint64_t> vsize;
  std::optional<std::string> error;
};

JsonResult<RawResult> read_result(Reader& r) {
  RawResult out;
  // An entry that is not an object gives an empty RawResult, which later fails as
  // ResultWithoutTxid.
  if (r.peek() != Token::Object) {
    TRY(r.skip_value());
    return out;
  }
  TRY(r.begin_object());
  std::string_view key;
  while (TRY(r.next_member(key))) {
    if (key == "txid") {
      out.txid = TRY(text_if_text(r));
    } else if (key == "vsize") {
      out.vsize = TRY(count_if_count(r));
    } else if (key == "error") {
      out.error = TRY(text_if_text(r));
    } else {
      TRY(r.skip_value());
    }
  }
  return out;
}

// The sorted results of "tx-results", or nothing when it is not an object.
using RawResults = std::optional<std::map<std::string, RawResult>>;

JsonResult<RawResults> read_results(Reader& r) {
  if (r.peek() != Token::Object) {
    TRY(r.skip_value());
    return RawResults();
  }
  std::map<std::string, RawResult> results;
  TRY(r.begin_object());
  std::string_view key;
  while (TRY(r.next_member(key))) {
    std::string wtxid(key);
    // The right side of an assignment runs first, so a failed read returns before the map gains an
    // entry.
    results[std::move(wtxid)] = TRY(read_result(r));
  }
  return RawResults(std::move(results));
}

struct RawAnswer {
  std::optional<std::string> package_msg;
  RawResults results;
};

JsonResult<RawAnswer> read_answer(std::string_view json) {
  Reader r(json);
  RawAnswer answer;
  // A top-level value that is not an object gives an answer with both fields empty, which the
  // caller reports as NoPackageMsg.
  if (r.peek() != Token::Object) return answer;
  TRY(r.begin_object());
  std::string_view key;
  while (TRY(r.next_member(key))) {
    if (key == "package_msg") {
      answer.package_msg = TRY(text_if_text(r));
    } else if (key == "tx-results") {
      answer.results = TRY(read_results(r));
    } else {
      TRY(r.skip_value());
    }
  }
  // An error after the closing brace fails the whole answer, even though both members have been
  // read by then.
  TRY(r.finish());
  return answer;
}

}  // namespace

// Pairs each refused transaction's txid with its error text, in the order of `results`. Presence
// alone counts, so an empty error text is still a refusal.
std::vector<std::pair<std::string, std::string>> PackageOutcome::refusals() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& result : results)
    if (result.error) out.emplace_back(result.txid, *result.error);
  return out;
}

std::string display(const PackageParseError& error) {
  using namespace package_parse_error;
  // There is no catch-all branch, so a new error kind will not compile until it has a text here.
  // std::visit needs one return type, hence the std::string around plain literals.
  return std::visit(
      base::Overloaded{
          [](const NoPackageMsg&) {
            return std::string(
                "ответ узла не назвал package_msg — судить об исходе пакета нечем");
          },
          [](const NoTxResults&) {
            return std::string(
                "tx-results отсутствует или не объект — перечень транзакций прочитать нечем");
          },
          [](const ResultWithoutTxid& e) {
            return "запись tx-results под wtxid " + e.wtxid + " не назвала txid";
          },
      },
      error);
}

base::Result<PackageOutcome, PackageParseError> parse_submitpackage_result(std::string_view json) {
  // A text that is not JSON is no object, so it names no package message.
  auto answer = read_answer(json);
  // The message is checked first, so an answer that lacks both members reports NoPackageMsg.
  if (!answer || !answer->package_msg) return base::fail(package_parse_error::NoPackageMsg{});
  if (!answer->results) return base::fail(package_parse_error::NoTxResults{});
  PackageOutcome outcome{std::move(*answer->package_msg), {}};
  // The map yields results in ascending wtxid order, not in the order of the answer. One entry
  // without a txid refuses the whole answer, so no partial outcome is returned.
  for (auto& [wtxid, raw] : *answer->results) {
    if (!raw.txid) return base::fail(package_parse_error::ResultWithoutTxid{wtxid});
    outcome.results.push_back(
        {wtxid, std::move(*raw.txid), raw.vsize, std::move(raw.error)});
  }
  return outcome;
}

}  // namespace messenger_onchain_pay::relay_stake
