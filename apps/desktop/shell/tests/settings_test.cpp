// The settings section, the notifications, devices, backup, network and route screens and the
// frame's notices in the real window: over a scripted core for the answers the program's own
// core gives only in states a test cannot easily reach, and over the program's own core for the
// backup round trip, privacy switches that outlive a restart, a Vazovo identity's fixed
// switches, the erase and the stored relay settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app_lib/app_state.h"
#include "app_lib/shell/testing/page_test.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_store/kv.h"

namespace app_lib::testing {
namespace {

using namespace std::chrono_literals;

// The core answers with the stored choice under "user" and what is in force under "effective". The
// lists differ: calls_enabled, channels_enabled and multidevice_sync stand only under "effective",
// so a page that writes the user's choice back must send the four "user" keys and not these.
const std::string kPrefsMain = R"({"user":{"read_receipts":true,"typing_indicators":true,"link_previews":false,"notif_content":false},
  "effective":{"read_receipts":true,"typing_indicators":true,"link_previews":false,"calls_enabled":true,"channels_enabled":false,
               "multidevice_sync":false,"notif_content":false},"forced":false})";
// The stored choice and the effect disagree on purpose: read_receipts is true under "user" and
// false under "effective", with "forced" set. Tests that open a "max" frame get this answer and
// expect the switches to be fixed.
const std::string kPrefsVazovo = R"({"user":{"read_receipts":true},
  "effective":{"read_receipts":false,"typing_indicators":false,"link_previews":false,"calls_enabled":false,"channels_enabled":false,
               "multidevice_sync":false,"notif_content":false},"forced":true})";

// A test takes one of two ways in. Over the scripted core it sets the answers it needs and calls
// open_frame; over the program's own core it calls open_real_profile and leaves the scripted
// answers alone. From there section and settings_page move through the window, while calls_of and
// last_args tell which commands the page sent to the scripted core and with what arguments.
class SettingsTest : public PageTest {
 protected:
  // A ready frame of a main ("private") or Vazovo ("max") identity over the scripted core.
  void open_frame(const std::string& kind = "private") {
    // The answers have to stand before start(), because the page asks for them as it loads. A test
    // that wants another answer to one of the commands scripted here must set it after open_frame;
    // set before, it would be replaced by these lines.
    core_.answer("app_status", R"({"profile_exists":true,"unlocked":true,"password_protected":true,"platform":"linux",
      "release_version":"1.2.03","build_id":"b-42"})");
    // An answer is JSON text, so a plain string has to go through js() to get its quotes. In the
    // list_profiles answer below the quotes already stand in the literal and the kind is pasted
    // between them.
    core_.answer("account_kind", js(kind));
    core_.answer("list_profiles", R"([{"id":"default","account_kind":")" + kind +
                                      R"(","password_protected":true,"active":true,"network":"testnet"}])");
    core_.answer("swarm_status", R"({"state":"Connected","reachable":3,"total":3})");
    core_.answer("poll_events", "[]");
    core_.answer("list_chats", "[]");
    core_.answer("list_groups", "[]");
    core_.answer("list_group_invites", "[]");
    core_.answer("privacy_prefs", kind == "max" ? kPrefsVazovo : kPrefsMain);
    core_.answer("get_cover_traffic", "false");
    core_.answer("ios_backup_export_path", "null");
    core_.answer("ios_stage_picked_backup", "null");
    // The fatal checks after this line are allowed only in a function that returns void, which is
    // why the helper hands nothing back.
    start();
    ASSERT_TRUE(on_screen("ready"));
    // The page marks its frame with words of its own: a "max" account is "ghost" there and a
    // "private" one is "main". Waiting for the mark makes sure that the page has taken in the
    // account kind before a test looks at any switch.
    ASSERT_TRUE(wait("document.querySelector('[data-screen=ready]')?.dataset.kind === " + js(kind == "max" ? "ghost" : "main")));
  }
  void section(const std::string& id) {
    // The child combinator finds a section's button only when it stands directly on the rail.
    // Otherwise the section is offered in the "More" menu, which has to be opened first for the
    // click to find it.
    if (page("return !!document.querySelector('.rail > [data-section=" + id + "]');") != true) click("[data-action=more]");
    click("[data-section=" + id + "]");
  }
  void settings_page(const std::string& link) {
    // The settings section is opened anew on each call, so a test can go from one page to another
    // without stepping back itself. The last wait shows that the pane has changed, not that the
    // core's answers have been drawn in it; callers wait for an element of their own before they
    // read values.
    section("settings");
    ASSERT_TRUE(wait("document.querySelector('[data-link=" + link + "]')"));
    click("[data-link=" + link + "]");
    ASSERT_TRUE(wait("document.querySelector('.settings-pane')?.dataset.page === " + js(link)));
  }
  JsonValue enabled_switches() {
    // The names come in document order and the tests compare whole arrays, so a switch that is
    // moved on the page changes the result just as one that becomes enabled does.
    return page("return [...document.querySelectorAll('[data-switch]')].filter((s) => !s.disabled).map((s) => s.dataset.switch);");
  }
  JsonValue column(std::string_view selector) {
    // The selector is quoted by js(), so it may hold brackets and quotes of its own. When nothing
    // matches, the result is an empty array and not an error.
    return page("return [...document.querySelectorAll(" + js(selector) + ")].map((e) => e.textContent);");
  }
  void apply_event(const std::string& event_json) {
    // The text is pasted into the script as an expression, so callers may pass strict JSON or an
    // object literal with bare keys. The event goes straight to the page's event handling with the
    // present time and does not pass through poll_events, which the scripted core keeps answering
    // with an empty list.
    page(std::string("const page = ") + kPageModules + "; page.events.apply(" + event_json + ", Date.now()); page.events.ticked(); return null;");
  }
  // The rotation banners the page shows, and those the core's own flags call for, in order.
  JsonValue banners() {
    return page("return [...document.querySelectorAll('[data-banner]')].map((b) => b.dataset.banner);");
  }
  JsonValue banners_of_core_flags() {
    // The status is asked for again at this moment, through the same bridge the page uses. The
    // result therefore speaks for the core alone and can differ from the banners if the page has
    // not read the flags since they changed.
    auto status = page("return await window.__TAVRIN__.invoke('app_status', {});");
    JsonValue flags = JsonValue::array();
    // The order of the pairs is the order in which the banners are expected on the page, because
    // the two arrays are compared element by element. A flag that the status leaves out counts as
    // not set.
    for (const auto& [flag, banner] : {std::pair{"identity_rotation_pending", "rotationPending"},
                                       std::pair{"identity_keys_revoked", "keysRevoked"},
                                       std::pair{"identity_number_understated", "numberUnderstated"}})
      if (status.contains(flag) && status[flag] == true) flags.push_back(banner);
    return flags;
  }
};

TEST_F(SettingsTest, AVazovoIdentityHasEverySwitchFixedButTheTokenRequirement) {
  core_.answer("set_require_token", "null");
  open_frame("max");
  settings_page("privacy");
  // The switch is drawn from an answer that arrives later than the page itself, so its disabled
  // state is waited for before the full list of switches is read.
  ASSERT_TRUE(wait("document.querySelector('[data-switch=read_receipts]')?.disabled === true"));
  EXPECT_EQ(enabled_switches(), JsonValue({"require_token"}));
  EXPECT_EQ(text("[data-row=read_receipts] [data-role=hint]"), "Зафиксировано для этой личности");
  EXPECT_EQ(text("[data-row=calls_enabled] [data-role=hint]"), "В Vazovo отключено намеренно");
  // A change of a fixed switch sends nothing; the token requirement is sent.
  page("const s = document.querySelector('[data-switch=typing_indicators]'); s.disabled = false; s.click(); return null;");
  // This click comes after the forced one on typing_indicators. Once its command has arrived, a
  // command sent by the earlier click would have been counted too, which gives the zero for
  // set_privacy_prefs below its meaning.
  click("[data-switch=require_token]");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("set_require_token") == 1; }, wait_limit_));
  EXPECT_EQ(last_args("set_require_token"), JsonValue({{"require", true}}));
  EXPECT_EQ(calls_of("set_privacy_prefs"), 0u);
  // Both conditions are needed: the switch has to show the new value and be usable again, so the
  // picture is not taken in the middle of the write.
  ASSERT_TRUE(wait("document.querySelector('[data-switch=require_token]').checked && !document.querySelector('[data-switch=require_token]').disabled"));
  screenshot("settings-privacy-vazovo");
}

TEST_F(SettingsTest, APrivacySwitchWritesTheWholeStoredChoiceWithTheNewValue) {
  // The command answers with the preferences as they stand after the write, in the same shape as
  // privacy_prefs. Here read_receipts is already false under "user", which is the value the switch
  // has to show afterwards.
  core_.answer("set_privacy_prefs", R"({"user":{"read_receipts":false,"typing_indicators":true,"link_previews":false,"notif_content":false},
    "effective":{"read_receipts":false,"typing_indicators":true},"forced":false})");
  open_frame();
  settings_page("privacy");
  ASSERT_TRUE(wait("document.querySelector('[data-switch=read_receipts]')?.disabled === false"));
  // multidevice_sync and require_token can be changed although neither is a key of the stored
  // "user" choice. calls_enabled is missing from the list, and so is notif_content, whose switch
  // the notifications page has.
  EXPECT_EQ(enabled_switches(), JsonValue({"read_receipts", "typing_indicators", "link_previews", "multidevice_sync", "require_token"}));
  click("[data-switch=read_receipts]");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("set_privacy_prefs") == 1; }, wait_limit_));
  // The expected object is the "user" part of kPrefsMain with read_receipts turned from true to
  // false. The three unchanged keys have to be there as well, and none of the keys that stand only
  // under "effective" may be added.
  EXPECT_EQ(last_args("set_privacy_prefs"),
            JsonValue::parse(R"({"prefs":{"read_receipts":false,"typing_indicators":true,"link_previews":false,"notif_content":false}})"));
  ASSERT_TRUE(wait("!document.querySelector('[data-switch=read_receipts]').checked && !document.querySelector('[data-switch=read_receipts]').disabled"));
  // A refused write shows the core's text and the switch keeps the stored value.
  core_.refuse("set_privacy_prefs", "store: disk full");
  click("[data-switch=typing_indicators]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=settings-error]').textContent === 'store: disk full'"));
  // typing_indicators was true in the answer to the first write. The click turned it off in the
  // browser, so reading true here proves that the page put the stored value back after the
  // refusal.
  EXPECT_EQ(page("return document.querySelector('[data-switch=typing_indicators]').checked;"), true);
  screenshot("settings-privacy");
}

TEST_F(SettingsTest, SevenQuickClicksOnTheProductNameRevealTheMeasurementsSwitch) {
  open_frame();
  section("settings");
  ASSERT_TRUE(wait("document.querySelector('[data-role=hidden-entry]')"));
  // Seven clicks 20 ms apart, in one evaluation: a look from the harness between the sixth and
  // the seventh could outlast the 1.5 s that count as quick on a loaded machine, and start the
  // count again. After six the switch is not there yet.
  EXPECT_EQ(page("const clicked = () => document.querySelector('[data-role=hidden-entry]').click();"
                 "const pause = () => new Promise((r) => setTimeout(r, 20));"
                 "for (let i = 0; i < 6; i++) { if (i) await pause(); clicked(); }"
                 "await pause(); const early = !!document.querySelector('[data-role=perf-toggle]');"
                 "clicked(); return early;"),
            false);
  // The seventh click has happened inside the evaluation above, but the switch may be drawn a
  // moment later, so it is waited for here and not read at once.
  ASSERT_TRUE(wait("document.querySelector('[data-role=perf-toggle]')"));
  click("[data-role=perf-toggle]");
  // The choice is kept by the page itself in the web view's local storage, as the string "1". The
  // scripted core has no part in it, which is why no answer for it is set up.
  EXPECT_EQ(page("return localStorage.getItem('tavrin-local-performance');"), "1");
  EXPECT_EQ(page("return document.querySelector('[data-role=local-performance]').hidden;"), false);
}

