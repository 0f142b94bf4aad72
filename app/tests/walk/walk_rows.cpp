#include "app/tests/walk/walk_rows.h"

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

// The console's sign-in with the stand-in service's first account.
std::vector<Step> signIn() {
  return {click("email"), type("$user"), click("password"), type("$password"), key("Return"), waitFor("fleet-view")};
}

const std::string kSession = "Remote computer - Tarnwick Viewer";

// Names and data of the stand-in service and core, shown as they are in every language.
const std::vector<std::string> kServiceData = {"Tarnwick", "Dana Admin", "PC-0", "Reception", "Front Desk", "Front Office", "Warehouse",
                                               "Accounts", "Lab", "Loading Bay", "Remote Sites", "Stock Room", "Dispatch", "Test Rig",
                                               "@demo.tarnwick.test"};

}  // namespace

const std::vector<Group>& groups() {
  static const std::vector<Group> all = {
      {"signed-out", {}, "", {waitFor("sign-in-view")}, switchTheme("radio:dark"), switchTheme("radio:light"), kServiceData},
      {"console", {}, "", signIn(), switchTheme("radio:dark"), switchTheme("radio:light"), kServiceData},
      // The classic home page of another app name, with recent and favourite peers.
      {"home", {}, kClassicCore, {waitFor("connectBox")}, switchTheme("radio:dark", "connectBox"),
       switchTheme("radio:light", "connectBox"), {"front", "418", "ana", "CorvexaDesk"}},
      // The file-transfer window beside the main one.
      {"file-transfer", {}, "", {waitFor("sign-in-view"), handOver("tarnwicktechnician://file-transfer/123456789"), waitFor(kSession + "/fileTransferBody")},
       switchTheme("radio:dark"), switchTheme("radio:light"), {"123456789", "Downloads", "C:\\", "standin"}},
      // The install window, on a stand-in core that offers to run without installing.
      {"install", {"--install"}, R"("install": {"path": "C:\\Program Files\\TarnwickTechnician", "show_run_without_install": true})",
       {waitFor("InstallPage")}, {}, {}, {"C:\\Program Files"}},
      // A session window beside the main one, opened by a launch link handed to the running viewer.
      {"session", {}, "", {waitFor("sign-in-view"), handOver("tarnwicktechnician://123456789"), waitFor(kSession + "/DesktopTab")},
       switchTheme("radio:dark"), switchTheme("radio:light"), {"123456789"},
       // Small, the window moves its toolbar over the moving picture, whose next frame races the
       // grab: what shows under the handle then is not steady.
       false},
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
      // The main window's own Settings, tab by tab.
      {"signed-out", "settings: general", {click("settings"), click("tab:general")}, {click("tab:Home")}},
      {"signed-out", "settings: security", {click("settings"), click("tab:safety")}, {click("tab:Home")}},
      {"signed-out", "settings: network", {click("settings"), click("tab:network")}, {click("tab:Home")}},
      {"signed-out", "settings: display", {click("settings"), click("tab:display")}, {click("tab:Home")}},
      {"signed-out", "settings: account", {click("settings"), click("tab:account")}, {click("tab:Home")}},
      {"signed-out", "settings: printer", {click("settings"), click("tab:printer")}, {click("tab:Home")}},
      {"signed-out", "settings: about", {click("settings"), click("tab:about")}, {click("tab:Home")}},
      {"signed-out", "settings: network: server", {click("settings"), click("tab:network"), click("serverTile")},
       {key("Escape"), click("tab:Home")}},
      {"signed-out", "settings: network: proxy", {click("settings"), click("tab:network"), click("proxyTile")},
       {key("Escape"), click("tab:Home")}},
  };
  return all;
}

}  // namespace tarnwick::app::walk
