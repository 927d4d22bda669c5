/*
 * Turns the command line into Options, or into a message that main prints above the usage text.
 * parse_options picks the starting values, then looks up each option that takes a value in a table
 * of setters, which write straight into the options through range-checked number parsing. Rules
 * that span several options are checked after the last argument, because the options may come in
 * any order.
 */
#include "rehearsal/options.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>

namespace rehearsal {
namespace {

// Accepts the text only if all of it is a number in range: "12x" leaves characters over, an empty
// text has no digits, and a value too large for N is reported by from_chars as an error. A leading
// space or plus sign is refused too, and so is a minus sign for the unsigned types used here.
template <class N>
base::Result<N, std::string> number(const std::string& name, const std::string& text, N least,
                                    N most) {
  N value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < least || value > most)
    return base::fail(name + " takes a number from " + std::to_string(least) + " to " +
                      std::to_string(most) + ", not \"" + text + "\"");
  return value;
}

}  // namespace

// The figures given for --short repeat those in short_options, so a change to one needs the same
// change in the other.
const char* const kUsage =
    "usage: tavrin-rehearsal [--short] [--relays N] [--clients N] [--secs S] [--rate M]\n"
    "                        [--file-every K] [--drain-secs S] [--kills N] [--cuts N]\n"
    "                        [--disk-fulls N] [--cut-secs S] [--disk-full-secs S] [--no-tmpfs]\n"
    "                        [--seed SEED] [--dir DIR] [--keep]\n"
    "  Runs a developer network of N relays (default 30) and N headless clients (default 60)\n"
    "  in pairs and groups of three, each conversation carrying M messages a minute (default 6;\n"
    "  every K-th a small file, default 5) for S seconds (default 180), while relays are killed\n"
    "  and restarted, cut off and given a full disk on a schedule drawn from SEED; then waits up\n"
    "  to --drain-secs (default 90) for the last messages and prints what arrived.\n"
    "  A full disk is a filled tmpfs where one can be mounted, else (and with --no-tmpfs) the\n"
    "  relay started again with its store capped at the size it has.\n"
    "  --short is the test suite's variant: 6 relays, 8 clients, 45 s, one kill, one cut.\n"
    "  DIR (default ./rehearsal) is emptied first and removed at the end unless --keep.\n"
    "  Clients also lose their own network for a while (one that runs as a process of its own,\n"
    "  later killed with SIGKILL and started again on its store), press Retry on failed rows\n"
    "  and delete some, one moves to another relay and one declines a request and is written\n"
    "  to again.\n"
    "  The exit status is 0 when nothing accepted by the relays was lost or shown twice, nothing\n"
    "  deleted before a relay took it was delivered, and every other message ended with a\n"
    "  \"Failed\" row that says why; 130 when a signal ended the run.\n";

// Fields not set here keep the defaults of Options. The result must still pass the checks at the
// end of parse_options: its faults, 1 + 1 + 0, fit its 6 relays.
Options short_options() {
  Options options;
  options.relays = 6;
  options.clients = 8;
  options.run_secs = 45;
  options.drain_secs = 60;
  options.kills = 1;
  options.cuts = 1;
  options.disk_fulls = 0;
  return options;
}

base::Result<Options, std::string> parse_options(const std::vector<std::string>& args) {
  // The short variant sets the defaults that the other options then change, wherever it stands.
  Options options = std::ranges::find(args, "--short") != args.end() ? short_options() : Options{};
  using Setter = std::function<base::Result<void, std::string>(const std::string&)>;
  // The returned setter refers to the field of options itself, not to this lambda's parameter, so
  // it stays valid after count returns for as long as options lives.
  auto count = [](size_t& slot, size_t least, size_t most) -> Setter {
    return [&slot, least, most](const std::string& text) -> base::Result<void, std::string> {
      // "this option" stands in for the name, which the setter does not know; the loop below puts
      // the real one in. On a failure TRY returns before the assignment, so the field keeps its
      // value.
      slot = TRY(number<size_t>("this option", text, least, most));
      return base::ok();
    };
  };
  // Serves every unsigned field, the message rate and the file interval included, not just
  // seconds.
  auto secs = [](unsigned& slot, unsigned least, unsigned most) -> Setter {
    return [&slot, least, most](const std::string& text) -> base::Result<void, std::string> {
      slot = TRY(number<unsigned>("this option", text, least, most));
      return base::ok();
    };
  };
  // The least rate is 1 because run divides 60,000 ms by it to get the interval between messages;
  // the highest, 600, gives 100 ms.
  const std::map<std::string, Setter> valued = {
      {"--relays", count(options.relays, 3, 200)},
      {"--clients", count(options.clients, 2, 400)},
      {"--secs", secs(options.run_secs, 10, 24 * 3600)},
      {"--rate", secs(options.messages_per_minute, 1, 600)},
      {"--file-every", secs(options.file_every, 0, 1000)},
      {"--drain-secs", secs(options.drain_secs, 5, 3600)},
      {"--kills", count(options.kills, 0, 200)},
      {"--cuts", count(options.cuts, 0, 200)},
      {"--disk-fulls", count(options.disk_fulls, 0, 200)},
      {"--cut-secs", secs(options.cut_secs, 1, 3600)},
      {"--disk-full-secs", secs(options.disk_full_secs, 1, 3600)},
      {"--seed",
       [&options](const std::string& text) -> base::Result<void, std::string> {
         options.seed = TRY(number<uint64_t>("--seed", text, 0, UINT64_MAX));
         return base::ok();
       }},
      {"--dir",
       [&options](const std::string& text) -> base::Result<void, std::string> {
         if (text.empty()) return base::fail(std::string("--dir takes a directory"));
         options.dir = text;
         return base::ok();
       }},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    // Already applied when the starting values were chosen; applying it here would undo the
    // options before it.
    if (args[i] == "--short") continue;
    if (args[i] == "--keep") {
      options.keep_dir = true;
      continue;
    }
    if (args[i] == "--no-tmpfs") {
      options.tmpfs = false;
      continue;
    }
    auto setter = valued.find(args[i]);
    if (setter == valued.end()) return base::fail("unknown option \"" + args[i] + "\"");
    if (i + 1 == args.size()) return base::fail(args[i] + " takes a value");
    // Moves i on to the value, so from here args[i - 1] is the option's name. The value is taken
    // as it stands, even when it looks like an option. An option given twice keeps its last value.
    if (auto set = setter->second(args[++i]); !set) {
      std::string why = set.error();
      // 11 is the length of "this option". For "--relays 2" the message becomes "--relays takes a
      // number from 3 to 200, not "2"".
      if (why.starts_with("this option")) why = args[i - 1] + why.substr(11);
      return base::fail(std::move(why));
    }
  }
  // With --short and --kills 6 the sum is 6 + 1 + 0 = 7, more than the 6 relays, so the options
  // are refused.
  if (options.kills + options.cuts + options.disk_fulls > options.relays)
    return base::fail(std::string("more faulty relays than relays: each fault takes its own"));
  // Holds even with no cuts asked for, since cut_secs also sets how long one client loses its own
  // network, and person_actions subtracts it from the run's length to place that spell. A run of
  // 45 s allows at most 44.
  if (options.cut_secs >= options.run_secs || options.disk_full_secs >= options.run_secs)
    return base::fail(std::string("a cut or a full disk must end before the run does"));
  return options;
}

}  // namespace rehearsal