TEST_F(SettingsTest, ThePhotoIsTheCentredSquareAt256PixelsAndTheNameIsCutTo64) {
  // Eighty letters are longer than the field allows, so the cut is checked on a name that comes
  // from the core and not only on one typed in. The empty avatar_img makes the page show a letter
  // in place of a photo: the first of the name, in upper case.
  core_.answer("get_profile", R"({"name":")" + std::string(80, 'a') + R"(","avatar_img":""})");
  core_.answer("set_profile", "null");
  open_frame();
  settings_page("ownprofile");
  ASSERT_TRUE(wait("document.querySelector('[data-role=profile-name]')?.value.length === 64"));
  EXPECT_EQ(text("[data-role=photo-letter]"), "A");
  // A portrait of 600 × 900: red bands of 150 rows above and below a green middle square.
  auto chosen = page(R"(
    const canvas = document.createElement('canvas');
    canvas.width = 600; canvas.height = 900;
    const g = canvas.getContext('2d');
    g.fillStyle = '#ff0000'; g.fillRect(0, 0, 600, 900);
    g.fillStyle = '#00ff00'; g.fillRect(0, 150, 600, 600);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    const input = document.querySelector('[data-role=photo-file]');
    const files = new DataTransfer();
    files.items.add(new File([blob], 'portrait.png', {type: 'image/png'}));
    input.files = files.files;
    input.dispatchEvent(new Event('change'));
    return input.files.length;)");
  // A script cannot choose a file through the dialog, so the file was put into the input with a
  // DataTransfer. A length of 1 shows that the input accepted it; otherwise the wait for the photo
  // would fail with no hint of the reason.
  ASSERT_EQ(chosen, 1);
  ASSERT_TRUE(wait("document.querySelector('[data-role=photo]')"));
  // JPEG does not keep colours exactly, so each channel is reduced to 1 above 128 and to 0
  // otherwise. The samples lie near two opposite corners and in the middle. With rows (900 - 600)
  // / 2 = 150 to 750 kept, all three are green; a squeezed or uncentred picture would bring red
  // into a corner.
  auto photo = page(R"(
    const img = document.querySelector('[data-role=photo]');
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth; c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = (x, y) => [...g.getImageData(x, y, 1, 1).data.slice(0, 3)].map((v) => v > 128 ? 1 : 0);
    return [img.src.slice(0, 23), img.naturalWidth, img.naturalHeight, px(2, 2), px(128, 128), px(253, 253)];)");
  // The first 23 characters of the source are exactly the prefix of a JPEG data URL. The chosen
  // file was a PNG, so this also shows that the page encoded the picture anew.
  EXPECT_EQ(photo, JsonValue::parse(R"(["data:image/jpeg;base64,",256,256,[0,1,0],[0,1,0],[0,1,0]])"));
  // Two blanks and 70 letters make 72 characters. The field keeps the first 64, which are the two
  // blanks and 62 letters, and saving trims the blanks: the name sent has 62 letters and not 64.
  type("[data-role=profile-name]", "  " + std::string(70, 'b'));
  EXPECT_EQ(page("return document.querySelector('[data-role=profile-name]').value.length;"), 64);
  // The source is remembered before saving so that the command's avatarImg can be compared with
  // the picture the person was looking at.
  auto shown = page("return document.querySelector('[data-role=photo]').src;");
  click("[data-action=save-profile]");
  // Only after the saved line appears has the command been sent and answered, so the arguments are
  // read after this wait.
  ASSERT_TRUE(wait("document.querySelector('[data-role=profile-saved]').textContent === 'Сохранено на этом устройстве.'"));
  auto saved = last_args("set_profile");
  EXPECT_EQ(saved["name"], std::string(62, 'b'));
  // Nothing in this test touches the visibility, so this is the value the page sends when the
  // person has not chosen one.
  EXPECT_EQ(saved["visibility"], "nobody");
  EXPECT_EQ(saved["avatarImg"], shown);
  // The frame's read for the identity control, then the page's before and after the save.
  EXPECT_EQ(calls_of("get_profile"), 3u);
  // A file that is no image is refused with the page's words, and the core's refusals map.
  page(R"(const input = document.querySelector('[data-role=photo-file]');
    const files = new DataTransfer();
    files.items.add(new File(['not an image'], 'notes.txt', {type: 'text/plain'}));
    input.files = files.files;
    input.dispatchEvent(new Event('change'));
    return null;)");
  ASSERT_TRUE(wait("document.querySelector('[data-role=profile-error]').textContent !== ''"));
  EXPECT_EQ(text("[data-role=profile-error]"), "Этот файл не читается как изображение.");
  // The core refuses with a short code here and not with a sentence. The page has to turn it into
  // its own words, unlike the privacy page, which shows the core's text as it is.
  core_.refuse("set_profile", "avatar-too-large");
  click("[data-action=save-profile]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=profile-error]').textContent === 'Фото слишком большое.'"));
  screenshot("settings-own-profile");
}

TEST_F(SettingsTest, AStatusRefreshLeavesTheFieldBeingTypedIn) {
  core_.answer("get_profile", R"({"name":"Анна","avatar_img":""})");
  open_frame();
  // The network panel is opened first because its button is what sets off the refresh later. It
  // stays in the document while the settings page is shown, so a script can still reach the
  // button.
  click("[data-role=chip]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=network-panel]')"));
  settings_page("ownprofile");
  ASSERT_TRUE(wait("document.querySelector('[data-role=profile-name]')?.value === 'Анна'"));
  // Setting the value alone tells the page nothing, so an input event follows, as it would after a
  // key press. The new text is not saved and exists only in the field.
  page("const f = document.querySelector('[data-role=profile-name]'); f.focus(); f.value = 'Анна К'; f.dispatchEvent(new Event('input')); return null;");
  // The count is taken just before the refresh, because the frame may have read the status any
  // number of times by now. The changed answer gives the refresh something visible to do: the chip
  // turns to its warning look.
  size_t statuses = calls_of("swarm_status");
  core_.answer("swarm_status", R"({"state":"Degraded","reachable":1,"total":3})");
  // The panel's refresh runs the frame's status refresh; a click from script moves no focus.
  page("document.querySelector('[data-role=network-panel] button').click(); return null;");
  // The chip is part of the settings screen. Once it carries the new look the screen has been
  // updated, and this is the moment when a rebuilt field would have lost its focus and its text.
  ASSERT_TRUE(wait("document.querySelector('[data-role=settings-chip]')?.classList.contains('warn')"));
  EXPECT_GT(calls_of("swarm_status"), statuses);
  EXPECT_EQ(page("return document.activeElement?.dataset.role ?? null;"), "profile-name");
  EXPECT_EQ(page("return document.querySelector('[data-role=profile-name]').value;"), "Анна К");
}

TEST_F(SettingsTest, DevicesListsDetailsAndRemovesOnlyLinkedDevices) {
  core_.answer("list_devices", R"([{"pubkey":"aa11","platform":"linux","label":"","added_at":1700000000,"is_self":true},
    {"pubkey":"bb22","platform":"android","label":"Телефон","added_at":1700000000000,"is_self":false}])");
  // The list of devices must not depend on the sync state: with md_status refused, both rows still
  // have to appear.
  core_.refuse("md_status", "locked");
  core_.refuse("remove_device", "device bb22 is not in the list");
  open_frame();
  section("devices");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=device-row]').length === 2"));
  // The first device has an empty label. In this form of the screen it is named by a general word;
  // the settings page shows its platform instead.
  EXPECT_EQ(column("[data-role=device-row] [data-role=device-label]"), JsonValue({"Устройство", "Телефон"}));
  click("[data-role=device-row][data-id=aa11]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=device-details][data-id=aa11]')"));
  // A missing element comes back as null, which the test compares with nullptr. The row is the one
  // marked is_self, and this device is not offered its own removal.
  EXPECT_EQ(page("return document.querySelector('[data-action=remove-device]');"), nullptr);
  // Without a multi-device status there are no sync facts.
  EXPECT_EQ(page("return document.querySelector('[data-role=sync-state]');"), nullptr);
  click("[data-role=device-row][data-id=bb22]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=device-details][data-id=bb22]')"));
  click("[data-action=remove-device]");
  // Removal takes two steps. The first button only opens the review, and the command is sent by
  // the confirmation, so a single click cannot remove a device.
  ASSERT_TRUE(wait("document.querySelector('[data-role=device-removal]')?.dataset.phase === 'review'"));
  click("[data-action=confirm-removal]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=device-removal]')?.dataset.phase === 'error'"));
  EXPECT_EQ(last_args("remove_device"), JsonValue({{"pubkey", "bb22"}}));
  EXPECT_NE(text("[data-role=removal-error]").find("device bb22 is not in the list"), std::string::npos);
  // The refused removal must leave the list as it was, with both rows.
  EXPECT_EQ(page("return document.querySelectorAll('[data-role=device-row]').length;"), 2);
  // A removal that succeeds reloads the list without the device.
  core_.answer("remove_device", "null");
  core_.answer("md_status", R"({"device_id":"dev-1","enabled":true})");
  core_.answer("list_devices", R"([{"pubkey":"aa11","platform":"linux","label":"Рабочий","added_at":1700000000,"is_self":true}])");
  // The dialog is still open after the refusal, so the confirmation can be pressed again without
  // passing the review a second time.
  click("[data-action=confirm-removal]");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=device-row]').length === 1 && !document.querySelector('[data-role=device-removal]')"));
  click("[data-role=device-row][data-id=aa11]");
  // The same device showed no sync facts while md_status was refused. Now that the status is
  // answered, its details have them.
  ASSERT_TRUE(wait("document.querySelector('[data-role=sync-state]')"));
  EXPECT_EQ(text("[data-role=sync-state]"), "Включена");
  EXPECT_EQ(text("[data-role=sync-id]"), "dev-1");
  screenshot("devices-section");
}

