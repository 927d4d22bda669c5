/*
 * Picks one candidate document, puts it through a fixed row of checks and records the outcome in
 * the profile's store. settle_bootstrap_under reads the serial floor and turns the clock into
 * text, then hands both to decide_bootstrap_under, which loads the override file or takes the
 * embedded pair and calls accept_signed for signature, parsing and expiry. The floor, chain and
 * network label are compared after that, on a document whose signature already verified. The floor
 * is written back after the decision, and a refusal leaves it as it was.
 */
#include "messenger_app/relay_bootstrap/bootstrap_settle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/utf8.h"
#include "messenger_app/relay_bootstrap/release_data.h"
#include "messenger_app/relay_bootstrap/utc_time.h"
#include "messenger_gateway_client/devnet_profile.h"
#include "messenger_store/kv.h"

namespace messenger_app::relay_bootstrap {
namespace {

namespace bs = messenger_registration::bootstrap;
using Error = BootstrapLoadError;

// Passed to the chain check as the name of what is being judged; the refusal text opens with it.
constexpr std::string_view kSubjectBootstrapFile = "файл начальной загрузки";

// These words are part of the stored summary line, and the tests compare that line literally.
std::string_view origin_word(bool embedded) { return embedded ? "embedded" : "override"; }

// The file whole, or the operating system's reason.
base::Result<base::Bytes, std::string> read_whole(const std::filesystem::path& path) {
  // The deleter closes the file on each way out, including the error return after reading.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return base::fail(std::string(std::strerror(errno)));
  base::Bytes out;
  uint8_t buffer[16384];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    out.insert(out.end(), buffer, buffer + n);
    // A short read means end of file or an error, and ferror below tells them apart. A file of
    // exactly 16384 bytes takes two rounds: one full, then one that returns 0.
    if (n < sizeof buffer) break;
  }
  // Opening can succeed where reading fails, as with a directory on Linux. The message is built
  // before the file closes, so closing cannot change errno first.
  if (std::ferror(file.get())) return base::fail(std::string(std::strerror(errno)));
  return out;
}

// The file system can report on the path (it exists and its directory is readable).
bool reportable(const std::filesystem::path& path) {
  // The error_code overload reports failure without throwing. It follows symbolic links, so a link
  // to a file that is gone counts as not there.
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

// Reads the big-endian number that store_serial_floor writes. With no value the floor is 0, which
// no unsigned serial is below, so a new profile can accept its first document.
uint64_t serial_floor(messenger_store::EncryptedDb& db) {
  auto value = messenger_store::get_blob(db, kSerialFloorKey);
  if (!value || value->size() < 8) return 0;
  uint64_t floor = 0;
  // Each step moves the earlier bytes up by eight bits: a tail of 1, 2 after six zero bytes gives
  // 1 * 256 + 2 = 258.
  for (size_t i = 0; i < 8; ++i) floor = (floor << 8) | (*value)[i];
  return floor;
}

void store_serial_floor(messenger_store::EncryptedDb& db, uint64_t serial) {
  uint8_t bytes[8];
  // The highest byte comes first: i = 0 shifts by 56 and i = 7 by 0. serial_floor relies on this
  // order, and existing profiles hold it, so both must change together.
  for (size_t i = 0; i < 8; ++i) bytes[i] = uint8_t(serial >> (56 - 8 * i));
  (void)messenger_store::put_blob(db, kSerialFloorKey, base::ByteView(bytes, 8));
}

}  // namespace

std::string display(const BootstrapLoadError& error) {
  // One overload for each alternative of the reason; an alternative added to the variant without
  // an overload here does not compile.
  struct Text {
    std::string operator()(const Error::ChainRefused& e) const {
      return swarm_routing::display(e.refusal);
    }
    std::string operator()(const Error::NotConfigured&) const {
      return "путь к файлу начальной загрузки не настроен: задайте " +
             std::string(kBootstrapFileVariable);
    }
    std::string operator()(const Error::Missing& e) const {
      return "файла начальной загрузки нет по пути " + e.path +
             " — положите его туда или поправьте " + std::string(kBootstrapFileVariable);
    }
    std::string operator()(const Error::Unreadable& e) const {
      return "файл начальной загрузки " + e.path + " не читается: " + e.os_error;
    }
    std::string operator()(const Error::Rejected& e) const {
      return "файл начальной загрузки отвергнут: " + bs::display(e.error);
    }
    std::string operator()(const Error::WrongChain& e) const {
      return "файл начальной загрузки описывает цепь " + e.document_chain +
             ", а приложение работает в " + e.running_label + " — нужна сборка этой сети";
    }
    std::string operator()(const Error::Unsigned& e) const {
      return "у файла начальной загрузки нет подписи выпуска (" + e.signature_path +
             ") — неподписанный файл не читается [Unsigned]";
    }
    std::string operator()(const Error::SignatureRejected& e) const {
      return "подпись файла начальной загрузки не принята: " +
             messenger_registration::release_signature::display(e.error);
    }
  };
  return std::visit(Text{}, error.reason);
}

// Tries the two states that carry data and falls through to the plain word for NotInBuild. A state
// added to the variant would also fall through, so it needs its own branch.
std::string BootstrapState::summary() const {
  if (const auto* refused = std::get_if<Refused>(&value))
    return "refused origin=" + std::string(origin_word(refused->embedded)) + ": " +
           display(refused->error);
  if (const auto* accepted = std::get_if<Accepted>(&value)) {
    const auto& d = accepted->document;
    // The onion count below is what remains after these anchors: with 8 anchors of which 5 are
    // quorum capable, the line says clearnet=5 onion=3. An anchor outside this group is therefore
    // counted as onion, whatever its kind.
    size_t clearnet = d.quorum_capable_anchors().size();
    return "accepted origin=" + std::string(origin_word(accepted->embedded)) +
           " serial=" + std::to_string(d.serial) + " not_after=" + d.not_after +
           " chain=" + d.chain_id + " gateways=" + std::to_string(d.gateways.size()) +
           " clearnet=" + std::to_string(clearnet) +
           " onion=" + std::to_string(d.anchors.size() - clearnet);
  }
  return "not_in_build";
}

std::optional<std::filesystem::path> bootstrap_file_path() {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const char* value = std::getenv(std::string(kBootstrapFileVariable).c_str());
  if (!value || !base::valid_utf8(value)) return std::nullopt;
  std::string_view trimmed = base::trim(value);
  // A blank variable acts like an unset one. An empty path would instead count as an override and
  // shut out the embedded document.
  if (trimmed.empty()) return std::nullopt;
  return std::filesystem::path(std::string(trimmed));
}

VerificationContext build_verification_context() {
  // A developer build on the developer network trusts that network's release key instead.
  const auto* devnet = messenger_gateway_client::devnet_settings();
  // The developer network's key is used when it is set; an empty one leaves the compiled-in key in
  // force.
  const std::string_view line =
      devnet && !devnet->release_key.empty() ? devnet->release_key : release_public_key();
  auto key = messenger_registration::release_signature::MinisignPublicKey::parse(line);
  // The return type has no place for a failure, and no document could be judged without a key, so
  // a key that does not parse ends the process.
  if (!key.has_value()) {
    std::fprintf(stderr, "the build's release key does not parse: %s\n",
                 messenger_registration::release_signature::display(key.error()).c_str());
    std::abort();
  }
  return {swarm_routing::BuildChain::of_build(), *key};
}

base::Result<bs::TavrinBootstrapV1, BootstrapLoadError> accept_signed(
    const VerificationContext& context, base::ByteView document, base::ByteView signature,
    std::string_view now) {
  // The signature comes first so that the parser sees bytes the release key has signed. A file
  // that is both altered and malformed is therefore reported as SignatureRejected, not Rejected.
  auto verified = messenger_registration::release_signature::verify_minisign(context.release_key,
                                                                             document, signature);
  if (!verified.has_value()) return base::fail(Error{Error::SignatureRejected{verified.error()}});
  auto parsed = bs::TavrinBootstrapV1::parse(document);
  if (!parsed.has_value()) return base::fail(Error{Error::Rejected{parsed.error()}});
  // Covers the document's own checks, expiry at `now` among them. The 0 keeps the profile's floor
  // out of this step; decide_bootstrap_under compares it afterwards.
  if (auto checked = parsed->check(now, 0); !checked.has_value())
    return base::fail(Error{Error::Rejected{checked.error()}});
  return std::move(*parsed);
}

BootstrapState decide_bootstrap_under(const VerificationContext& context,
                                      std::optional<SignedDocument> embedded,
                                      const std::optional<std::filesystem::path>& override_path,
                                      std::string_view now, uint64_t serial_floor,
                                      std::optional<std::string_view> running_label) {
  // Marks both refusals and acceptance with their origin, which summary() prints as embedded or
  // override.
  const bool from_build = !override_path.has_value();
  auto refused = [&](Error error) {
    return BootstrapState{BootstrapState::Refused{std::move(error), from_build}};
  };
  // A starting value for the type's sake: each branch below either returns or assigns, so
  // NotConfigured does not leave this function.
  base::Result<bs::TavrinBootstrapV1, Error> accepted = base::fail(Error{Error::NotConfigured{}});
  if (override_path) {
    const auto& path = *override_path;
    // Asked before reading so that an absent file becomes Missing, while one that exists but
    // cannot be read becomes Unreadable with the system's reason.
    if (!reportable(path)) return refused(Error{Error::Missing{path.string()}});
    auto document = read_whole(path);
    if (!document.has_value())
      return refused(Error{Error::Unreadable{path.string(), document.error()}});
    // The suffix is added to the full name and does not replace the extension: boot.json is paired
    // with boot.json.minisig.
    std::filesystem::path signature_path = path.string() + ".minisig";
    // An absent signature is Unsigned, naming the signature's path. One that exists but cannot be
    // read is Unreadable, like the document itself.
    if (!reportable(signature_path))
      return refused(Error{Error::Unsigned{signature_path.string()}});
    auto signature = read_whole(signature_path);
    if (!signature.has_value())
      return refused(Error{Error::Unreadable{signature_path.string(), signature.error()}});
    accepted = accept_signed(context, *document, *signature, now);
  } else {
    // A build without a document is a state of its own, not a refusal.
    if (!embedded) return BootstrapState{BootstrapState::NotInBuild{}};
    accepted = accept_signed(context, embedded->document, embedded->signature, now);
  }
  // Both origins meet here and pass the same remaining checks.
  if (!accepted.has_value()) return refused(accepted.error());

  const auto& d = *accepted;
  // An equal serial passes, since the same document is settled again on later runs. With a floor
  // of 5, serial 5 is accepted and 4 is refused.
  if (d.serial < serial_floor)
    return refused(
        Error{Error::Rejected{bs::BootstrapError{.kind = bs::BootstrapError::Kind::SerialNotAbove,
                                                 .serial = d.serial,
                                                 .known_serial = serial_floor}}});
  // The result holds a refusal when the chain or genesis does not fit this build, and is empty
  // when it does.
  if (auto refusal = context.chain.admits(kSubjectBootstrapFile, d.chain_id, d.genesis_hash))
    return refused(Error{Error::ChainRefused{*refusal}});
  // With no label, or a blank one, there is no running network to compare with and the check is
  // skipped. Otherwise the trimmed label must equal the chain id exactly, letter case included.
  if (running_label) {
    std::string_view label = base::trim(*running_label);
    if (!label.empty() && label != d.chain_id)
      return refused(Error{Error::WrongChain{d.chain_id, std::string(label)}});
  }
  // `d` refers into `accepted`, so the move has to stay after its last use.
  return BootstrapState{BootstrapState::Accepted{std::move(*accepted), from_build}};
}

BootstrapState settle_bootstrap_under(const VerificationContext& context,
                                      messenger_store::EncryptedDb& db,
                                      std::optional<SignedDocument> embedded,
                                      const std::optional<std::filesystem::path>& override_path,
                                      uint64_t now, std::optional<std::string_view> running_label) {
  uint64_t floor = serial_floor(db);
  // The time helper takes a signed value. Without the clamp, a clock above INT64_MAX would turn
  // negative and land before 1970, where an expired document looks current.
  std::string now_text = utc_from_unix(int64_t(std::min<uint64_t>(now, INT64_MAX)));
  auto state =
      decide_bootstrap_under(context, embedded, override_path, now_text, floor, running_label);
  // Written just for a serial above the floor, so settling the same document again leaves the
  // entry untouched and the floor does not go down here.
  if (const auto* accepted = std::get_if<BootstrapState::Accepted>(&state.value);
      accepted && accepted->document.serial > floor)
    store_serial_floor(db, accepted->document.serial);
  (void)messenger_store::put_blob(db, kBootstrapStateKey, base::as_bytes(state.summary()));
  return state;
}

BootstrapState settle_bootstrap(messenger_store::EncryptedDb& db,
                                std::optional<SignedDocument> embedded,
                                const std::optional<std::filesystem::path>& override_path,
                                uint64_t now, std::optional<std::string_view> running_label) {
  // Supplies the build's own chain and key; the variant above takes them as an argument, so tests
  // can settle documents signed with their own key.
  return settle_bootstrap_under(build_verification_context(), db, embedded, override_path, now,
                                running_label);
}

std::optional<std::string> stored_bootstrap_state(messenger_store::EncryptedDb& db) {
  auto value = messenger_store::get_blob(db, kBootstrapStateKey);
  if (!value) return std::nullopt;
  // Copied out of the blob, so the returned text does not depend on it.
  std::string text(base::as_text(*value));
  if (!base::valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace messenger_app::relay_bootstrap
