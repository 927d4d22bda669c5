// Journey 4: a file, an image and an audio file sent each way, picked in the real file chooser;
// each shows under its name, and the receiver saves each through the save chooser, and the
// saved copy equals the original. A file sent while the relay is down waits for the network and
// arrives once the relay is back; one still on its way when its sender's program is killed goes
// by itself after the next start; each arrives once, as it was. A file past what a relay takes
// from one sender in an hour waits, and its row says that the relay asks to wait, not only that
// it waits for the network.
#include <chrono>
#include <iterator>
#include <thread>

#include "file_steps.h"

namespace journeys {
namespace {

// A 2x2 PNG, four colours.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
    0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0xc0, 0xf0, 0x9f, 0x81, 0xe1, 0x3f, 0x03, 0xc3, 0xff, 0xff, 0x00, 0x1f, 0xee,
    0x05, 0xfb, 0xb3, 0x0e, 0x34, 0x9b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae,
    0x42, 0x60, 0x82};

// Half a second of a 440 Hz square wave, 8 kHz mono 8-bit PCM, as a WAV file.
std::string wav() {
  const uint32_t samples = 4000;
  auto le = [](uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xff);
    return out;
  };
  std::string data;
  for (uint32_t i = 0; i < samples; ++i) data += char((i / 9) % 2 ? 0xc0 : 0x40);
  return "RIFF" + le(36 + samples, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
         le(8000, 4) + le(8000, 4) + le(1, 2) + le(8, 2) + "data" + le(samples, 4) + data;
}

constexpr const char* kFileWaiting = "Ждёт сети";

class Files : public Journey {
 protected:
  void pass(Person& sender, Person& receiver, const std::filesystem::path& file,
            const std::string& shown, const std::filesystem::path& saved) {
    ASSERT_NO_FATAL_FAILURE(attach(sender, file, shown));
    ASSERT_NO_FATAL_FAILURE(receive(receiver, file, shown, saved));
  }
};

TEST_F(Files, AFileAnImageAndAnAudioFileArriveEachWayAsTheyWereSent) {
  const std::string relay = start_relay();
  Person& anna = person("anna");
  Person& boris = person("boris");
  set_up({&anna, &boris}, relay);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(meet(boris, anna, "Пришлю файлы"));

  std::string blob;
  for (int i = 0; i < 30000; ++i) blob += char((i * 131 + i / 7) & 0xff);
  const struct {
    std::string name, bytes, shown;
  } files[] = {
      {"notes.bin", blob, "notes.bin"},
      {"picture.png", std::string(std::begin(kPng), std::end(kPng)), "picture.png"},
      // An audio file picked to send is a file with its name: only a recording made in the
      // program is a voice message.
      {"tone.wav", wav(), "tone.wav"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const auto original = dir() / f.name;
    write_all(original, f.bytes);
    ASSERT_NO_FATAL_FAILURE(pass(anna, boris, original, f.shown, dir() / ("boris-" + f.name)));
    ASSERT_NO_FATAL_FAILURE(pass(boris, anna, original, f.shown, dir() / ("anna-" + f.name)));
  }

  // The relay dies as Anna sends a file: her row waits for the network, and once the relay is
  // back on its store the file goes by itself, and Boris gets it once, as it was.
  const std::chrono::milliseconds delivery_limit = std::chrono::seconds(90);
  const auto outage = dir() / "outage.bin";
  write_all(outage, blob.substr(0, 20000));
  relay_at(relay).kill();
  ASSERT_NO_FATAL_FAILURE(attach(anna, outage, "outage.bin"));
  ASSERT_NO_FATAL_FAILURE(sees_file_state(anna, "outage.bin", kFileWaiting, delivery_limit));
  ASSERT_TRUE(relay_at(relay).bring_back());
  ASSERT_NO_FATAL_FAILURE(
      receive(boris, outage, "outage.bin", dir() / "boris-outage.bin", delivery_limit));

  // Anna's program is killed while a file is on its way (the relay has stopped answering):
  // started again, it sends the file by itself, and Boris gets it once.
  const auto late = dir() / "late.bin";
  write_all(late, blob);
  relay_at(relay).freeze();
  ASSERT_NO_FATAL_FAILURE(attach(anna, late, "late.bin"));
  ASSERT_NO_FATAL_FAILURE(anna.crash_and_restart());
  relay_at(relay).thaw();
  ASSERT_NO_FATAL_FAILURE(anna.open_only_chat());
  ASSERT_NO_FATAL_FAILURE(receive(boris, late, "late.bin", dir() / "boris-late.bin", delivery_limit));
  // Her side still shows it, once, as her newest message (read once her history is drawn: the
  // chat opened before it had loaded).
  EXPECT_TRUE(anna.page().wait("document.querySelector('" + kLastFileOut +
                               " [data-role=attachment-name]')?.innerText.trim() === 'late.bin'"))
      << anna.page().visible_text("[aria-label='Сообщения']");
  EXPECT_EQ(copies_of_file(anna, "late.bin"), 1u);
}

// A suite of its own, so that it runs beside the one above rather than after it.
using FileBudget = Files;

// Anna sends a large file and then a second one that, with the first, passes the 10 MiB a relay
// takes from one sender in an hour: the first arrives, the second waits for the relay's next
// hour, and its row names why ("Слишком часто") under "Ждёт сети", since her network is fine.
TEST_F(FileBudget, AFilePastTheRelaysHourlyBudgetWaitsAndSaysWhy) {
  const std::string relay = start_relay();
  Person& anna = person("anna");
  Person& boris = person("boris");
  set_up({&anna, &boris}, relay);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(meet(boris, anna, "Пришли оба файла"));

  std::string first_bytes(8'000'000, '\0'), second_bytes(4'000'000, '\0');
  for (size_t i = 0; i < first_bytes.size(); ++i) first_bytes[i] = char((i * 131 + i / 7) & 0xff);
  for (size_t i = 0; i < second_bytes.size(); ++i) second_bytes[i] = char((i * 17 + i / 3) & 0xff);
  const auto first = dir() / "first.bin", second = dir() / "second.bin";
  write_all(first, first_bytes);
  write_all(second, second_bytes);

  // The budget is counted per hour of the clock: both sends go within one.
  using namespace std::chrono;
  const auto into_hour = duration_cast<seconds>(system_clock::now().time_since_epoch()) % hours(1);
  if (hours(1) - into_hour < minutes(3)) std::this_thread::sleep_for(hours(1) - into_hour + 2s);

  ASSERT_NO_FATAL_FAILURE(attach(anna, first, "first.bin"));
  ASSERT_NO_FATAL_FAILURE(sees_file_state(anna, "first.bin", "Доставлено", seconds(90)));
  ASSERT_NO_FATAL_FAILURE(attach(anna, second, "second.bin"));
  ASSERT_NO_FATAL_FAILURE(sees_file_state(anna, "second.bin", kFileWaiting, seconds(90)));
  EXPECT_TRUE(anna.page().wait_for_text("Слишком часто", kLastFileOut))
      << anna.page().visible_text("[aria-label='Сообщения']");
}

}  // namespace
}  // namespace journeys