// The donor's side of a link and the sync controls: the new computer's offer pasted and answered
// with the six digits and the answer to carry, the core's refusal shown; each sync control sends
// its command and shows what it answered, and sync the status reports on is not offered again.
TEST_F(SettingsTest, DevicesAnswerANewComputersOfferAndRunTheSyncControls) {
  core_.answer("list_devices", R"([{"pubkey":"aa11","platform":"linux","label":"","added_at":1700000000,"is_self":true}])");
  core_.answer("md_status", R"({"device_id":"dev-1","enabled":false})");
  // The refusals are set before the frame opens but come into play only when their buttons are
  // pressed. The pairing refusal is replaced by an answer later in the test; the one for md_sync
  // stays to the end.
  core_.refuse("pairing_old_respond", "некорректный код связывания");
  core_.answer("md_register", "null");
  core_.refuse("md_sync", "синхронизация устройств отключена для этой личности");
  open_frame();
  section("devices");
  ASSERT_TRUE(wait("document.querySelector('[data-role=sync-status]')"));
  EXPECT_EQ(text("[data-role=sync-status]"), "Для синхронизации нужно реле: выберите его в настройках сети.");
  click("[data-action=add-device]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=pairing]')"));
  // Above the donor's panel, the words say where linking starts and what comes here from there.
  EXPECT_EQ(text("[data-role=link-explanation] h3"), "Начните на новом компьютере");
  EXPECT_NE(text("[data-role=link-explanation]").find("Вставьте предложение ниже"), std::string::npos)
      << text("[data-role=link-explanation]");
  // The field is still empty here, and with no code there is nothing to send.
  EXPECT_EQ(page("return document.querySelector('[data-action=pair-prepare]').disabled;"), true);
  // The code is typed with a line break at its end, as a pasted text may have. The arguments
  // checked below hold it without the break, so the page trims it.
  type("[data-role=pair-code]", "cc33:not-an-offer\n");
  click("[data-action=pair-prepare]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=pair-error]')"));
  EXPECT_EQ(text("[data-role=pair-error]"), "некорректный код связывания");
  EXPECT_EQ(last_args("pairing_old_respond"), JsonValue({{"code", "cc33:not-an-offer"}}));
  EXPECT_EQ(page("return document.querySelector('[data-role=donor-sas]');"), nullptr);
  core_.answer("pairing_old_respond", R"({"sas":"042117","response":"dd44:sealed"})");
  // The picture carries an onload handler so that its removal can be seen. The literal needs its
  // own delimiter, because the handler's text contains a closing bracket followed by a quote,
  // which would end a plain raw string.
  core_.answer("pairing_qr", js(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8" onload="x()"><rect width="8" height="8"/></svg>)svg"));
  type("[data-role=pair-code]", "aa11.offer");
  click("[data-action=pair-prepare]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=pairing]')?.dataset.state === 'answered'"));
  EXPECT_EQ(text("[data-role=donor-sas]"), "042117");
  EXPECT_EQ(page("return document.querySelector('[data-role=pair-response]').value;"), "dd44:sealed");
  // The answer's QR code, drawn by the core for that text, goes in without its handlers.
  EXPECT_EQ(last_args("pairing_qr"), JsonValue({{"text", "dd44:sealed"}}));
  // The fallback keeps two outcomes apart: null would mean that no picture was put in, while false
  // means that the picture is there and has no handler.
  EXPECT_EQ(page("return document.querySelector('[data-role=pair-response-qr] svg')?.hasAttribute('onload') ?? null;"), false);
  EXPECT_EQ(page("return document.querySelector('[data-role=pair-error]');"), nullptr);
  screenshot("devices-pairing");
  click("[data-action=pair-done]");
  ASSERT_TRUE(wait("!document.querySelector('[data-role=pairing]')"));

  // The device list goes out by itself: no control asks for it again.
  const std::string controls =
      "return [...document.querySelectorAll('[data-role=sync-controls] button')].map((b) => b.dataset.action);";
  // The refusal of md_sync is not known to the page yet, so both controls are offered while the
  // status says that sync is off.
  EXPECT_EQ(page(controls), JsonValue({"sync-register", "sync-now"}));
  // Once sync is on, the status read after the command says so and the control to turn it on goes.
  core_.answer("md_status", R"({"device_id":"dev-1","enabled":true})");
  click("[data-action=sync-register]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=sync-notice]')"));
  EXPECT_EQ(text("[data-role=sync-notice]"), "Синхронизация включена для этого устройства.");
  EXPECT_EQ(text("[data-role=sync-status]"), "Реле выбрано: это устройство может синхронизироваться.");
  // The control list is read again with the same script, so the only thing that changed is the
  // status: sync is now on and the control to turn it on is gone.
  EXPECT_EQ(page(controls), JsonValue({"sync-now"}));
  click("[data-action=sync-now]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=sync-error]')"));
  EXPECT_EQ(text("[data-role=sync-error]"), "синхронизация устройств отключена для этой личности");
  // The notice told of the earlier success. It has to go when the next command fails, or the
  // screen would show a success and an error side by side.
  EXPECT_EQ(page("return document.querySelector('[data-role=sync-notice]');"), nullptr);
  // A refused sync is no reason to take the button away, so the person can try again.
  EXPECT_EQ(page(controls), JsonValue({"sync-now"}));
  EXPECT_EQ(calls_of("md_register"), 1u);
  EXPECT_EQ(calls_of("md_sync"), 1u);
}

// A computer that the account's other device removed: once the status says so, both forms of the
// devices screen tell it in words and offer no sync, no linking and no removal.
TEST_F(SettingsTest, DevicesOfAComputerRemovedFromTheAccountSayItAndOfferNoSync) {
  core_.answer("list_devices", R"([{"pubkey":"aa11","platform":"linux","label":"","added_at":1700000000,"is_self":true},
    {"pubkey":"bb22","platform":"linux","label":"Анна","added_at":1700000000,"is_self":false}])");
  // The test starts from a linked computer with sync on, so that the later absence of the controls
  // is a change and not their normal state.
  core_.answer("md_status", R"({"device_id":"dev-1","enabled":true,"unlinked":false})");
  open_frame();
  section("devices");
  ASSERT_TRUE(wait("document.querySelector('[data-action=sync-now]')"));
  EXPECT_EQ(page("return document.querySelector('[data-role=device-unlinked]');"), nullptr);

  // The next sync found the account's newer list without this computer.
  core_.answer("list_devices", R"([{"pubkey":"bb22","platform":"linux","label":"Анна","added_at":1700000000,"is_self":false}])");
  core_.answer("md_status", R"({"device_id":"dev-1","enabled":false,"unlinked":true})");
  const std::string offers =
      "return ['sync-controls'].map((r) => !!document.querySelector(`[data-role=${r}]`))"
      ".concat(['add-device', 'remove-device', 'sync-now', 'sync-register', 'sync-republish']"
      ".map((a) => !!document.querySelector(`[data-action=${a}]`)));";
  // The six values belong to the group of sync controls and the five buttons, in the order of the
  // script above. A new control that must also vanish needs an entry in both places.
  const JsonValue none = JsonValue({false, false, false, false, false, false});
  // Replacing the scripted answers changes nothing on the screen by itself. The refresh makes the
  // page read the list and the status again.
  click("[data-action=devices-refresh]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=device-unlinked]')"));
  EXPECT_EQ(text("[data-role=device-unlinked] h3"), "Это устройство отвязано от аккаунта");
  EXPECT_NE(text("[data-role=device-unlinked] .lead").find("привяжите этот компьютер заново"), std::string::npos);
  // The remaining row is another device, and for such a device the details normally offer the
  // removal. They are opened so that the absence of that button is checked where it would
  // otherwise stand.
  click("[data-role=device-row][data-id=bb22]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=device-details][data-id=bb22]')"));
  EXPECT_EQ(page(offers), none);
  screenshot("devices-unlinked");

  settings_page("devices");
  // The section and the settings page draw the same elements. The data-form mark makes sure that
  // the wait is met by the page's form.
  ASSERT_TRUE(wait("document.querySelector('[data-form=page] [data-role=device-unlinked]')"));
  // The offers are checked twice on the settings page, before and after the details open, because
  // the list and the details are separate views there and hold different buttons.
  EXPECT_EQ(page(offers), none);
  click("[data-role=device-row][data-id=bb22]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=device-details][data-id=bb22]')"));
  EXPECT_EQ(page(offers), none);
  // Neither showing the state nor refreshing it may start a sync by itself.
  EXPECT_EQ(calls_of("md_sync"), 0u);
}

// The devices screen reads the list and the sync state again when the worker ends a mirror sync,
// in both forms, without the person asking: a computer the account linked elsewhere shows up,
// and this one, once dropped, says so. The ends of other syncs read nothing.
TEST_F(SettingsTest, DevicesReadTheListAgainWhenAMirrorSyncEnds) {
  core_.answer("list_devices", R"([{"pubkey":"aa11","platform":"linux","label":"","added_at":1700000000,"is_self":true}])");
  core_.answer("md_status", R"({"device_id":"dev-1","enabled":true,"unlinked":false})");
  open_frame();
  section("devices");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=device-row]').length === 1"));
  // The reads made while opening the screen are not the subject, so the test counts from here and
  // expects exactly one more.
  const size_t lists = calls_of("list_devices");
  core_.answer("list_devices", R"([{"pubkey":"aa11","platform":"linux","label":"","added_at":1700000000,"is_self":true},
    {"pubkey":"bb22","platform":"linux","label":"Ноутбук","added_at":1700000000,"is_self":false}])");
  // Three events are applied in a row and only the last is both a sync and about "multidevice".
  // The first has the right kind with another chat_id, the second the right chat_id with another
  // kind. The new list is already scripted, so a read caused by either of them would show as an
  // extra call in the count below.
  apply_event(R"({"kind":"sync","chat_id":"all","ok":true,"count":2})");
  apply_event(R"({"kind":"send","chat_id":"multidevice","ok":false})");
  apply_event(R"({"kind":"sync","chat_id":"multidevice","ok":true,"count":4})");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=device-row]').length === 2"));
  EXPECT_EQ(text("[data-role=device-row][data-id=bb22] [data-role=device-label]"), "Ноутбук");
  EXPECT_EQ(calls_of("list_devices"), lists + 1);

  settings_page("devices");
  ASSERT_TRUE(wait("document.querySelector('[data-form=page] [data-action=sync-now]')"));
  core_.answer("list_devices", R"([{"pubkey":"bb22","platform":"linux","label":"Ноутбук","added_at":1700000000,"is_self":false}])");
  core_.answer("md_status", R"({"device_id":"dev-1","enabled":false,"unlinked":true})");
  // This end carries a reason and no "ok". The page has to read again after it as well, because it
  // is just such an end that tells the computer it was dropped.
  apply_event(R"({"kind":"sync","chat_id":"multidevice","detail":"это устройство отвязано от аккаунта"})");
  ASSERT_TRUE(wait("document.querySelector('[data-form=page] [data-role=device-unlinked]')"));
  EXPECT_EQ(page("return document.querySelector('[data-action=sync-now]');"), nullptr);
  EXPECT_EQ(page("return document.querySelectorAll('[data-role=device-row]').length;"), 1);
}

