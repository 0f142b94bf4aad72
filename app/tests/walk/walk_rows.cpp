#include "app/tests/walk/walk_rows.h"

#include <pwd.h>
#include <unistd.h>

namespace tarnwick::app::walk {
namespace {

// The main window's theme, switched where the user switches it: Settings, the theme's radio,
// then back to the first tab.
std::vector<Step> switchTheme(const char* radio, const char* home = "TarnwickTechnicianPage") {
  return {click("settings"), click(radio), click("tab:Home"), waitFor(home)};
}

// The stand-in core of the classic home page: another app name, six recent peers, two favourites.
const char* const kClassicCore = R"("identity": {"app_name": "CorvexaDesk"}, "favs": ["418207001", "418222839"], "recent": [)"
                                 R"({"id": "418207001", "hostname": "front-1", "username": "ana", "platform": "Windows", "alias": "front desk 1"},)"
                                 R"({"id": "418214920", "hostname": "front-2", "username": "ana", "platform": "Linux"},)"
                                 R"({"id": "418222839", "hostname": "front-3", "username": "ana", "platform": "Mac OS"},)"
                                 R"({"id": "418230758", "hostname": "front-4", "username": "ana", "platform": "Windows", "alias": "front desk 4"}])";

// The classic home page signed in to the account server from its address-book tab, which then
// shows the account's books with their tags.
std::vector<Step> signInToAddressBook() {
  return {waitFor("connectBox"),  click("peerTab-3"),          click("accountLogin"), click("loginUsername"),
          type("$accountUser"),   click("loginPassword"),      type("$accountPassword"), key("Return"),
          waitFor("abTagPanel"),  waitFor("tag_Office")};
}

// The console's sign-in with the stand-in service's first account.
std::vector<Step> signIn() {
  return {click("email"), type("$user"), click("password"), type("$password"), key("Return"), waitFor("fleet-view")};
}

const std::string kSession = "Remote computer - Tarnwick Viewer";

// The session toolbar's short labels, which show as they are in every language, and the name a
// session tab falls back on: the labels of a session window's tab strip (not the main window's)
// are shown as they are.
const std::vector<std::string> kToolbarLabels = {"Pin",  "Unpin",  "Actions",        "Display / Zoom", "Keyboard",
                                                 "Chat", "Voice call", "Record", "Stop recording", "Disconnect",
                                                 "Remote computer"};

// Names and data of the stand-in service and core, shown as they are in every language.
const std::vector<std::string> kServiceData = {"Tarnwick", "Dana Admin", "PC-0", "Reception", "Front Desk", "Front Office", "Warehouse",
                                               "Accounts", "Lab", "Loading Bay", "Remote Sites", "Stock Room", "Dispatch", "Test Rig",
                                               "@demo.tarnwick.test"};

// The connection manager's incoming connections, played by the stand-in core once it has started:
// one connected that writes (its message opens the side page) and talks, one that copies files
// (logged once its card is up), and, once the window has minimised itself after the accepted ones
// (as it does three seconds after each), one asking for access, which brings it back.
const char* const kIncomingCore = R"("cm_script": [{"wait_ms": 800},)"
                                  R"({"connect": {"id": 1, "name": "Ann Rivers", "peer_id": "418207635"}}, {"authorize": 1},)"
                                  R"({"connect": {"id": 2, "name": "Dispatch desk", "peer_id": "902114358", "is_file_transfer": true}},)"
                                  R"({"authorize": 2}, {"wait_ms": 500},)"
                                  R"({"file_log": {"create_dir": {"connId": 2, "id": 8, "path": "C:\\Users\\Public\\Incoming"}}},)"
                                  R"({"file_log": {"transfer": {"connId": 2, "id": 7, "dataSource": "C:\\Users\\Public\\report.pdf",)"
                                  R"( "isRemote": true, "totalSize": 2097152, "finishedSize": 2097152, "transferred": 2097152}}},)"
                                  R"({"chat": {"id": 1, "text": "Hello, I am connected to help with the printer."}},)"
                                  R"({"voice_call": {"id": 1, "incoming": false}},)"
                                  R"({"wait_ms": 3500}, {"connect": {"id": 3, "name": "Bob Lane", "peer_id": "556019742"}}])";

// The classic home page of an installed viewer whose core offers a newer release: its download
// stays half done, so the download dialog holds still while it is looked at.
const char* const kUpdateCore = R"("identity": {"app_name": "TarnwickViewer", "uri_prefix": "corvexa://"}, "install": {"installed": true},)"
                                R"("downloader": {"release": "https://tarnwick.example/releases/1.5.0",)"
                                R"( "verified": "https://tarnwick.example/downloads/tarnwick-1.5.0.exe",)"
                                R"( "progress": [{"total_size": 52428800, "downloaded_size": 20971520, "finished": false}]})";

// A window of another kind beside the main one, opened by a launch link handed to the running
// viewer; the theme is switched in the main window.
Group besideMain(std::string name, std::string link, std::string shows, std::vector<std::string> data) {
  return {std::move(name), {}, "", {waitFor("sign-in-view"), handOver(std::move(link)), waitFor(std::move(shows))},
          switchTheme("radio:dark"), switchTheme("radio:light"), std::move(data), true, {}, true, true, {}, false, {"Remote computer"}};
}

// The Host program's main window: the viewer under the Host's app name, whose page runs a
// stand-in for this computer's agent (not yet enrolled).
const char* const kHostCore = R"("identity": {"app_name": "TarnwickHost"})";
const std::map<std::string, std::string> kHostAgent = {{"TARNWICK_HOST_AGENT", TARNWICK_WALK_HOST_AGENT}};

// Phone set-up as far as the invitation that approves this computer: its first press checks
// the code, the second uses it.
std::vector<Step> approveByInvitation() {
  return {click("host-set-up"), waitFor("host-pair-qr"), click("host-pair-use-invitation"), waitFor("host-pair-invitation"),
          type("TWI-4821-7730"), click("host-pair-send-invitation"), waitFor("host-pair-invitation-group"),
          click("host-pair-send-invitation"), waitFor("host-pair-name")};
}

// Closes phone set-up by its Cancel; the page takes a new set-up again.
std::vector<Step> cancelPhoneSetup() { return {click("host-pair-cancel"), waitGone("host-pair-cancel"), waitEnabled("host-set-up")}; }
std::vector<Step> joined(std::vector<Step> first, const std::vector<Step>& second, const std::vector<Step>& third) {
  first.insert(first.end(), second.begin(), second.end());
  first.insert(first.end(), third.begin(), third.end());
  return first;
}

// The General tab at its end, where the keyboard shortcuts card is: a click beside the cards
// gives the tab's scroll area the keyboard, and Page Down brings the card into view.
std::vector<Step> generalTabEnd() {
  std::vector<Step> steps = {click("generalScroll")};
  for (int i = 0; i < 6; ++i) steps.push_back(key("Next"));
  return steps;
}

// The signed-out window's data: the service's, the folders of the test's own run, and the
// key combinations of the shortcuts (key names, as the keyboard has them).
std::vector<std::string> signedOutData() {
  std::vector<std::string> data = kServiceData;
  data.push_back("/runner-test-");
  data.push_back("Ctrl+");
  return data;
}

// The file-transfer window's data: the product's name, the peer's, and this computer's name,
// its user and the folders of the user's home (C:\Users\<user>\Downloads).
std::vector<std::string> fileTransferData() {
  std::vector<std::string> data = {"Tarnwick", "123456789", "Downloads", "C:\\", "standin", "Users"};
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && *host) data.push_back(std::string(host).substr(0, std::string(host).find('.')));
  if (const passwd* user = getpwuid(getuid()); user && user->pw_name) data.push_back(user->pw_name);
  return data;
}

}  // namespace

