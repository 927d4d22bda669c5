/*
 * Decides which names may be used and which may be registered. validate_name checks length, then
 * characters, then reserved words; validate_name_for_registration runs it first and then also
 * refuses the project's own names, which validate_name lets through. Reserved words are matched
 * against the look-alike forms from tavid_comparison_forms as well as the plain text, so digits
 * and separators do not disguise a listed word.
 */
#include "messenger_onchain_pay/tavid_name/name_rules.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"

namespace messenger_onchain_pay::tavid_name {
namespace {

// Searched from front to back, so the order is free. Entries are compared as written, while a
// name's forms have no separators and usually no trailing digits. "core-team" and "halo2"
// therefore match only the exact name; "core_team" is caught by the separate entry "coreteam".
constexpr std::array<std::string_view, 520> kReservedNames = {
    "abuse", "admin", "administrator", "administrators", "admins", "alert", "alerts", "audit",
    "auditor", "auditors", "authorities", "authority", "bot", "bots", "ceo", "cfo", "committee",
    "compliance", "contact", "contacts", "core", "core-team", "coreteam", "council", "cto", "dev",
    "developer", "developers", "devs", "engineer", "engineering", "feedback", "foundation",
    "founder", "founders", "governance", "help", "helpdesk", "helper", "info", "legal",
    "maintainer", "maintainers", "master", "masters", "mod", "moderator", "moderators", "mods",
    "no-reply", "no_reply", "noreply", "notification", "notifications", "notify", "officer",
    "official", "officials", "operator", "operators", "owner", "owners", "police", "report",
    "reports", "robot", "root", "secure", "security", "service", "services", "staff", "super",
    "superuser", "support", "supports", "sys", "sysadmin", "system", "team", "teams", "treasury",
    "validator", "validators", "verification", "verified", "verify", "airdrop", "airdrops", "api",
    "bank", "banks", "blockchain", "bonus", "bonuses", "bridge", "bridges", "cex", "chain", "claim",
    "claims", "custody", "dex", "dns", "escrow", "exchange", "exchanges", "explorer", "faucet",
    "faucets", "fund", "funds", "gateway", "gateways", "genesis", "giveaway", "giveaways",
    "invoice", "invoices", "mainnet", "market", "markets", "messenger", "miner", "miners", "mining",
    "net", "network", "node", "nodes", "pay", "payment", "payments", "pool", "pools", "refund",
    "refunds", "regtest", "relay", "relays", "reserve", "reserves", "reward", "rewards", "rpc",
    "seed", "seeds", "server", "servers", "signet", "stake", "staking", "swap", "swaps", "testnet",
    "trade", "trader", "trading", "vault", "wallet", "wallets", "account", "accounts", "arti",
    "config", "console", "dashboard", "groth16", "halo2", "health", "i2p", "identities", "identity",
    "kawpow", "login", "logout", "tdev", "metrics", "tncm", "tnst", "tavid", "trel", "trep", "trhb",
    "trst", "name", "names", "olm", "onion", "panel", "profile", "profiles", "register",
    "registration", "sapling", "settings", "signin", "signup", "status", "tor", "about", "anon",
    "anonymous", "app", "apps", "coin", "coins", "crypto", "cryptocurrency", "default", "defi",
    "demo", "download", "downloads", "email", "example", "examples", "false", "ftp", "guest",
    "home", "imap", "index", "install", "localhost", "mail", "nft", "nil", "none", "null", "play",
    "policy", "privacy", "release", "releases", "sample", "setup", "smtp", "ssh", "store", "terms",
    "test", "testing", "tests", "token", "tokens", "true", "undefined", "unknown", "update",
    "updates", "upgrade", "user", "users", "www", "aave", "ada", "aleo", "algo", "algorand", "apt",
    "aptos", "arb", "arbitrum", "arrr", "atom", "avalanche", "avax", "aztec", "bch", "beam",
    "binancecoin", "bitcoin", "bitcoincash", "bnb", "btc", "busd", "cardano", "celestia",
    "chainlink", "cosmos", "cro", "cronos", "dai", "dash", "doge", "dogecoin", "erg", "ergo", "etc",
    "eth", "ether", "ethereum", "ethereumclassic", "fantom", "fil", "filecoin", "firo", "ftm",
    "ftx", "grin", "hbar", "hedera", "hopr", "icp", "immutable", "imx", "inj", "injective",
    "internetcomputer", "kas", "kaspa", "ksm", "kusama", "litecoin", "ltc", "luna", "maker",
    "matic", "mkr", "monero", "namada", "notcoin", "nym", "optimism", "penumbra", "pepe", "pirate",
    "polkadot", "polygon", "ravencoin", "ripple", "rvn", "sei", "shib", "shiba", "sol", "solana",
    "starknet", "stellar", "sui", "terra", "tether", "tezos", "tia", "ton", "toncoin", "tron",
    "trx", "tusd", "uni", "uniswap", "usdc", "usdt", "vechain", "vet", "wld", "worldcoin", "xlm",
    "xmr", "xrp", "xtz", "zcash", "zec", "zksync", "bestchange", "binance", "bingx", "bisq",
    "bitfinex", "bitflyer", "bitget", "bithumb", "bitso", "bitstamp", "bittrex", "bybit",
    "coinbase", "coinone", "crypto-com", "cryptocom", "exmo", "garantex", "gateio", "gemini",
    "hodlhodl", "htx", "huobi", "kraken", "kucoin", "localbitcoins", "luno", "mexc", "okex", "okx",
    "paxful", "phemex", "poloniex", "upbit", "whitebit", "yobit", "argent", "atomicwallet",
    "bitbox", "bluewallet", "cakewallet", "coinomi", "coldcard", "edge", "electrum", "exodus",
    "feather", "keplr", "keystone", "ledger", "metamask", "monerujo", "muun", "mycelium",
    "nighthawk", "phantom", "rabby", "safepal", "samourai", "sparrow", "tangem", "trezor",
    "trustwallet", "wasabi", "ywallet", "zashi", "zengo", "bluesky", "briar", "discord", "facebook",
    "icq", "imo", "instagram", "jabber", "jami", "kakao", "kakaotalk", "keybase", "linkedin",
    "mailru", "mastodon", "matrix", "odnoklassniki", "pinterest", "reddit", "signal", "simplex",
    "skype", "slack", "snapchat", "telegram", "threema", "tiktok", "tox", "tumblr", "twitch",
    "twitter", "viber", "vk", "vkontakte", "wechat", "whatsapp", "wickr", "xmpp", "yandex",
    "youtube", "zoom", "alfabank", "amazon", "amd", "anthropic", "apple", "aws", "azure",
    "cloudflare", "dropbox", "github", "gitlab", "gmail", "google", "huawei", "icloud", "intel",
    "mastercard", "meta", "microsoft", "neteller", "netflix", "nintendo", "nvidia", "openai",
    "outlook", "payoneer", "paypal", "playstation", "proton", "protonmail", "qiwi", "revolut",
    "samsung", "sber", "sberbank", "skrill", "steam", "stripe", "tinkoff", "tutanota", "visa",
    "vtb", "webmoney", "wise", "xbox", "xiaomi", "yoomoney",
};

// Words that reserve a name when any part of it between separators reads as one of them.
constexpr std::array<std::string_view, 15> kSegmentWords = {
    "bot",    "team",   "help",    "xtav",    "admin",    "staff",    "legal",   "audit",
    "police", "tavrin", "support", "service", "official", "verified", "security",
};

// Each of the first four "1"s doubles the forms; a fifth and later ones read as "l".
constexpr int kDoubledOnes = 4;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Upper-case letters are refused, not folded. '-' and '_' may stand anywhere, even at the ends or
// side by side.
bool allowed(char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '_'; }

// "tav" counts only as the whole name, the other two as prefixes: "xtavern" is a project name,
// "tavern" is not.
bool is_project_name(std::string_view name) {
  return name == "tav" || (name.size() >= 4 && name.starts_with("xtav")) ||
         (name.size() >= 6 && name.starts_with("tavrin"));
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Only the text is turned into forms, not the list, so a listed word must already be in its plain
// spelling to match this way.
template <size_t N>
bool any_form_listed(const std::array<std::string_view, N>& list, std::string_view text) {
  const auto forms = tavid_comparison_forms(text);
  return std::any_of(forms.begin(), forms.end(),
                     [&](const std::string& form) { return listed(list, form); });
}

}  // namespace

// Gives the sorted, distinct readings of a text once separators are dropped and look-alike digits
// are read as letters. "b0t-1" loses its last digit and its hyphen and gives "bot"; "adm1n" gives
// "admin" and "admln", because a 1 may stand for either letter.
std::vector<std::string> tavid_comparison_forms(std::string_view text) {
  // Trailing digits are dropped so that "admin2024" reads as "admin". A text made of digits alone
  // keeps them, or nothing would be left to compare.
  if (!std::all_of(text.begin(), text.end(), is_digit))
    while (!text.empty() && is_digit(text.back())) text.remove_suffix(1);
  // Starts with one empty form, because each character extends the forms already there; an empty
  // list would stay empty.
  std::vector<std::string> forms{""};
  int ones = 0;
  for (char c : text) {
    char read_as = c;
    switch (c) {
      case '-':
      case '_':
        // This continues the outer loop, so nothing is appended. A break leaves only the switch
        // and goes on to append read_as.
        continue;
      case '0': read_as = 'o'; break;
      case '3': read_as = 'e'; break;
      case '4': read_as = 'a'; break;
      case '5': read_as = 's'; break;
      case '7': read_as = 't'; break;
      case '8': read_as = 'b'; break;
      case '1':
        read_as = 'l';
        // Every form splits into an 'l' and an 'i' version: "1a1b" ends as "ialb", "iaib", "lalb"
        // and "laib". The limit keeps the list at 16 forms at most, however many 1s the text has.
        if (++ones <= kDoubledOnes) {
          std::vector<std::string> doubled;
          for (const auto& form : forms) {
            doubled.push_back(form + 'l');
            doubled.push_back(form + 'i');
          }
          forms = std::move(doubled);
          continue;
        }
        break;
      default:
        break;
    }
    for (auto& form : forms) form.push_back(read_as);
  }
  // The function takes any text, so stray bytes are cleaned here, before duplicates are removed.
  // Names that passed validate_name's character check are plain ASCII.
  for (auto& form : forms) form = base::lossy_utf8(form);
  // std::unique drops only neighbouring duplicates, so the forms must be sorted first.
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// Looks at the whole name first, then at each part between separators. The two steps catch
// different names: "ad-min" is refused because the whole reads as "admin", and "my-5upport"
// because its second part reads as "support". Parts are held to the shorter word list only, so
// "my-wallet" passes although "wallet" alone is reserved.
bool is_tavid_forbidden_name(std::string_view name) {
  if (listed(kReservedNames, name) || any_form_listed(kReservedNames, name)) return true;
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find_first_of("-_", start);
    if (end == std::string_view::npos) end = name.size();
    // Leading, trailing or doubled separators give empty parts, which are skipped.
    if (end > start && any_form_listed(kSegmentWords, name.substr(start, end - start)))
      return true;
    // After the last part this is one past the size, which ends the loop.
    start = end + 1;
  }
  return false;
}

base::Result<void, TavidError> validate_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength)
    return base::fail(tavid_error::LengthOutOfRange{name.size()});
  // Comes before the character check, so a single character gets this error even if it is not an
  // allowed one.
  if (name.size() == 1) return base::fail(tavid_error::LengthOneReserved{});
  if (!std::all_of(name.begin(), name.end(), allowed))
    return base::fail(tavid_error::InvalidCharacters{});
  // Must come before the reserved check, which lists "xtav" and "tavrin" as segment words and
  // would refuse these names. It also lets "tavrin-support" through, despite its second part.
  if (is_project_name(name)) return base::ok();
  if (is_tavid_forbidden_name(name)) return base::fail(tavid_error::Reserved{std::string(name)});
  return base::ok();
}

// Passes on the first failure of validate_name unchanged, so ProjectReserved is reported only for
// names that are otherwise valid.
base::Result<void, TavidError> validate_name_for_registration(std::string_view name) {
  TRY(validate_name(name));
  if (is_project_name(name)) return base::fail(tavid_error::ProjectReserved{std::string(name)});
  return base::ok();
}

}  // namespace messenger_onchain_pay::tavid_name