TEST_F(SettingsTest, EachScreenModuleAndItsStyleSheetAreLoadedOnce) {
  core_.answer("list_devices", "[]");
  core_.answer("md_status", R"({"device_id":"d","enabled":false})");
  open_frame();
  // A served file is named by its module, a dash and the rest, so the prefix matches the script
  // and the style sheet of one module alike and a complete load counts as 2.
  auto loads = [&](const std::string& stem) {
    const auto& served = driver_->served_paths();
    return std::count_if(served.begin(), served.end(), [&](const std::string& p) {
      return p.rfind("/assets/" + stem + "-", 0) == 0;
    });
  };
  // Opening the frame loads neither screen. Without this check the later count of 2 would not show
  // that the files were fetched when the screens were first opened.
  EXPECT_EQ(loads("DevicesAdapter"), 0);
  EXPECT_EQ(loads("BackupAdapter"), 0);
  section("devices");
  ASSERT_TRUE(wait("document.querySelector('[data-role=devices-empty]')"));
  section("backup");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup]')"));
  // The module's style sheet is in place: its rule applies to the screen's host.
  EXPECT_EQ(page("return getComputedStyle(document.querySelector('.backup-screen')).display;"), "flex");
  // The devices screen is opened a second time as a section, and both screens then once more as
  // settings pages. None of these visits may fetch a file again.
  section("devices");
  ASSERT_TRUE(wait("document.querySelector('[data-role=devices-empty]')"));
  settings_page("backup");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup][data-form=page]')"));
  settings_page("devices");
  ASSERT_TRUE(wait("document.querySelector('[data-role=devices][data-form=page]')"));
  EXPECT_EQ(loads("DevicesAdapter"), 2);  // its script and its style sheet
  EXPECT_EQ(loads("BackupAdapter"), 2);
  const auto& served = driver_->served_paths();
  auto css = std::find_if(served.begin(), served.end(), [](const std::string& p) { return p.find("DevicesAdapter-") != std::string::npos; });
  // The iterator is read in the next check, so a search that found nothing must stop the test
  // here.
  ASSERT_NE(css, served.end());
  EXPECT_TRUE(css->ends_with(".css")) << *css << ": the style sheet is asked for before the module";
}

TEST_F(SettingsTest, TheBackupPageRefusesAShortPasswordAndACancelledDialogCreatesNothing) {
  open_frame();
  settings_page("backup");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup] [data-action=backup-create]')"));
  click("[data-role=backup] [data-action=backup-create]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-password]')"));
  EXPECT_EQ(text("[data-role=pane-title]"), "Новая копия");
  // The field holds far more than 8 characters, but only 7 of them are not blanks around the
  // password. The refusal shows that the length is measured after trimming.
  type("[data-role=backup-password]", "       1234567       ");
  click("[data-action=backup-save]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-password-error]').textContent !== ''"));
  EXPECT_EQ(text("[data-role=backup-password-error]"), "Пароль должен быть не короче 8 символов.");
  // The password is checked before the save dialog is opened, so a refusal leaves no request
  // behind.
  EXPECT_TRUE(driver_->dialogs().requests().empty());
  // The password is asked twice: a second one that differs is refused before any dialog.
  type("[data-role=backup-password]", "  12345678  ");
  type("[data-role=backup-password-again]", "  12345679  ");
  press_enter("[data-role=backup-password-again]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-password-error]').textContent === 'Пароли не совпадают.'"))
      << text("[data-role=backup-password-error]");
  EXPECT_TRUE(driver_->dialogs().requests().empty());
  // Eight characters with blanks around them pass, and Enter saves as the button does; the
  // dialog is cancelled (nothing queued).
  type("[data-role=backup-password-again]", "  12345678  ");
  press_enter("[data-role=backup-password-again]");
  // Exactly one dialog was asked for in the whole test so far. The two refused attempts above
  // would show here as extra requests.
  ASSERT_TRUE(driver_->pump_until([&] { return driver_->dialogs().requests().size() == 1; }, wait_limit_));
  auto options = JsonValue::parse(driver_->dialogs().requests()[0].options_json);
  EXPECT_EQ(options["defaultPath"], "tavrin-backup.tavbak");
  EXPECT_EQ(options["filters"], JsonValue::parse(R"([{"name":"Копия Tavrin","extensions":["tavbak"]}])"));
  // A cancelled dialog changes nothing on the page, so there is nothing to wait for. The pause
  // gives a wrongly sent command time to arrive before the count is read as zero.
  driver_->pump_until([] { return false; }, 200ms);
  EXPECT_EQ(calls_of("create_backup"), 0u);
  EXPECT_EQ(page("return document.querySelector('[data-role=backup-flash]');"), nullptr);
  // A wrong import password is refused by the review, in the person's words, before anything
  // is imported, and the file stays for another try.
  core_.refuse("inspect_backup", "backup error: wrong password or damaged file");
  click("[data-action=pane-back]");
  click("[data-role=backup] [data-action=backup-restore]");
  // The answer is queued before the click that opens the dialog. An empty queue counts as a
  // cancelled dialog, as in the step above.
  driver_->dialogs().queue(R"("/home/u/old.tavbak")");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-file]')"));
  click("[data-role=backup-file]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-file]').textContent.includes('old.tavbak')"));
  type("[data-role=backup-restore-password]", " secret ");
  click("[data-role=backup] [data-action=backup-review]");
  ASSERT_TRUE(
      wait("document.querySelector('[data-role=backup-restore-error]')?.textContent === 'Неверный "
           "пароль копии или файл повреждён.'"))
      << text("[data-role=backup-restore-error]");
  EXPECT_EQ(page("return document.querySelector('[data-role=backup]').dataset.view;"), "pick");
  // The blanks around the password are sent on as typed. Trimming it here could turn a right
  // password into a wrong one; the network comes from the open profile and is not typed at all.
  EXPECT_EQ(last_args("inspect_backup"), JsonValue({{"backupPath", "/home/u/old.tavbak"},
                                                    {"password", " secret "},
                                                    {"network", "testnet"}}));
  // Reading a file and importing it are separate commands, and a failed reading must not lead to
  // the import.
  EXPECT_EQ(calls_of("restore_profile"), 0u);
  // The right one: the review shows what the core read in the file.
  core_.answer(
      "inspect_backup",
      R"({"accountKind":"max","address":"mb-77aa","network":"testnet","createdAtMs":1798621200000,
    "threads":1,"messages":4,"contacts":2,"groups":0,"attachments":0})");
  type("[data-role=backup-restore-password]", " right ");
  click("[data-role=backup] [data-action=backup-review]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup]')?.dataset.view === 'review'"))
      << text("[data-role=backup-restore-error]");
  // The account kind "max" from the file is put into the product's own words, followed by the
  // address and a remark on how this identity relates to the open one.
  EXPECT_EQ(text("[data-role=backup-identity]"), "Vazovo · mb-77aa — это открытая личность");
  EXPECT_EQ(text("[data-role=backup-file-network]"), "testnet");
  EXPECT_EQ(
      page("return /^2026-12-3[01] "
           "\\d\\d:\\d\\d$/.test(document.querySelector('[data-role=backup-made]').textContent);"),
      true)
      << text("[data-role=backup-made]");
  EXPECT_EQ(text("[data-role=backup-holds]"),
            "чатов: 1 · сообщений: 4 · контактов: 2 · групп: 0 · вложений: 0");
  // An import the core still refuses names its reason in the person's words too.
  core_.refuse("restore_profile", "backup error: corrupt or truncated container");
  click("[data-role=backup] [data-action=backup-confirm]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup]')?.dataset.view === 'error'"));
  EXPECT_EQ(text("[data-role=backup-error]"), "Файл копии повреждён или обрезан.");
  // The import uses the same path and password as the review before it. The person is not asked
  // for them again, so what was reviewed is what gets imported.
  EXPECT_EQ(last_args("restore_profile"), JsonValue({{"backupPath", "/home/u/old.tavbak"},
                                                     {"password", " right "},
                                                     {"network", "testnet"}}));
  // Going back from the error keeps the file that was picked, so another attempt does not need the
  // dialog again.
  click("[data-action=backup-choose-another]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-file]')?.textContent.includes('old.tavbak')"));
}

TEST_F(SettingsTest, TheBackupSectionCreatesThroughItsPasswordDialogAndReloadsAfterAnImport) {
  core_.answer("create_backup", "null");
  // The name shown to the person comes from this answer and not from the path. The two differ here
  // on purpose, so a page that cut the name out of the path would be caught.
  core_.answer("picked_file_name", R"("Моя копия.tavbak")");
  core_.answer("restore_profile", "null");
  open_frame();
  section("backup");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-network]')?.textContent === 'testnet'"));
  click("[data-tab=create]");
  click("[data-action=backup-create]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-password-dialog]')"));
  // This form collects the password in a dialog of the page, unlike the settings page with its two
  // fields. The rules are the same: five letters inside blanks are too short, and no save dialog
  // may open.
  type("[data-role=backup-password]", " short ");
  click("[data-action=backup-dialog-continue]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-password-dialog] .error-line').textContent !== ''"));
  EXPECT_TRUE(driver_->dialogs().requests().empty());
  type("[data-role=backup-password]", " long enough ");
  type("[data-role=backup-password-again]", " long enuogh ");
  click("[data-action=backup-dialog-continue]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-password-dialog] .error-line').textContent === 'Пароли не совпадают.'"));
  EXPECT_TRUE(driver_->dialogs().requests().empty());
  type("[data-role=backup-password-again]", " long enough ");
  // The path is queued only now that both passwords agree, since this is the first attempt that
  // may reach the save dialog.
  driver_->dialogs().queue(R"("/home/u/copy.tavbak")");
  click("[data-action=backup-dialog-continue]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-state]')?.textContent === 'Копия создана · Сохранено: Моя копия.tavbak'"));
  EXPECT_EQ(page("return document.querySelector('[data-role=backup-password-dialog]');"), nullptr);
  // The password goes to the core with its blanks; the page trims it only to measure its length.
  // Nothing was unticked in this test, so all five kinds of content are asked for.
  EXPECT_EQ(last_args("create_backup"), JsonValue::parse(R"({"path":"/home/u/copy.tavbak","password":" long enough ","wallet":true,
    "messages":true,"contacts":true,"groups":true,"media":true})"));
  click("[data-tab=pick]");
  // The line about the finished copy belongs to the tab for creating one and must not remain when
  // the tab for restoring is opened.
  EXPECT_EQ(page("return document.querySelector('[data-role=backup-state]');"), nullptr);
  driver_->dialogs().queue(R"("/home/u/copy.tavbak")");
  click("[data-action=backup-choose]");
  ASSERT_TRUE(wait("document.querySelector('[data-action=backup-review]')"));
  EXPECT_EQ(text("[data-role=backup-candidate]"), "Моя копия.tavbak");
  click("[data-action=backup-review]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-password-dialog]')"));
  // Another identity's file is refused in the dialog, which stays open for another file.
  core_.refuse("inspect_backup",
               "this .tavbak belongs to mb-0a, but the open profile is mb-0b — a backup is "
               "imported onto its OWN identity, never merged into another");
  type("[data-role=backup-password]", "long enough");
  click("[data-action=backup-dialog-continue]");
  ASSERT_TRUE(
      wait("document.querySelector('[data-role=backup-password-dialog] "
           ".error-line')?.textContent.startsWith('Эта копия принадлежит другой личности (mb-0a), "
           "а открыта mb-0b.')"))
      << text("[data-role=backup-password-dialog] .error-line");
  // The import can be confirmed only after a file was read successfully, so the button does not
  // exist yet.
  EXPECT_EQ(page("return document.querySelector('[data-action=backup-confirm]');"), nullptr);
  core_.answer(
      "inspect_backup",
      R"({"accountKind":"private","address":"mb-0b","network":"testnet","createdAtMs":1798621200000,
    "threads":0,"messages":0,"contacts":0,"groups":0,"attachments":0})");
  // The same dialog is sent again with the password still in it. Only the core's answer has
  // changed, which is how the test stands in for a file that does belong to this identity.
  click("[data-action=backup-dialog-continue]");
  ASSERT_TRUE(wait("document.querySelector('[data-action=backup-confirm]')"));
  EXPECT_EQ(text("[data-role=backup-identity]"), "Tavrin · mb-0b — это открытая личность");
  // With every count at zero the page does not list five zeros but says in words that the file
  // holds nothing except the identity itself.
  EXPECT_EQ(text("[data-role=backup-holds]"), "только привязку к личности, без переписки");
  // A property set on window is lost when the document is loaded anew. Finding it undefined later
  // proves a real reload, which the ready screen alone would not, since it was shown before as
  // well.
  page("window.beforeReload = true; return null;");
  click("[data-action=backup-confirm]");
  ASSERT_TRUE(wait("window.beforeReload === undefined && document.querySelector('[data-screen=ready]')"));
  EXPECT_EQ(last_args("restore_profile"), JsonValue({{"backupPath", "/home/u/copy.tavbak"}, {"password", "long enough"}, {"network", "testnet"}}));
}