const std::vector<Group>& groups() {
  static const std::vector<Group> all = {
      // The server dialog's "Key" is the one label of that dialog shown as written.
      {"signed-out", {}, "", {waitFor("sign-in-view")}, switchTheme("radio:dark"), switchTheme("radio:light"), signedOutData(), true, {},
       true, true, {}, false, {"Key"}},
      {"console", {}, "", signIn(), switchTheme("radio:dark"), switchTheme("radio:light"), kServiceData},
      // The classic home page of another app name, with recent and favourite peers.
      {"home", {}, kClassicCore, {waitFor("connectBox")}, switchTheme("radio:dark", "connectBox"),
       switchTheme("radio:light", "connectBox"), {"front", "418", "ana", "CorvexaDesk"}, true, {}, true, true,
       // The boards' labels are the title's colour at half strength; the install card is white
       // on its fixed pink gradient.
       {"idLabel", "passwordLabel", "cardText"}},
      // The same page signed in: the address book with its tags, the device groups.
      {"home-account", {}, kClassicCore, signInToAddressBook(), switchTheme("radio:dark", "abTagPanel"),
       switchTheme("radio:light", "abTagPanel"),
       {"front", "418", "ana", "CorvexaDesk", "Alice Archer", "alice", "Office", "Lab", "Shop", "Support Team", "Warehouse",
        "Front desk", "FRONT-01", "reception", "123 456 789", "LAB-RIG", "tester", "DEVICE-0", "bob"},
       true, {}, true, true, {"idLabel", "passwordLabel", "cardText"}, true},
      // The file-transfer window beside the main one.
      {"file-transfer", {}, "", {waitFor("sign-in-view"), handOver("tarnwicktechnician://file-transfer/123456789"), waitFor(kSession + "/fileTransferBody")},
       switchTheme("radio:dark"), switchTheme("radio:light"), fileTransferData(), true, {}, true, true, {}, false, {"Remote computer"}},
      // The install window, on a stand-in core that offers to run without installing.
      {"install", {"--install"}, R"("install": {"path": "C:\\Program Files\\TarnwickTechnician", "show_run_without_install": true})",
       {waitFor("InstallPage")}, {}, {}, {"C:\\Program Files"}},
      // A session window beside the main one, opened by a launch link handed to the running viewer.
      // The pointer rests off the window as it opens, so that the toolbar stays out.
      {"session", {}, "", {waitFor("sign-in-view"), restPointer(), handOver("tarnwicktechnician://123456789"), waitFor(kSession + "/DesktopTab")},
       switchTheme("radio:dark"), switchTheme("radio:light"), {"123456789", "VP8", "VP9", "AV1", "H264", "H265"}, true, {}, true, true, {}, false,
       kToolbarLabels},
      // A session window with two tabs, which asks before it closes them.
      {"session-tabs", {}, "",
       {waitFor("sign-in-view"), restPointer(), handOver("tarnwicktechnician://123456789"), waitFor(kSession + "/DesktopTab"),
        handOver("tarnwicktechnician://987654321"), waitFor(kSession + "/tab:987654321")},
       switchTheme("radio:dark"), switchTheme("radio:light"), {"123456789", "987654321"}, true, {}, true, true, {}, false,
       kToolbarLabels,
       {{"enable-confirm-closing-tabs", "Y"}}},
      // The terminal, camera view and port forward windows on the stand-in's peer.
      // A terminal tab is named after its computer and its number ("Remote computer #1"), as written.
      besideMain("terminal", "tarnwicktechnician://terminal/123456789", "terminal:123456789_1",
                 {"123456789", "standin", "$", "~", "Remote computer #"}),
      // Small, the camera view moves its toolbar over the moving picture, as the session window does.
      [] {
        Group camera = besideMain("camera", "tarnwicktechnician://view-camera/123456789", kSession + "/image-paint", {"123456789"});
        camera.minimumSize = false;
        camera.asTheyAre = kToolbarLabels;
        // The pointer rests off the window as it opens, so that the toolbar stays out (it
        // collapses by itself a while after the pointer comes onto the picture).
        camera.setup.insert(camera.setup.begin() + 1, restPointer());
        return camera;
      }(),
      besideMain("port-forward", "tarnwicktechnician://port-forward/123456789", "add-row", {"123456789", "123456780", "localhost", "RDP"}),
      // This computer's connection manager, a process of its own with no theme switch of its own.
      {"cm", {"--cm"}, kIncomingCore, {waitFor("cmCard3"), waitFor("cmSidePage")}, {}, {},
       {"Ann Rivers", "Dispatch", "Bob Lane", "418207635", "902114358", "556019742", "report.pdf", "C:\\", "Hello, I am",
        "System Sound", "Microphone (stand-in)"}},
      // The update card of the classic home page and the dialogs of its download.
      // Its start is the classic home page, which the home group checks.
      {"update", {}, kUpdateCore, {waitFor("helpCard")}, switchTheme("radio:dark", "connectBox"),
       switchTheme("radio:light", "connectBox"), {"TarnwickViewer", "1.5.0"}, true, {}, true, false},
      // The Host page of a computer not yet enrolled.
      // Settings has been opened once (its tab stays), as it is in the states switched there.
      {"host", {}, kHostCore, {waitFor("host-set-up"), click("settings"), click("tab:Home"), waitFor("host-set-up")}, switchTheme("radio:dark", "host-set-up"),
       switchTheme("radio:light", "host-set-up"), {}, true, kHostAgent, false},
      // The Host page once phone set-up has enrolled the computer, named as the user typed it.
      {"host-enrolled", {}, kHostCore,
       [] {
         std::vector<Step> steps = approveByInvitation();
         for (Step s : {type("Front Desk"), click("host-pair-finish"), waitFor("host-modules"), click("settings"), click("tab:Home"),
                        waitFor("host-modules")})
           steps.push_back(s);
         return steps;
       }(),
       switchTheme("radio:dark", "host-modules"), switchTheme("radio:light", "host-modules"), {}, true, kHostAgent, false},
      // The Host page whose agent cannot be run: its error line under the set-up button's view.
      {"host-unavailable", {}, kHostCore, {waitFor("host-error-line"), click("settings"), click("tab:Home"), waitFor("host-error-line")},
       switchTheme("radio:dark", "host-error-line"), switchTheme("radio:light", "host-error-line"), {}, true,
       {{"TARNWICK_HOST_AGENT", std::string(TARNWICK_WALK_HOST_AGENT) + ".missing"}}, false},
  };
  return all;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> all = {
      // The sign-in view: a wrong password gives the keyboard back to the password field.
      {"signed-out", "sign-in: wrong password",
       {click("email"), type("$user"), click("password"), type("not-the-password"), key("Return"), waitFor("error"),
        focusIn("password")},
       {}},
      {"console", "console: Add Computer", {click("add-computer")}, {key("Escape")}},
      {"console", "console: Tendline", {click("tendline")}, {click("tendline-cancel")}},
      // A number that is not open: the keyboard is back in the number field to correct it.
      {"console", "console: Tendline: refused number",
       {click("tendline"), click("tendline-number"), type("00000000"), click("tendline-connect"), waitFor("tendline-error"),
        waitEnabled("tendline-number"), focusIn("tendline-number")},
       {click("tendline-cancel")}},
      {"console", "console: row menu", {click("more-options")}, {key("Escape")}, false},
      {"console", "console: groups filter", {click("group-filter")}, {key("Escape")}, false},
      {"console", "console: settings", {click("console-settings")}, {key("Escape"), waitGone("tarnwick-settings")}},
      {"console", "console: settings: file", {click("console-settings"), click("settings-tab-file")}, {key("Escape"), waitGone("tarnwick-settings")}},
      {"console", "console: settings: invite links", {click("console-settings"), click("settings-tab-invites")}, {key("Escape"), waitGone("tarnwick-settings")}},
      {"console", "console: settings: admin", {click("console-settings"), click("settings-tab-admin")}, {key("Escape"), waitGone("tarnwick-settings")}},
      {"console", "console: Activity and access", {click("activity")}, {key("Escape")}},
      // Manage Users opens a window of its own, its loaded groups beside Cancel and a disabled Save.
      // The click on the list's heading first closes a panel the row before may have left open
      // (the Activity panel does not close on Escape), and does nothing otherwise.
      {"console", "console: Manage Users", {click("=Computers"), click("manage-users"), waitFor("groups-list-body")},
       {closeWindow("Manage Users — Tarnwick Viewer"), waitGone("groups-list-body")}},
      {"console", "console: row menu: WAN IP", {click("more-options"), click("menu-wan-ip")}, {key("Escape")}},
      {"console", "console: row menu: Manage Modules", {click("more-options"), click("menu-modules")}, {key("Escape")}},
      {"console", "console: row menu: Rename", {click("more-options"), click("menu-rename")}, {key("Escape")}},
      {"console", "console: row menu: Delete", {click("more-options"), click("menu-delete")}, {key("Escape")}},
      {"console", "console: row menu: Groups", {click("more-options"), click("menu-groups")}, {key("Escape")}},
      {"console", "console: row menu: Update Host", {click("more-options"), click("menu-update")}, {key("Escape")}},
      // The viewer's own update check from the version label: with no update service on this
      // computer it ends in its failure dialog.
      {"console", "console: update check", {click("version"), waitFor("update-action")}, {click("update-action"), waitGone("update-action")}},
      // The dialogs that the row menu and the settings open in turn.
      {"console", "console: row menu: Share Computer",
       {click("more-options"), click("row-menu/=Share"), click("menu-share-computer"), waitFor("share-cancel")}, {click("share-cancel")}},
      {"console", "console: row menu: Share Group",
       {click("more-options"), click("row-menu/=Share"), click("menu-share-group"), waitFor("share-cancel")}, {click("share-cancel")}},
      {"console", "console: row menu: Groups: Add Group",
       {click("more-options"), click("menu-groups"), click("groups-add"), waitFor("create-group-name")},
       {click("create-group-cancel"), waitGone("create-group-name"), click("groups-cancel")}},
      {"console", "console: settings: invite links: create",
       {click("console-settings"), click("settings-tab-invites"), click("invites-create"), waitFor("invite-cancel")},
       {click("invite-cancel"), waitGone("invite-cancel"), click("settings-ok"), waitGone("tarnwick-settings")}},
      {"console", "console: settings: admin: Update Hosts",
       {click("console-settings"), click("settings-tab-admin"), click("settings-update-hosts"), waitFor("rollout-close")},
       {click("rollout-close"), waitGone("rollout-close"), click("settings-ok"), waitGone("tarnwick-settings")}},
      {"file-transfer", "file transfer: drive menu", {click("driveMenu")}, {key("Escape")}, false},
      // The install window while it installs: Cancel and Run without install are disabled then.
      {"install", "install: installing", {click("acceptAndInstall"), waitFor("installProgress")}, {}, false},
      // The classic home page's peer tabs and the menus of its connect box.
      {"home", "home: tab 1", {click("peerTab-1")}, {click("peerTab-0")}},
      {"home", "home: tab 2", {click("peerTab-2")}, {click("peerTab-0")}},
      {"home", "home: tab 3", {click("peerTab-3")}, {click("peerTab-0")}},
      {"home", "home: tab 4", {click("peerTab-4")}, {click("peerTab-0")}},
      {"home", "home: connect menu", {click("connectMenu")}, {key("Escape")}, false},
      {"home", "home: options of the connect box", {click("remoteId"), type("front")}, {key("Escape"), key("BackSpace"), key("BackSpace"), key("BackSpace"), key("BackSpace"), key("BackSpace")}},
      {"home", "home: tab menu", {rightClick("peerTabBar")}, {key("Escape")}, false},
      // A Windows peer's RDP settings, from the pencil of its menu's RDP entry.
      {"home", "home: RDP Settings", {click("peerCardMore"), click("peerMenuRdpEdit"), waitFor("rdpPort")}, {key("Escape")}},
      {"home", "home: peer menu", {click("peerCardMore")}, {key("Escape")}, false},
      // Signed in: the tag panel's menu and its dialogs, a tag's colour picker, a peer's tags,
      // and the device groups with the account's own entry.
      {"home-account", "home-account: tag menu", {click("abTagMenu")}, {key("Escape")}, false},
      {"home-account", "home-account: Add Tag", {click("abTagMenu"), click("abAddTag")}, {key("Escape")}},
      {"home-account", "home-account: tag colour", {rightClick("tag_Office"), click("abTagChangeColor")}, {key("Escape")}},
      {"home-account", "home-account: peer menu", {click("peerCardMore")}, {key("Escape")}, false},
      {"home-account", "home-account: Edit Tag", {click("peerCardMore"), click("peerMenu-editTag")}, {key("Escape")}},
      {"home-account", "home-account: device groups", {click("peerTab-4")}, {click("peerTab-3"), waitFor("abTagPanel")}},
      // The main window's own Settings, tab by tab.
      {"signed-out", "settings: general", {click("settings"), click("tab:general")}, {click("tab:Home")}},
      {"signed-out", "settings: security", {click("settings"), click("tab:safety")}, {click("tab:Home")}},
      {"signed-out", "settings: network", {click("settings"), click("tab:network")}, {click("tab:Home")}},
      {"signed-out", "settings: display", {click("settings"), click("tab:display")}, {click("tab:Home")}},
      {"signed-out", "settings: account", {click("settings"), click("tab:account")}, {click("tab:Home")}},
      {"signed-out", "settings: printer", {click("settings"), click("tab:printer")}, {click("tab:Home")}},
      {"signed-out", "settings: about", {click("settings"), click("tab:about")}, {click("tab:Home")}},
      // The server dialog takes no Esc: its Cancel closes it.
      {"signed-out", "settings: network: server", {click("settings"), click("tab:network"), click("serverTile")},
       {click("button-Cancel"), click("tab:Home")}},
      // The session toolbar collapsed to its handle, then each of its menus.
      {"session", "session: collapsed toolbar", {click("remote_toolbar_collapse"), waitGone("remote_toolbar_body")},
       {click("remote_toolbar_collapse"), waitFor("remote_toolbar_body")}},
      {"session", "session: actions menu", {click("toolbar-control"), waitFor("toolbar-menu/toolbar-menu-entries")}, {key("Escape"), waitGone("toolbar-menu/toolbar-menu-entries")}},
      {"session", "session: display menu", {click("toolbar-display"), waitFor("toolbar-menu/toolbar-menu-entries")}, {key("Escape"), waitGone("toolbar-menu/toolbar-menu-entries")}},
      {"session", "session: keyboard menu", {click("toolbar-keyboard"), waitFor("toolbar-menu/toolbar-menu-entries")}, {key("Escape"), waitGone("toolbar-menu/toolbar-menu-entries")}},
      {"session", "session: chat menu", {click("toolbar-chat"), waitFor("toolbar-menu/toolbar-menu-entries")}, {key("Escape"), waitGone("toolbar-menu/toolbar-menu-entries")}},
      // The display menu's submenus, opened from their entries.
      {"session", "session: display menu: image quality",
       {click("toolbar-display"), waitFor("toolbar-menu/toolbar-menu-entries"), click("submenu:Image Quality"), waitFor("toolbar-submenu-entries")},
       {key("Escape"), key("Escape"), waitGone("toolbar-menu/toolbar-menu-entries")}},
      {"session", "session: display menu: codec",
       {click("toolbar-display"), waitFor("toolbar-menu/toolbar-menu-entries"), click("submenu:Codec"), waitFor("toolbar-submenu-entries")},
       {key("Escape"), key("Escape"), waitGone("toolbar-menu/toolbar-menu-entries")}},
      {"session", "session: display menu: resolution",
       {click("toolbar-display"), waitFor("toolbar-menu/toolbar-menu-entries"), click("resolutionSubmenu"), waitFor("toolbar-submenu-entries")},
       {key("Escape"), key("Escape"), waitGone("toolbar-menu/toolbar-menu-entries")}},
      // The custom scale: its slider shows in the menu once chosen.
      {"session", "session: display menu: custom scale",
       {click("toolbar-display"), waitFor("toolbar-menu/toolbar-menu-entries"), click("view_mode_custom"), waitFor("custom-scale-controls")},
       {click("view_mode_adaptive"), waitGone("toolbar-menu/toolbar-menu-entries")}},
      {"session", "session: keyboard menu: trackpad speed",
       {click("toolbar-keyboard"), waitFor("toolbar-menu/toolbar-menu-entries"), click("trackpadSpeed"), waitFor("trackpadField")},
       {key("Escape"), waitGone("trackpadField")}},
      // A window narrower than its toolbar: the toolbar is cut to the window and scrolls.
      {"session", "session: narrow window", {resize(kSession, 600, 480)}, {resize(kSession, 1300, 740)}, false},
      // The question covers the window: at the window's least size (its tab strip alone) it
      // has no room to show in, so it is held to the default size.
      {"session-tabs", "session tabs: close question", {closeWindow(kSession), waitFor("confirmClosingTabs")},
       {key("Escape"), waitGone("confirmClosingTabs")}, false},
      {"signed-out", "settings: network: proxy", {click("settings"), click("tab:network"), click("proxyTile")},
       {key("Escape"), click("tab:Home")}},
      // The terminal's clipboard notice: a program of the remote shell asks to write the clipboard.
      {"terminal", "terminal: clipboard notice",
       {click("terminal:123456789_1"), type("printf '\\033]52;c;aGVsbG8=\\a'\n"), waitFor("terminal-clipboard-notice")},
       {click("negative"), waitGone("terminal-clipboard-notice")}},
      {"terminal", "terminal: tab menu", {rightClick("tab:123456789_1")}, {key("Escape")}, false},
      {"camera", "camera: tab menu", {rightClick("tab:123456789")}, {key("Escape")}, false},
      // A rule forwarded, then taken out again.
      {"port-forward", "port forward: a rule",
       {click("local-port"), type("0"), click("remote-port"), type("22"), click("add"), waitFor("rule-0")},
       {click("remove"), waitGone("rule-0")}},
      // The RDP form opens as a tab of the same window; it stays, so it comes last.
      {"port-forward", "port forward: RDP", {handOver("tarnwicktechnician://rdp/123456780"), waitFor("new-rdp")}, {}},
      // The connection manager's other cards: the connected one beside its chat, the file copy
      // beside its file log.
      {"cm", "cm: connected with chat", {click("tab:1"), waitFor("cmCard1")}, {click("tab:3"), waitFor("cmCard3")}},
      {"cm", "cm: file log", {click("tab:2"), waitFor("cmCard2")}, {click("tab:3"), waitFor("cmCard3")}},
      // The connected peer is in a voice call: its audio input button opens the menu of input devices.
      {"cm", "cm: audio input menu", {click("tab:1"), waitFor("cmCard1"), click("cmAudioInput")},
       {key("Escape"), click("tab:3"), waitFor("cmCard3")}, false},
      // The download of the offered release; its dialog stays, so it comes last.
      {"update", "update: downloading", {click("cardButton"), waitFor("updateProgress")}, {}},
      // Phone set-up: the QR code and matching code, then an invitation in place of the phone.
      {"host", "host: phone set-up", {click("host-set-up"), waitFor("host-pair-qr")}, cancelPhoneSetup()},
      {"host", "host: phone set-up: invitation",
       {click("host-set-up"), waitFor("host-pair-qr"), click("host-pair-use-invitation"), waitFor("host-pair-invitation")},
       cancelPhoneSetup()},
      {"host", "host: phone set-up: invitation to confirm",
       {click("host-set-up"), waitFor("host-pair-qr"), click("host-pair-use-invitation"), waitFor("host-pair-invitation"),
        type("TWI-4821-7730"), click("host-pair-send-invitation"), waitFor("host-pair-invitation-group")},
       cancelPhoneSetup()},
      // Approved: the name typed with a space stays in the field and the dialog stays open.
      {"host", "host: phone set-up: approved, name typed",
       [] {
         std::vector<Step> steps = approveByInvitation();
         for (Step s : {focusIn("host-pair-name"), type("Front Desk"), waitEnabled("host-pair-finish"), focusIn("host-pair-name")})
           steps.push_back(s);
         return steps;
       }(),
       cancelPhoneSetup()},
      // Phone set-up whose agent cannot be run: its error, and a new request offered.
      {"host-unavailable", "host: phone set-up refused", {click("host-set-up"), waitFor("host-pair-error"), waitFor("host-pair-start")},
       cancelPhoneSetup()},
      {"host-enrolled", "host: modules", {click("host-modules"), waitFor("modules-refresh")}, {key("Escape"), waitGone("modules-refresh")}},
      // The keyboard shortcuts page: its switch at the General tab's end turns the shortcuts on
      // and shows (once the tab is built again, at its top) the row that opens the page; back,
      // they are turned off again.
      {"signed-out", "settings: shortcuts",
       joined(joined({click("settings"), click("tab:general")}, generalTabEnd(), {click("shortcutsEnable")}), generalTabEnd(),
              {click("shortcutsConfigureRow"), waitFor("DesktopKeyboardShortcutsPage")}),
       joined({click("shortcutsBack")}, generalTabEnd(), {click("shortcutsEnable"), click("tab:Home")})},
      {"signed-out", "settings: shortcuts: Reset to defaults",
       joined(joined({click("settings"), click("tab:general")}, generalTabEnd(), {click("shortcutsEnable")}), generalTabEnd(),
              {click("shortcutsConfigureRow"), click("shortcutsResetToDefaults"), waitFor("shortcutResetCancel")}),
       joined({click("shortcutResetCancel"), click("shortcutsBack")}, generalTabEnd(), {click("shortcutsEnable"), click("tab:Home")})},
  };
  return all;
}

}  // namespace tarnwick::app::walk
