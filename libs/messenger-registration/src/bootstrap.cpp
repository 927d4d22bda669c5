/*
 * Reads a bootstrap document of gateways and anchors, judges whether it may be used now, and
 * compares roster claims from several sources. Parsing settles the document's form; check() then
 * weighs the parsed document against a time and a known serial that the caller supplies, since no
 * state is kept here. The claim comparison stands apart from both. Refusals travel as a kind with
 * its details, which the display functions turn into Russian sentences.
 */
#include "messenger_registration/bootstrap.h"

#include <algorithm>
#include <set>

#include "base/debug_text.h"
#include "base/utf8.h"

namespace messenger_registration::bootstrap {

namespace {

using Kind = BootstrapError::Kind;

// Names that parse() searches for in the document's raw text, as plain substrings.
constexpr std::string_view kRelayFields[] = {"relay_id", "placement_id", "trst_leaf"};
// These minimums are inclusive: a count equal to its minimum passes.
constexpr size_t kMinGateways = 3;
constexpr size_t kMinClearnetAnchors = 3;
constexpr size_t kMinOnionAnchors = 3;
constexpr size_t kMinOperators = 2;

// Carries texts only; the serial refusal in check() builds its error directly because it needs the
// two numbers.
base::Failure<BootstrapError> refuse(Kind kind, std::string text = {}, std::string other = {}) {
  return base::fail(BootstrapError{kind, std::move(text), std::move(other)});
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The decimal number in text[at, at + width), digits only.
std::optional<int64_t> digits(std::string_view text, size_t at, size_t width) {
  // A sign or a space is refused like a letter. The caller must have checked the text's length, as
  // substr throws when `at` lies past the end.
  int64_t value = 0;
  for (char c : text.substr(at, width)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Days from 1970-01-01 to the given civil date, counting years from March so that a day past
// the month's end rolls into the next month.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // January and February belong to the previous counted year, which puts the leap day at the
  // year's end, where it shifts no later month.
  year -= month <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years: January of year 0 becomes
  // year -1 and falls in era -1, not 0.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31
  // for April, 61 for May.
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01: that date gives 4 *
  // 146097 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

std::string shortfall(std::string_view what, size_t count, size_t floor) {
  return std::string(what) + " " + std::to_string(count) + " < " + std::to_string(floor);
}

}  // namespace

// The kind decides which fields hold anything: the serial numbers only for SerialNotAbove, `other`
// only for Expired. The return after the switch serves a kind that no case matches.
std::string display(const BootstrapError& error) {
  switch (error.kind) {
    case Kind::Parse:
      return "файл загрузки не разбирается: " + error.text;
    case Kind::Schema:
      return "схема " + base::debug_quoted(error.text) + ", ожидалась " +
             base::debug_quoted(kSchema);
    case Kind::GenesisHash:
      return "genesis_hash " + base::debug_quoted(error.text) +
             " — нужны 64 шестнадцатеричных знака";
    case Kind::SerialNotAbove:
      return "serial " + std::to_string(error.serial) + " не больше известного " +
             std::to_string(error.known_serial) + " — старый файл нельзя отличить от нового";
    case Kind::BelowFloor:
      return "состав ниже порога канона: " + error.text;
    case Kind::NamesRelay:
      return error.text +
             " называет РЕЛЕ — якорь говорит, к кому обратиться, и никогда кто реле (D-165)";
    case Kind::Expired:
      return "файл начальной загрузки истёк " + error.text + " (сейчас " + error.other +
             ") — нужна свежая сборка приложения; работать по просроченным якорям приложение "
             "не будет";
    case Kind::BadTime:
      return "срок " + base::debug_quoted(error.text) + " не в форме YYYY-MM-DDTHH:MM:SSZ";
  }
  return "BootstrapError(?)";
}

base::Result<TavrinBootstrapV1, BootstrapError> TavrinBootstrapV1::parse(base::ByteView bytes) {
  // The search runs before JSON parsing, so a document that names a relay field gets this refusal
  // even when it is also malformed. A match inside a string value refuses too. The names are plain
  // ASCII, so replacing invalid UTF-8 does not disturb them.
  std::string text = base::lossy_utf8(base::as_text(bytes));
  for (std::string_view field : kRelayFields) {
    if (text.find(field) != std::string::npos) {
      return refuse(Kind::NamesRelay, "поле " + std::string(field));
    }
  }
  auto document = wire_json::from_json<TavrinBootstrapV1>(bytes);
  if (!document) return refuse(Kind::Parse, wire_json::display(document.error()));
  if (document->schema != kSchema) return refuse(Kind::Schema, document->schema);
  const auto& hash = document->genesis_hash;
  // Either letter case is accepted, and the text is kept as written, so a later comparison has to
  // allow for case.
  if (hash.size() != 64 || !std::all_of(hash.begin(), hash.end(), is_hex_digit)) {
    return refuse(Kind::GenesisHash, hash);
  }
  return std::move(*document);
}

base::Result<void, BootstrapError> TavrinBootstrapV1::check(std::string_view now,
                                                            uint64_t known_serial) const {
  // An equal serial is refused as well: with 7 known, 7 fails and 8 passes.
  if (serial <= known_serial) {
    return base::fail(BootstrapError{Kind::SerialNotAbove, {}, {}, serial, known_serial});
  }
  auto expiry = utc_seconds(not_after);
  if (!expiry) return refuse(Kind::BadTime, not_after);
  auto current = utc_seconds(now);
  if (!current) return refuse(Kind::BadTime, std::string(now));
  // The expiry second itself still counts as valid; refusal starts one second later.
  if (*expiry < *current) return refuse(Kind::Expired, not_after, std::string(now));

  size_t clearnet = quorum_capable_anchors().size();
  // Every anchor that is not Clearnet counts as onion, so a further anchor kind would be counted
  // here too.
  size_t onion = anchors.size() - clearnet;
  // Gateways and anchors feed one set, so an operator running both counts once, and unnamed
  // operators do not count. The views point into this document's strings, which is why the loops
  // bind by reference.
  std::set<std::string_view> operators;
  for (const auto& g : gateways) {
    if (!g.operator_name.empty()) operators.insert(g.operator_name);
  }
  for (const auto& a : anchors) {
    if (!a.operator_name.empty()) operators.insert(a.operator_name);
  }
  std::string shortfalls;
  // Gathers all shortfalls before refusing: two gateways and one operator, with enough anchors,
  // give "шлюзов 2 < 3; операторов 1 < 2".
  auto note = [&](std::string_view what, size_t count, size_t floor) {
    if (count >= floor) return;
    if (!shortfalls.empty()) shortfalls += "; ";
    shortfalls += shortfall(what, count, floor);
  };
  note("шлюзов", gateways.size(), kMinGateways);
  note("clearnet-якорей", clearnet, kMinClearnetAnchors);
  note("onion-якорей", onion, kMinOnionAnchors);
  note("операторов", operators.size(), kMinOperators);
  if (!shortfalls.empty()) return refuse(Kind::BelowFloor, shortfalls);
  return base::ok();
}

// Keeps document order. The pointers lead into `anchors` and dangle once that vector is destroyed
// or reallocated.
std::vector<const BootstrapAnchor*> TavrinBootstrapV1::quorum_capable_anchors() const {
  std::vector<const BootstrapAnchor*> clearnet;
  for (const auto& a : anchors) {
    if (a.kind == AnchorKind::Clearnet) clearnet.push_back(&a);
  }
  return clearnet;
}

std::optional<int64_t> utc_seconds(std::string_view text) {
  // The length test comes first because the indexing after it and the fixed positions in digits()
  // rely on 20 characters.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The day is not checked against its month: 2023-02-30 passes and counts as 2 March. Second 60
  // is let through for leap seconds and equals the first second of the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  return days_from_civil(*year, *month, *day) * 86'400 + *hour * 3'600 + *minute * 60 + *second;
}

// For RootDiffers only the shared epoch is filled in, as first_value; the roots themselves are not
// shown.
std::string display(const AgreementError& error) {
  using K = AgreementError::Kind;
  auto n = [](uint64_t value) { return std::to_string(value); };
  switch (error.kind) {
    case K::TooFewSources:
      return "источников " + n(error.first_value) +
             " — ростер берётся у ДВУХ независимых (шлюз и реле-якорь), иначе расхождение "
             "некому обнаружить";
    case K::EpochDiffers:
      return error.first_source + " называет эпоху " + n(error.first_value) + ", " +
             error.second_source + " — " + n(error.second_value) +
             ": один из них отстал или лжёт, и решить это угадыванием нельзя";
    case K::RootDiffers:
      return error.first_source + " и " + error.second_source +
             " назвали РАЗНЫЙ корень ростера эпохи " + n(error.first_value) +
             " — это расхождение о составе роя, и работать по одному из них значит выбрать "
             "наугад";
    case K::SnapshotHeightDiffers:
      return error.first_source + " называет высоту снимка " + n(error.first_value) + ", " +
             error.second_source + " — " + n(error.second_value);
  }
  return "AgreementError(?)";
}

base::Result<RosterClaim, AgreementError> agree_or_refuse(std::span<const RosterClaim> claims) {
  using K = AgreementError::Kind;
  // Also keeps front() below from being called on an empty span.
  if (claims.size() < 2) return base::fail(AgreementError{K::TooFewSources, {}, claims.size()});
  const auto& first = claims.front();
  // Comparing each claim with the first is enough, since claims that all equal it equal one
  // another. Epochs are compared before roots, so RootDiffers means two roots for the same epoch.
  // The first mismatch in list order is the one reported.
  for (const auto& other : claims.subspan(1)) {
    if (other.epoch != first.epoch) {
      return base::fail(
          AgreementError{K::EpochDiffers, first.source, first.epoch, other.source, other.epoch});
    }
    if (other.root != first.root) {
      return base::fail(AgreementError{K::RootDiffers, first.source, first.epoch, other.source});
    }
    if (other.snapshot_height != first.snapshot_height) {
      return base::fail(AgreementError{K::SnapshotHeightDiffers, first.source,
                                       first.snapshot_height, other.source, other.snapshot_height});
    }
  }
  // The agreed claim still carries the first source's name.
  return first;
}

}  // namespace messenger_registration::bootstrap