TEST_F(SettingsTest, TheDevicesPageOpensDetailsAndTheRemovalAsSubPages) {
  core_.answer("list_devices", R"([{"pubkey":"aa11","platform":"linux","label":"","added_at":1700000000,"is_self":true},
    {"pubkey":"bb22","platform":"android","label":"Телефон","added_at":1700049600,"is_self":false}])");
  core_.answer("md_status", R"({"device_id":"dev-1","enabled":false})");
  open_frame();
  settings_page("devices");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=device-row]').length === 2"));
  // The same empty label appears here as the platform, "linux", whereas the devices section uses a
  // general word for it.
  EXPECT_EQ(column("[data-role=device-row] [data-role=device-label]"), JsonValue({"linux", "Телефон"}));
  // The list is the top level of this page and has nowhere to go back to. The button appears with
  // the sub-pages.
  EXPECT_EQ(page("return document.querySelector('[data-action=pane-back]');"), nullptr);
  click("[data-role=device-row][data-id=aa11]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=pane-title]')?.textContent === 'Это устройство'"));
  EXPECT_EQ(page("return document.querySelector('[data-action=remove-device]');"), nullptr);
  EXPECT_EQ(text("[data-role=sync-state]"), "Выключена");
  click("[data-action=pane-back]");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=device-row]').length === 2"));
  click("[data-role=device-row][data-id=bb22]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=pane-title]')?.textContent === 'Телефон'"));
  // The scripted time is noon in UTC, well away from midnight, so the day shown does not change
  // with the time zone of most machines.
  EXPECT_EQ(text("[data-role=linked-at]"), "15.11.2023");
  click("[data-action=remove-device]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=pane-title]')?.textContent === 'Отвязать устройство'"));
  EXPECT_EQ(text("[data-role=device-removal] .lead"), "Телефон больше не сможет синхронизироваться с этой личностью.");
  // Back goes up one level only: from the removal to the details of the same device, and not
  // directly to the list.
  click("[data-action=pane-back]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=pane-title]')?.textContent === 'Телефон'"));
  // Opening the removal and leaving it again must send nothing.
  EXPECT_EQ(calls_of("remove_device"), 0u);
  // Adding a device is a sub-page of its own, with the pairing form.
  click("[data-action=pane-back]");
  click("[data-action=add-device]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=pane-title]')?.textContent === 'Привязать новый компьютер'"));
  EXPECT_TRUE(page("return !!document.querySelector('[data-role=pairing] [data-role=pair-code]');") == true);
  click("[data-action=pane-back]");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=device-row]').length === 2"));
}

TEST_F(SettingsTest, NotificationsAndUpdatesInAVazovoRoom) {
  open_frame("max");
  section("notifications");
  ASSERT_TRUE(wait("document.querySelector('[data-switch=notif_content]')"));
  // Notification content follows the same rule as the privacy switches: with "forced" set in the
  // preferences, the switch is shown but cannot be used.
  EXPECT_EQ(page("return document.querySelector('[data-switch=notif_content]').disabled;"), true);
  EXPECT_EQ(text("[data-role=notifications-view] [data-role=hint]"),
            "В Vazovo отключено ради максимальной приватности. Закрытая тестовая сеть, без внешнего аудита.");
  EXPECT_EQ(page("return document.querySelector('[data-role=provider-push]');"), nullptr);
  // For this identity no way of delivery while the program is closed is offered at all; the list
  // holds nothing but "off".
  EXPECT_EQ(page("return [...document.querySelectorAll('[data-option]')].map((o) => o.dataset.option);"), JsonValue({"off"}));
  click("[data-tab=updates]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=version]')?.textContent.startsWith('1.2.03')"));
  // The version scripted in open_frame is shown as it stands, and the page adds that it cannot be
  // compared with a plain X.Y.Z number.
  EXPECT_EQ(text("[data-role=version]"), "1.2.03 · предрелизная версия, сравнение с X.Y.Z недоступно");
  EXPECT_EQ(text("[data-role=build]"), "b-42");
  // The answer's time as the page's language writes it, not in the web view's own locale.
  EXPECT_EQ(page("return /^[0-9]{2}:[0-9]{2}:[0-9]{2}$/.test(document.querySelector('[data-role=answered-at]').textContent);"),
            true)
      << text("[data-role=answered-at]");
  EXPECT_EQ(text("[data-role=update-summary]"), "Эта сборка не может проверить подпись обновления");
  EXPECT_EQ(text("[data-role=signatures]"), "0 / 2");
}

TEST_F(SettingsTest, TheNotificationContentSwitchAndTheDeliveryOptions) {
  core_.answer("set_privacy_prefs", R"({"user":{"read_receipts":true,"typing_indicators":true,"link_previews":false,"notif_content":true},
    "effective":{"notif_content":true},"forced":false})");
  open_frame();
  settings_page("notifications");
  ASSERT_TRUE(wait("document.querySelector('[data-switch=notif_content]')?.disabled === false"));
  // This row is absent for a "max" identity, as the test before shows, so its presence here ties
  // the difference to the kind of account.
  EXPECT_TRUE(wait("document.querySelector('[data-role=provider-push]')"));
  click("[data-switch=notif_content]");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("set_privacy_prefs") == 1; }, wait_limit_));
  // The switch stands on another page than the privacy ones but writes through the same command,
  // so it has to send the other three stored values along with its own.
  EXPECT_EQ(last_args("set_privacy_prefs"),
            JsonValue::parse(R"({"prefs":{"read_receipts":true,"typing_indicators":true,"link_previews":false,"notif_content":true}})"));
  ASSERT_TRUE(wait("document.querySelector('[data-switch=notif_content]').checked"));
  // The options that are not available cannot be chosen: "off" stays.
  page("const o = document.querySelector('[data-option=wake_server]'); o.disabled = false; o.click(); return null;");
  // The script above removed the disabled mark before clicking, so it is the page's own handling
  // that has to bring "off" back, not the browser's refusal to choose a disabled option.
  ASSERT_TRUE(wait("document.querySelector('[data-option=off]').checked"));
  EXPECT_EQ(text("[data-role=delivery-summary]"), "Уведомления при закрытом приложении · Выключены");
  settings_page("updates");
  ASSERT_TRUE(wait("document.querySelector('[data-role=version]')?.textContent.includes('b-42')"));
  // The note names the button under it by the words the button shows.
  EXPECT_NE(text("[data-role=update-notice]").find("«" + text("[data-action=check-version]") + "»"), std::string::npos)
      << text("[data-role=update-notice]") << " / " << text("[data-action=check-version]");
}

TEST_F(SettingsTest, TheLanguagePageMarksTheCurrentChoiceAndTheIdentityControlShowsTheOwnName) {
  core_.answer("get_profile", R"({"name":"","avatar_img":""})");
  core_.answer("set_profile", "null");
  open_frame();
  // With an empty name the control has no first letter to show and falls back to "T".
  ASSERT_TRUE(wait("document.querySelector('[data-role=identity-control]')?.textContent === 'T'"));
  settings_page("language");
  // The current language is drawn apart from the other, and the mark follows a change.
  const std::string borders = "const b = (c) => getComputedStyle(document.querySelector(`[data-lang=${c}]`)).borderColor; return [b('ru'), b('en')];";
  auto russian = page(borders);
  // Without this difference the exchange checked below would hold even if no choice were marked.
  EXPECT_NE(russian[0], russian[1]);
  click("[data-lang=en]");
  ASSERT_TRUE(wait("document.querySelector('[data-lang=en]')?.getAttribute('aria-checked') === 'true'"));
  auto english = page(borders);
  // The two colours are compared crosswise. After the change English has the colour that the
  // unmarked choice did not have, and Russian the other one, so the mark has moved and was not
  // merely added to a second choice.
  EXPECT_EQ(english[0], russian[1]);
  EXPECT_EQ(english[1], russian[0]);
  screenshot("settings-language-en");
  // A name saved on the own profile page gives the identity control its first letter.
  settings_page("ownprofile");
  ASSERT_TRUE(wait("document.querySelector('[data-role=profile-name]')"));
  type("[data-role=profile-name]", "вера");
  // The new answer has to be in place before saving, because the identity control takes its letter
  // from a fresh read of the profile and not from the field.
  core_.answer("get_profile", R"({"name":"вера","avatar_img":""})");
  click("[data-action=save-profile]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=identity-control]')?.textContent === 'В'"))
      << text("[data-role=identity-control]") << " " << text("[data-role=profile-error]");
  EXPECT_EQ(last_args("set_profile")["name"], "вера");
}

TEST_F(SettingsTest, TheRouteOfAVazovoRoomWithTheEngineStoppedOffersToStartIt) {
  // A core that reports the onion requirement with the route.
  core_.answer("onion_route", R"({"active":false,"onion_mandatory":true,"hops":[]})");
  core_.answer("onion_engine_status", "false");
  core_.answer("transport_options", R"({"ladder":[{"kind":"bridge"},{"kind":"obfs4"}]})");
  core_.answer("active_transport", R"({"active":false,"kind":"","reason":"нет подключения"})");
  core_.answer("start_onion_engine", R"("socks5h://127.0.0.1:9150")");
  open_frame("max");
  section("path");
  ASSERT_TRUE(wait("document.querySelector('[data-role=route-page]')?.dataset.form === 'route' && document.querySelector('[data-action=start-engine]')"));
  // The engine is stopped and no route is active. For an account that may only use the onion
  // network this is no connection at all, so the state is "unavailable" and the text offers no
  // direct way.
  EXPECT_EQ(page("return document.querySelector('[data-role=route-state]').dataset.state;"), "unavailable");
  EXPECT_EQ(text("[data-role=route-detail]"),
            "Vazovo использует только onion. Запустите onion-движок для подключения к сети. Прямого запасного маршрута нет.");
  EXPECT_EQ(text("[data-role=hops-empty]"), "Живого маршрута пока нет.");
  screenshot("route-vazovo");
  // The three answers are changed before the click, because starting the engine makes the page
  // read the route again and it must find the finished state.
  core_.answer("onion_engine_status", "true");
  core_.answer("onion_route", R"({"active":true,"hops":[{"label":"guard","host":"10.0.0.1"},{"host":"relay.local"}]})");
  core_.answer("active_transport", R"({"active":true,"kind":"vpn","reason":""})");
  size_t routes = calls_of("onion_route");
  click("[data-action=start-engine]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=route-state]')?.dataset.state === 'protected'"));
  EXPECT_EQ(calls_of("start_onion_engine"), 1u);
  // One start leads to exactly one new read of the route.
  EXPECT_EQ(calls_of("onion_route"), routes + 1);
  // The texts of the row's elements are joined with nothing between them, hence the missing space
  // after the first part. The kinds "bridge" and "obfs4" from the ladder appear in the page's
  // words and in the order the core gave.
  EXPECT_EQ(text("[data-row=transport]"), "VPN (WireGuard)Резервные подключения: Мост (PT) → obfs4-мост");
  // The first hop has a label and a host, which are joined here without a space. The second has no
  // label and shows its host alone.
  EXPECT_EQ(column("[data-role=hops] li"), JsonValue({"guard10.0.0.1", "relay.local"}));
  EXPECT_EQ(page("return document.querySelector('[data-action=start-engine]');"), nullptr);
  // The settings' connection chip opens the connection form with the frame's status.
  section("settings");
  click("[data-role=settings-chip]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=route-page]')?.dataset.form === 'connection'"));
  // This form puts the hops into one line and uses the label where there is one, otherwise the
  // host.
  ASSERT_TRUE(wait("document.querySelector('[data-row=hops]')?.textContent === 'guard → relay.local'"));
  EXPECT_EQ(text("[data-role=send-text]"), "Наличие маршрута не подтверждает доставку сообщения.");
  click("[data-action=route-back]");
  ASSERT_TRUE(wait("document.querySelector('.settings-pane')?.dataset.page === 'hub'"));
}

