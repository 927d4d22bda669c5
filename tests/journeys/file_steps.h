// A person's steps with files in the open one-to-one conversation, shared by the journeys that
// send them: a file picked in the real file chooser, one that came in saved through the save
// chooser and compared with the original, and what a file's row shows. Each step drives or
// reads the page only.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "journey.h"

namespace journeys {

std::string read_all(const std::filesystem::path& path);
void write_all(const std::filesystem::path& path, const std::string& bytes);

// The newest message of the person's own, and the newest that came in.
inline const std::string kLastFileOut = "[data-role=message]:nth-last-child(1 of .message.out)";
inline const std::string kLastFileIn = "[data-role=message]:nth-last-child(1 of .message.in)";

// `sender` attaches `file` in the open conversation, picked in the file chooser; the newest
// message of theirs then names it as `shown`.
void attach(Person& sender, const std::filesystem::path& file, const std::string& shown);

// `receiver` saves the newest file that came in, once it names `shown` and is ready, into
// `saved` (within `limit`, the page's step limit when zero), and the copy is `original` byte
// for byte; the conversation shows it once.
void receive(Person& receiver, const std::filesystem::path& original, const std::string& shown,
             const std::filesystem::path& saved, std::chrono::milliseconds limit = {});

// Waits until the person's newest own message that names the file `shown` shows the delivery
// state `state`, at most `limit` (the page's step limit when zero).
void sees_file_state(Person& sender, const std::string& shown, const std::string& state,
                     std::chrono::milliseconds limit = {});

// How many messages of the open conversation name the file `shown`, the person's own and those
// that came in.
size_t copies_of_file(Person& someone, const std::string& shown);

}  // namespace journeys
