// A person's steps on the group pages, shared by the journeys that walk a group: making one,
// adding a contact from its list of candidates or removing a member, taking the invitation,
// writing there, and reading whom the conversation names as a message's author. Each step
// drives the page only.
#pragma once

#include <string>

#include "journey.h"

namespace journeys {

// Chats → Create → Group named `name`: the groups page shows it with its owner alone, and its
// conversation's list of contacts to add is open.
void create_group(Person& owner, const std::string& name);

// The contact shown as `contact` added from that list, until the members' heading reads `count`
// ("Участники · 2"): a change of members waits until the one before has gone out, so a click too
// early is refused and made again a moment later. A refusal says in words why.
void add_member(Person& owner, const std::string& contact, const std::string& count);

// The member shown as `member` removed from the open group conversation's member list, until
// its heading reads `count`, as `add_member` adds one.
void remove_member(Person& owner, const std::string& member, const std::string& count);

// Chats → Contact requests: the page where invitations and requests wait.
void open_requests(Person& member);

// The invitation to `group` taken from the requests page, and the group's conversation open.
void accept_invitation(Person& member, const std::string& group);

// The conversation of `group` opened from the chat list.
void open_group(Person& someone, const std::string& group);

// `text` written and sent in the open group conversation.
void write_in_group(Person& someone, const std::string& text);

// The open group conversation names the author of `text` `name`.
void shows_author(Person& reader, const std::string& text, const std::string& name);

// The open group conversation names the author of `text` `name`, and its member list has a row
// reading `name`.
void names_author(Person& reader, const std::string& text, const std::string& name);

}  // namespace journeys