TEST_F(SettingsTest, TheFrameShowsPublicationAndRegistrationNoticesAndRotationBanners) {
  core_.refuse("registration_confirm_again", "gateway unreachable");
  open_frame();
  apply_event(R"({kind: 'publish', ok: false, detail: 'Server(503)', code: '', chat_id: ''})");
  ASSERT_TRUE(wait("document.querySelector('[data-role=publish-notice]')"));
  // The reason in the event is a technical one, "Server(503)". The notice translates it into a
  // sentence about the relay and puts the consequence for the person first.
  EXPECT_EQ(text("[data-role=publish-notice] [data-role=notice-text]"),
            "Без набора ключей собеседник не сможет начать с вами переписку. Реле недоступно.");
  // A success of another source leaves it; one of its own source clears it.
  apply_event(R"({kind: 'publish', ok: true, chat_id: 'request-channel'})");
  EXPECT_TRUE(wait("document.querySelector('[data-role=publish-notice]')"));
  apply_event(R"({kind: 'publish', ok: true, chat_id: ''})");
  ASSERT_TRUE(wait("!document.querySelector('[data-role=publish-notice]')"));
  // The id is 64 characters long, the full length. The command sent by the retry must carry all of
  // it, which the arguments checked below prove.
  const std::string txid(64, 'c');
  apply_event(R"({kind: 'reg', chat_id: 'confirm', ok: false, code: 'confirm-gave-up', detail: 'dropped',
                  wait: {txid: ')" + txid + R"(', attempt: 4, max_attempts: 4, retry_in_secs: 0}})");
  ASSERT_TRUE(wait("document.querySelector('[data-role=registration-notice] [data-action=confirm-again]')"));
  // Giving up is a warning and not a failure, since the registration can still be confirmed. It is
  // this state that offers the button to try again.
  EXPECT_EQ(page("return document.querySelector('[data-role=registration-notice]').dataset.tone;"), "warning");
  click("[data-action=confirm-again]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=confirm-again-error]')"));
  EXPECT_EQ(last_args("registration_confirm_again"), JsonValue({{"txid", txid}}));
  // The command itself was refused here, so its error is shown inside the notice and the notice
  // stays.
  EXPECT_EQ(text("[data-role=confirm-again-error]"), "Повторить не удалось: gateway unreachable");
  // The verdict comes as another event of the same kind and chat_id and takes the place of the
  // earlier notice. A finished registration needs no action, so the notice can be dismissed.
  apply_event(R"({kind: 'reg', chat_id: 'confirm', ok: true, code: '', detail: 'name at 120'})");
  ASSERT_TRUE(wait("document.querySelector('[data-action=dismiss-registration]')"));
  click("[data-action=dismiss-registration]");
  ASSERT_TRUE(wait("!document.querySelector('[data-role=registration-notice]')"));
  // The rotation banners follow the status flags; an action re-reads them.
  core_.answer("app_status", R"({"profile_exists":true,"unlocked":true,"platform":"linux","identity_rotation_pending":true,
    "identity_keys_revoked":true})");
  core_.refuse("recover_identity_rotation", "no network");
  click("[data-role=chip]");
  click("[data-role=network-panel] button");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-banner]').length === 2"));
  // The status no longer has the pending flag when the action is pressed. The action itself is
  // refused, yet the banner must go: what is shown follows the flags read afterwards and not the
  // outcome of the command.
  core_.answer("app_status", R"({"profile_exists":true,"unlocked":true,"platform":"linux","identity_keys_revoked":true})");
  click("[data-action=banner-rotationPending]");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-banner]').length === 1"));
  EXPECT_EQ(calls_of("recover_identity_rotation"), 1u);
  // The other banner stays, because its flag is still set.
  EXPECT_EQ(page("return document.querySelector('[data-banner]').dataset.banner;"), "keysRevoked");
  screenshot("frame-notices");
}

// On the program's own core: a registration that gave up is confirmed again with its full
// transaction id; the messaging worker's verdict comes back through polling into the same
// notice; the rotation banners follow the core's own flags.
TEST_F(SettingsTest, ConfirmingARegistrationAgainReachesTheRealWorkerAndItsVerdictComesBack) {
  open_real_profile("confirm test pass");
  // The two halves differ, so a shortened id would not equal the full one. The notice shows the
  // first 12 characters.
  const std::string txid = std::string(32, 'c') + std::string(32, '7');
  apply_event(R"({kind: 'reg', chat_id: 'confirm', ok: false, code: 'confirm-gave-up', detail: ' dropped from the pool ',
                  wait: {txid: ')" + txid + R"(', attempt: 6, max_attempts: 6, retry_in_secs: 0}})");
  ASSERT_TRUE(wait("document.querySelector('[data-role=registration-notice] [data-action=confirm-again]')"));
  // The detail was sent with blanks around it and is shown without them at the end of the
  // sentence. The count of 6 attempts comes from the event's "wait" part.
  EXPECT_EQ(text("[data-role=registration-notice] [data-role=notice-text]"),
            "Транзакция cccccccccccc… не вошла в блок за 6 попыток. Регистрация не продвинута; можно подтвердить ещё раз. dropped from the pool");
  click("[data-action=confirm-again]");
  // The profile never prepared this registration, so the worker refuses it and says why.
  ASSERT_TRUE(wait("document.querySelector('[data-role=registration-notice]')?.dataset.tone === 'danger'"))
      << text("[data-role=registration-notice]");
  // The command was accepted, and the refusal came later as an event. An error of the command
  // itself would stand in this element, so its absence tells the two ways apart.
  EXPECT_EQ(page("return document.querySelector('[data-role=confirm-again-error]');"), nullptr);
  EXPECT_EQ(text("[data-role=registration-notice] [data-role=notice-title]"), "Регистрация не подтверждена");
  EXPECT_TRUE(text("[data-role=registration-notice] [data-role=notice-text]").starts_with("Причина: "))
      << text("[data-role=registration-notice]");
  click("[data-action=dismiss-registration]");
  ASSERT_TRUE(wait("!document.querySelector('[data-role=registration-notice]')"));

  // No fixed list is expected, because the core decides the flags in a new profile. The check only
  // demands that the page and the core agree.
  EXPECT_EQ(banners(), banners_of_core_flags());
}

// On the program's own core: the rotation-recovery marks of the open profile show their banners;
// Got it acknowledges the revoked keys in the core and Retry runs the real recovery walk, each
// followed by the flags read again.
TEST_F(SettingsTest, TheRotationBannersFollowTheRealCoresMarksAndItsActions) {
  open_real_profile("rotation test pass");
  {
    // The lock on the application state is held through this object and is let go at the closing
    // brace, before the page is asked to read the status from the same state.
    auto backend = driver_->app().state<AppState>()->lock();
    // The database is an optional and is dereferenced below, so the test must stop here if no
    // profile is open.
    ASSERT_TRUE(backend->db.has_value());
    ASSERT_TRUE(messenger_app::face::core_session().rotation().mark_rotation_recovery_pending(
        *backend->db));
    // The mark of the revoked keys is put directly into the profile's store, which brings the core
    // into this state without any registration having taken place.
    const uint8_t revoked[] = {1};
    ASSERT_TRUE(messenger_store::put_blob(store_of(*backend->db),
                                          messenger_app::testing::kRotationKeysRevokedKey, revoked));
  }
  // The marks were set behind the page's back. The button in the network panel makes the frame
  // read the status again, and only then can the banners appear.
  click("[data-role=chip]");
  click("[data-role=network-panel] button");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-banner]').length === 2")) << banners();
  EXPECT_EQ(banners(), JsonValue({"rotationPending", "keysRevoked"}));
  // The last word belongs to the banner's button; its text is joined to the sentence without a
  // space.
  EXPECT_EQ(text("[data-banner=keysRevoked]"),
            "Все прежние ключи этой личности отозваны в цепи, действующей регистрации нет. Приложение перешло на новый ключ. "
            "Поделитесь своим кодом заново, чтобы вас снова могли найти.Понятно");

  click("[data-action=banner-keysRevoked]");
  ASSERT_TRUE(wait("!document.querySelector('[data-banner=keysRevoked]')")) << banners();
  // The core is asked directly, because a banner hidden by the page alone would look the same. The
  // acknowledgement must have cleared this flag and left the other.
  EXPECT_EQ(banners_of_core_flags(), JsonValue({"rotationPending"}));

  // No gateway can be reached here: the walk recovers nothing and the pending mark stays, its
  // banner with it, ready for another try.
  click("[data-action=banner-rotationPending]");
  // A banner's button is disabled while its action runs. The wait ends when no such button is left
  // disabled, which is how the test knows that the recovery walk is over although nothing else has
  // changed.
  ASSERT_TRUE(wait("!document.querySelector('[data-action^=banner-][disabled]')")) << banners();
  EXPECT_EQ(banners_of_core_flags(), JsonValue({"rotationPending"}));
  EXPECT_EQ(banners(), JsonValue({"rotationPending"}));
}

// On the program's own core: a backup written through the save dialog is imported back into
// the same identity, and the interface reloads.
TEST_F(SettingsTest, ABackupIsCreatedAndRestoredIntoTheSameIdentityOnTheRealCore) {
  open_real_profile("backup test pass");
  settings_page("backup");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup] [data-action=backup-create]')"));
  click("[data-role=backup] [data-action=backup-create]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-password]')"));
  type("[data-role=backup-password]", "  copy password  ");
  type("[data-role=backup-password-again]", "  copy password  ");
  // The copy is written below the test's own temporary root. The dialog's answer is JSON, so the
  // path goes through js() to be quoted.
  const auto file = (root_.path() / "saved.tavbak").string();
  driver_->dialogs().queue(js(file));
  click("[data-action=backup-save]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup]')?.dataset.view === 'done'")) << text("[data-role=backup-flash]");
  // The page's "done" view reports only what the core answered, so the file is looked for on the
  // disk as well.
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(text("[data-role=backup-done-name]"), "saved.tavbak");
  click("[data-action=backup-done-back]");
  click("[data-role=backup] [data-action=backup-restore]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-file]')"));
  driver_->dialogs().queue(js(file));
  click("[data-role=backup-file]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup-file]').textContent.includes('saved.tavbak')"));
  // The password is sent as typed: the copy was sealed with the trimmed one.
  type("[data-role=backup-restore-password]", "copy password");
  click("[data-role=backup] [data-action=backup-review]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=backup]')?.dataset.view === 'review'"));
  // The mark on window disappears with the old document, so the wait after the confirmation can
  // tell a reload from the screen that was there already.
  page("window.beforeReload = true; return null;");
  click("[data-role=backup] [data-action=backup-confirm]");
  ASSERT_TRUE(wait("window.beforeReload === undefined && document.querySelector('[data-screen=ready]')"))
      << text("[data-role=backup-error]");
}

// On the program's own core: a switch changed on the page is still changed after the profile
// was locked and the window started again.
TEST_F(SettingsTest, APrivacySwitchSurvivesARestartOnTheRealCore) {
  open_real_profile("restart test pass");
  settings_page("privacy");
  ASSERT_TRUE(wait("document.querySelector('[data-switch=read_receipts]')?.disabled === false"));
  // The starting value is read from the page and not assumed, so the test holds whichever way a
  // new profile has this switch set.
  const bool before = page("return document.querySelector('[data-switch=read_receipts]').checked;") == true;
  click("[data-switch=read_receipts]");
  // The switch must have its new value and be enabled again before the profile is locked; only
  // then is the write known to be finished.
  ASSERT_TRUE(wait(std::string("document.querySelector('[data-switch=read_receipts]').checked === ") + (before ? "false" : "true") +
                   " && !document.querySelector('[data-switch=read_receipts]').disabled"))
      << text("[data-role=settings-error]");
  page("await window.__TAVRIN__.invoke('lock', {}); return null;");
  // The old window is destroyed before the new one is made over the same root directory, so the
  // two are never open on one profile together. What the new window shows can come only from what
  // was stored.
  driver_.reset();
  driver_.emplace(DriverOptions{root_.path(), {}});
  ASSERT_TRUE(driver_->started()) << driver_->start_error();
  // The profile was locked before the window went away, so the new one has to ask for the
  // password. Getting here also shows that the profile was found in the directory.
  ASSERT_TRUE(on_screen("password-prompt"));
  type("[data-role=password]", "restart test pass");
  click("[data-action=submit]");
  ASSERT_TRUE(on_screen("ready"));
  settings_page("privacy");
  ASSERT_TRUE(wait("document.querySelector('[data-switch=read_receipts]')?.disabled === false"));
  EXPECT_EQ(page("return document.querySelector('[data-switch=read_receipts]').checked;"), !before);
}

// On the program's own core: a Vazovo identity shows its fixed switches, and erasing the local
// data (which the core refuses for the wallet) succeeds.
TEST_F(SettingsTest, AVazovoIdentityOnTheRealCoreHasFixedSwitchesAndErasesItsData) {
  open_real_profile("main test pass");
  // The second identity is made through the page's bridge from a new phrase, next to the profile
  // already open. An exception is returned as text, so a failure shows the core's own words in the
  // comparison with "max".
  auto ghost = page(R"(
    const phrase = await window.__TAVRIN__.invoke('generate_mnemonic', {});
    try {
      await window.__TAVRIN__.invoke('provision_ghost_from_phrase', {mnemonic: phrase, password: null, network: 'testnet'});
      const list = await window.__TAVRIN__.invoke('list_profiles', {});
      const entry = list.find((p) => p.account_kind === 'max');
      if (!entry) return 'no vazovo listed';
      if (!entry.active) await window.__TAVRIN__.invoke('switch_identity', {id: entry.id});
      return await window.__TAVRIN__.invoke('account_kind', {});
    } catch (e) { return String(e); })");
  ASSERT_EQ(ghost, "max");
  // The identity was switched by a direct command, of which the drawn page knows nothing. It has
  // to load again to show the new one.
  page("location.reload(); return null;");
  ASSERT_TRUE(wait("document.querySelector('[data-screen=ready]')?.dataset.kind === 'ghost'"));
  settings_page("privacy");
  ASSERT_TRUE(wait("document.querySelector('[data-switch=read_receipts]') && !document.querySelector('.settings-pane .note + .note, [data-role=settings-load-error]')"));
  // The hint appears once the preferences have been read, so the list of enabled switches is taken
  // only after this wait.
  ASSERT_TRUE(wait("document.querySelectorAll('[data-row] [data-role=hint]')[0]?.textContent === 'Зафиксировано для этой личности'"))
      << text("[data-role=settings-load-error]");
  EXPECT_EQ(enabled_switches(), JsonValue({"require_token"}));
  settings_page("device");
  click("[data-action=wipe]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=wipe-confirm]')"));
  EXPECT_EQ(text("[data-role=wipe-confirm] h2"), "Удалить локальные данные?");
  click("[data-action=wipe-confirm]");
  // The text names what was erased and says that the wallet was left alone, which agrees with the
  // command sent: EraseSendsWalletFalse checks its arguments.
  ASSERT_TRUE(wait("document.querySelector('[data-role=wipe-text]')?.textContent === 'Локальные сообщения, контакты и группы удалены. Кошелёк не тронут.'"))
      << text("[data-role=settings-error]");
  EXPECT_EQ(page("return document.querySelector('[data-role=wipe-confirm]');"), nullptr);
}

// The starting point of the two network tests that have a gateway: a relay without a proxy, and a
// gateway in the primary slot whose pin was not refused. The pin's source is a code that the page
// has to put into words.
const std::string kRelaySettings = R"({"relay_url":"https://relay.one","use_proxy":false,"socks5_url":"","proxy_required":false,
  "personal_relay_invite_needs_renewal":false,"gateway_url":"https://gw.one","gateway_backup_url":"","gateway_set":true,
  "active_gateway_slot":"primary","active_gateway_url":"https://gw.one",
  "gateway_pin":{"refusal":null,"source":"bootstrap-file","base":"https://gw.one","spki_sha256":"5f3a"}})";

TEST_F(SettingsTest, TheNetworkPageFollowsAQueuedRelayChangeToItsFailureAndKeepsWhatWasTyped) {
  core_.answer("relay_settings", kRelaySettings);
  // The profile has no registry of its own, so the page fills the fields from the build's
  // suggestion in the next answer and says that it did so.
  core_.answer("lan_get_config", R"({"registry_url":"","root_pubkey_hex":"","network":"","ca_path":""})");
  core_.answer("lan_suggested_anchors", R"({"registry_url":"https://registry.build","root_pubkey_hex":"aa","network":"testnet","ca_path":""})");
  core_.answer("lan_chain_note", R"({"canon":"testnet","synonym":"ttav"})");
  // last_sync has a value while last_sync_at is null. The page goes by the time: with none, it
  // says that the list has never been synced.
  core_.answer("lan_status", R"({"state":"Connected","reachable":2,"total":3,"epoch":4,"last_sync":"UpToDate","last_sync_at":null,"source":"SignedList"})");
  core_.answer("relay_health", R"({"url":"https://relay.one","online":true})");
  core_.answer("set_relay_settings", "null");
  open_frame();
  settings_page("network");
  ASSERT_TRUE(wait("document.querySelector('[data-role=relay-url]')?.value === 'https://relay.one'"));
  EXPECT_EQ(text("[data-role=relay-pin]"), "Ключ реле: https://relay.one отвечает.");
  EXPECT_EQ(text("[data-role=gateway-pin]"), "Ключ шлюза: https://gw.one закреплён ключом 5f3a (из файла начальной загрузки).");
  EXPECT_EQ(page("return document.querySelector('[data-role=lan-registry-url]').value;"), "https://registry.build");
  EXPECT_TRUE(text("[data-role=lan-suggested]").starts_with("Предложение сборки."));
  EXPECT_EQ(text("[data-role=chain-note]"),
            "Сеть называется «testnet». В подписанном списке реле она записана как «ttav» — это синоним того же имени, не другая сеть.");
  EXPECT_EQ(text("[data-role=last-sync-line]"), "Список реле ещё не синхронизировался.");
  EXPECT_EQ(text("[data-role=swarm-source]"), "Источник реле: подписанный список");
  // The relay change is queued behind the current exchange and later fails.
  core_.answer("relay_settings", R"({"relay_url":"https://relay.one","pending_change":{"relay_url":"https://relay.two"}})");
  type("[data-role=relay-url]", " https://relay.two ");
  // Enter in the address saves, as the Save button does.
  press_enter("[data-role=relay-url]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=relay-pending]')"));
  EXPECT_EQ(text("[data-role=relay-pending]"),
            "Смена реле или прокси ждёт окончания текущего обмена и применится сама. До тех пор действуют прежние настройки.");
  // No click follows this answer. The page itself keeps reading the settings while a change is
  // waiting, and finds the failure on one of these reads.
  core_.answer("relay_settings", R"({"relay_url":"https://relay.one","change_failure":"relay https://relay.two did not answer"})");
  ASSERT_TRUE(wait("document.querySelector('[data-role=relay-error]')?.textContent !== ''"));
  EXPECT_EQ(text("[data-role=relay-error]"), "Реле не сохранено: relay https://relay.two did not answer");
  // The field keeps what was typed, down to the blanks, so the person can correct it; the stored
  // address does not overwrite it. The command below was sent the trimmed form.
  EXPECT_EQ(page("return document.querySelector('[data-role=relay-url]').value;"), " https://relay.two ");
  EXPECT_EQ(last_args("set_relay_settings"),
            JsonValue({{"relayUrl", "https://relay.two"}, {"useProxy", false}, {"socks5Url", ""}, {"proxyRequired", false}}));
  // The gateway was not edited, so saving the relay must not write it again.
  EXPECT_EQ(calls_of("set_gateway"), 0u);
  screenshot("settings-network");
}

TEST_F(SettingsTest, TheNetworkPageSyncsTheRegistryAndNamesARefusedOutcome) {
  core_.answer("relay_settings", kRelaySettings);
  // This profile has a registry of its own, so no suggestion is scripted. Its "network" is empty,
  // which matters for the arguments checked below.
  core_.answer("lan_get_config", R"({"registry_url":"https://registry.profile","root_pubkey_hex":"bb","network":"","ca_path":""})");
  core_.answer("lan_status", R"({"state":"RelayListExpired","last_sync":"RejectedRollback","last_sync_at":1700000000,"source":"None","bootstrap_refused":true})");
  core_.answer("relay_health", "{}");
  core_.answer("lan_configure", "null");
  core_.answer("lan_sync", R"("RejectedRollback")");
  core_.answer("network_relays", R"([{"url":"https://relay.one","status":"ok"}])");
  core_.refuse("enroll_relay", "invite expired");
  open_frame();
  settings_page("network");
  ASSERT_TRUE(wait("document.querySelector('[data-role=last-sync-stale]')"));
  EXPECT_TRUE(text("[data-role=bootstrap-refused]").starts_with("Нужна свежая сборка приложения"));
  EXPECT_NE(text("[data-role=last-sync-line]").find("реестр отдал СТАРУЮ эпоху списка — откат отклонён."), std::string::npos);
  click("[data-action=lan-sync]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=sync-result]')"));
  // The command lan_sync was answered and not refused; the refusal lies in the outcome it names.
  // The page must not take an answer for a success.
  EXPECT_EQ(text("[data-role=sync-result]"), "Список реле не обновлён: реестр отдал СТАРУЮ эпоху списка — откат отклонён.");
  // The configuration is sent before the sync. Its network is "testnet" although the stored one is
  // empty: the page fills in that of the open profile. The password is null because the page has
  // not asked for one.
  EXPECT_EQ(last_args("lan_configure"),
            JsonValue({{"registryUrl", "https://registry.profile"}, {"rootPubkeyHex", "bb"}, {"caPath", ""}, {"network", "testnet"},
                            {"password", nullptr}}));
  click("[data-action=show-relays]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=relays] li')"));
  // A state the roster does not read as active, in the page's words with the gateway's beside.
  EXPECT_EQ(text("[data-role=relays] li"), "https://relay.oneНе работает (шлюз называет «ok»)");
  // There is no text in the field yet, so there is nothing to accept.
  EXPECT_EQ(page("return document.querySelector('[data-action=invite-accept]').disabled;"), true);
  type("[data-role=invite-text]", " tavrin-invite:old ");
  click("[data-action=invite-accept]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=invite-result]')"));
  // The core's reason is replaced by a general sentence here. The command was sent the invitation
  // without the blanks that were typed around it.
  EXPECT_EQ(text("[data-role=invite-result]"), "Не удалось принять приглашение. Проверьте его и попробуйте снова.");
  EXPECT_EQ(last_args("enroll_relay"), JsonValue({{"invite", "tavrin-invite:old"}}));
}

TEST_F(SettingsTest, AVazovoNetworkPageHasItsOnionSwitchesFixedAndNoGateway) {
  core_.answer("relay_settings", R"({"relay_url":"","use_proxy":true,"socks5_url":"socks5h://127.0.0.1:9050","proxy_required":true})");
  // Empty objects stand for a core with nothing to report. The page has to open without any of the
  // facts it would otherwise show.
  core_.answer("lan_get_config", "{}");
  core_.answer("lan_suggested_anchors", "{}");
  core_.answer("lan_status", "{}");
  core_.answer("relay_health", "{}");
  open_frame("max");
  settings_page("network");
  ASSERT_TRUE(wait("document.querySelector('[data-role=onion-only]')"));
  // Each pair holds checked and disabled, for the onion requirement and then for the proxy. All
  // four are true: the switches are on and cannot be turned off.
  EXPECT_EQ(page("return ['onion-only', 'use-socks'].map((r) => [document.querySelector(`[data-role=${r}]`).checked, document.querySelector(`[data-role=${r}]`).disabled]);"),
            JsonValue({{true, true}, {true, true}}));
  EXPECT_EQ(page("return document.querySelector('[data-role=gateway-url]');"), nullptr);
  EXPECT_EQ(text("[data-role=gateway-ghost]"), "Шлюз цепи У Vazovo нет кошелька. Шлюз для данных цепи ей не настраивается.");
}

// On the program's own core: the relay address and proxy typed on the page are stored and read
// back after a reload, and a registry is stored and synced (to a port where nothing listens),
// its root key replaced only with the vault password.
TEST_F(SettingsTest, TheNetworkPageStoresTheRelayAndTheRegistryOnTheRealCore) {
  open_real_profile("network test pass");
  settings_page("network");
  ASSERT_TRUE(wait("document.querySelector('[data-role=relay-url]')")) << text("[data-role=network-load-error]");
  type("[data-role=relay-url]", "https://relay.example:8443");
  type("[data-role=socks5-url]", "socks5h://127.0.0.1:9050");
  click("[data-role=use-socks]");
  click("[data-action=network-save]");
  // The wait ends on either outcome. A refused change then fails at once in the next check with
  // the core's text, and not after the full time limit with no explanation.
  ASSERT_TRUE(wait("document.querySelector('[data-role=relay-saved]')?.textContent !== '' || document.querySelector('[data-role=relay-error]')?.textContent !== ''"));
  EXPECT_EQ(text("[data-role=relay-error]"), "");
  EXPECT_EQ(text("[data-role=relay-saved]"), "Реле сохранено");
  type("[data-role=lan-registry-url]", " https://127.0.0.1:9 ");
  type("[data-role=lan-root]", std::string(64, 'a'));
  click("[data-action=lan-sync]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=sync-result]') || document.querySelector('[data-role=lan-error]')?.textContent !== ''"));
  EXPECT_EQ(text("[data-role=lan-error]"), "");
  // Nothing answers at the registry's address, so the list cannot be updated, but the attempt has
  // to end with a result in words and not with an error of the form.
  EXPECT_TRUE(text("[data-role=sync-result]").starts_with("Список реле не обновлён: ")) << text("[data-role=sync-result]");
  EXPECT_NE(text("[data-role=last-sync-line]"), "Список реле ещё не синхронизировался.");
  // A sync of a moment ago was "just now", not "just now ago".
  EXPECT_NE(text("[data-role=last-sync-line]").find(", только что — "), std::string::npos) << text("[data-role=last-sync-line]");
  // Another root key for the pinned one needs the vault password.
  type("[data-role=lan-root]", std::string(64, 'b'));
  // The first sync stored the key made of the letter a. The key now differs, so the core refuses
  // to replace it, and the page answers by showing a password field that was not there before.
  click("[data-action=lan-sync]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=lan-password]')"));
  EXPECT_EQ(text("[data-role=lan-error]"), "Запрос отклонён: смена привязанного Foundation Root требует повторной аутентификации");
  type("[data-role=lan-password]", "network test pass");
  click("[data-action=lan-sync]");
  // Two signs together mean the end: the password field is gone, so the change of the key was
  // accepted, and the button is enabled, so the sync is no longer running.
  ASSERT_TRUE(wait("!document.querySelector('[data-role=lan-password]') && !document.querySelector('[data-action=lan-sync]').disabled"))
      << text("[data-role=lan-error]");
  EXPECT_EQ(text("[data-role=lan-error]"), "");
  // The reload throws away everything the page held in its fields. The values checked from here on
  // have been read from the core again.
  ASSERT_TRUE(reloaded_on_screen("ready"));
  settings_page("network");
  ASSERT_TRUE(wait("document.querySelector('[data-role=relay-url]')?.value === 'https://relay.example:8443'"))
      << page("return document.querySelector('[data-role=relay-url]')?.value ?? null;");
  EXPECT_EQ(page("return [document.querySelector('[data-role=use-socks]').checked, document.querySelector('[data-role=socks5-url]').value];"),
            JsonValue({true, "socks5h://127.0.0.1:9050"}));
  // The last value is false because the profile now has its own registry and the build's
  // suggestion is no longer used. The address is stored without the blanks typed around it, and
  // the root key is the second one.
  EXPECT_EQ(page("return [document.querySelector('[data-role=lan-registry-url]').value, document.querySelector('[data-role=lan-root]').value, "
                 "!!document.querySelector('[data-role=lan-suggested]')];"),
            JsonValue({"https://127.0.0.1:9", std::string(64, 'b'), false}));
}

TEST_F(SettingsTest, ChoosingALanguageSwitchesTheInterfaceAtOnce) {
  open_frame();
  settings_page("language");
  // Each choice holds the language's own name, its name in the other language and a code, and
  // their texts are joined without spaces.
  EXPECT_EQ(column("[data-lang]"), JsonValue({"РусскийRussianRU", "EnglishАнглийскийEN"}));
  click("[data-lang=en]");
  ASSERT_TRUE(wait("document.documentElement.lang === 'en'"));
  // The heading stands outside the language page itself, so its English text shows that the rest
  // of the settings was drawn anew too, without a reload.
  ASSERT_TRUE(wait("document.querySelector('.settings-nav h1')?.textContent === 'Settings'"));
  EXPECT_EQ(page("return document.querySelector('[data-lang=en]').getAttribute('aria-checked');"), "true");
  EXPECT_EQ(page("return localStorage.getItem('tavrin-lang');"), "en");
  settings_page("theme");
  // No theme was chosen in this test, so dark is what the page starts with.
  EXPECT_EQ(page("return document.querySelector('[data-theme-choice=dark]').checked;"), true);
}

// On the program's own core: the own name and photo are kept on the device and read back when
// the page opens again.
TEST_F(SettingsTest, TheOwnNameAndPhotoAreKeptByTheRealCore) {
  open_real_profile("profile test pass");
  // The command is tried once on its own. If the core cannot answer it, the test stops here with
  // the reason and not later at a missing letter on the page.
  auto card = page("try { await window.__TAVRIN__.invoke('get_profile', {}); return 'answered'; } catch (e) { return String(e); }");
  ASSERT_EQ(card, "answered");
  settings_page("ownprofile");
  ASSERT_TRUE(wait("document.querySelector('[data-role=photo-letter]')"));
  // The picture is wider than it is high, and its 200 rows are fewer than the 256 of the result.
  // The centred square therefore has to be enlarged, where the portrait in the scripted test was
  // reduced.
  auto chosen = page(R"(
    const canvas = document.createElement('canvas');
    canvas.width = 300; canvas.height = 200;
    const g = canvas.getContext('2d');
    g.fillStyle = '#0000ff'; g.fillRect(0, 0, 300, 200);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    const input = document.querySelector('[data-role=photo-file]');
    const files = new DataTransfer();
    files.items.add(new File([blob], 'me.png', {type: 'image/png'}));
    input.files = files.files;
    input.dispatchEvent(new Event('change'));
    return input.files.length;)");
  ASSERT_EQ(chosen, 1);
  ASSERT_TRUE(wait("document.querySelector('[data-role=photo]')"));
  type("[data-role=profile-name]", "  Мария  ");
  click("[data-action=save-profile]");
  // Either line ends the wait, and the check after it fails with the error's own text if saving
  // was refused.
  ASSERT_TRUE(wait("document.querySelector('[data-role=profile-saved]').textContent !== '' || "
                   "document.querySelector('[data-role=profile-error]').textContent !== ''"));
  ASSERT_EQ(text("[data-role=profile-error]"), "");
  ASSERT_TRUE(reloaded_on_screen("ready"));
  settings_page("ownprofile");
  // The name was typed with blanks around it and comes back from the core without them.
  ASSERT_TRUE(wait("document.querySelector('[data-role=profile-name]')?.value === 'Мария'"));
  auto photo = page(R"(
    const img = document.querySelector('[data-role=photo]');
    if (!img) return null;
    await img.decode();
    return [img.src.startsWith('data:image/jpeg;base64,'), img.naturalWidth, img.naturalHeight];)");
  EXPECT_EQ(photo, JsonValue::parse("[true,256,256]"));
}

TEST_F(SettingsTest, EraseSendsWalletFalse) {
  core_.answer("wipe_data", "null");
  open_frame();
  settings_page("device");
  click("[data-action=wipe]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=wipe-confirm]')"));
  // Cancelling comes first, so the zero below belongs to a dialog that was opened and closed
  // without a confirmation.
  click("[data-action=wipe-cancel]");
  EXPECT_EQ(calls_of("wipe_data"), 0u);
  click("[data-action=wipe]");
  click("[data-action=wipe-confirm]");
  ASSERT_TRUE(wait("!document.querySelector('[data-role=wipe-confirm]')"));
  // The three kinds of local data are sent as true and the wallet as an explicit false. The
  // password is null, since the page asks for none when the wallet is left out.
  EXPECT_EQ(last_args("wipe_data"),
            JsonValue::parse(R"({"messages":true,"contacts":true,"groups":true,"wallet":false,"password":null})"));
}

}  // namespace
}  // namespace app_lib::testing
