// The console's Settings dialog with its tabs and key mapping, the File tab's folders, the
// Windows version badge and the Host update rollouts against the demo service.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>

#include "app/shell/ffi.h"
#include "app/shell/theme.h"
#include "app/shell/testing/drawn_icon.h"
#include "app/pages/admin/tarnwick_host_rollouts.h"
#include "app/pages/technician/tarnwick_settings.h"
#include "app/pages/technician/tarnwick_windows_icon.h"
#include "app/pages/technician/tests/console_fixture.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKey;
using engine::testing::tap;
using testing::ConsoleFixture;
using testing::waitUntil;
using webservice::Reply;

// A Downloads folder that answers when the test says so.
struct HeldDownloads {
  // A folder never given ends when the test does, so the dialog's wait on it ends too.
  ~HeldDownloads() { answer.complete(); }
  // Completed with a folder by the test, or with nothing by the destructor. The options' lambda
  // reaches it through this, so the struct has to be declared before the dialogs that use it and
  // so outlive them.
  Completer<std::string> answer;
  TarnwickFileSettings::Options options() {
    TarnwickFileSettings::Options o;
    // The dialog's load stays suspended here until the test completes the answer. Completing it
    // without a value makes value_or turn the missing folder into an empty string.
    o.downloads = [this]() -> QCoro::Task<std::string> {
      Future<std::string> f = answer.future();
      auto v = co_await f;
      co_return v.value_or("");
    };
    // Stands in for the folder picker and answers at once, so browse() can be awaited without
    // anybody choosing.
    o.chooseFolder = []() -> QCoro::Task<std::optional<std::string>> { co_return "/srv/chosen"; };
    return o;
  }
};

// Reads the mapping through the list boxes, then through savedMacMapping directly. "fn" is no
// valid choice for the option key, so that box falls back to Alt; "shift" is valid for the
// function key and shows as Shift; control has nothing saved and stays Control.
TEST(SettingsDialogTest, TabsFollowTheRoleAndTheMappingReadsTheSavedOptions) {
  ConsoleFixture f;
  ShellContext& shell = *f.window.instance->shell();
  auto& local = f.window.core.localOptions;
  local["tarnwick-mac-option-key"] = "fn";        // the function key's value only
  local["tarnwick-mac-function-key"] = "shift";
  local["tarnwick-cmd-windows-key"] = "Y";
  HeldDownloads downloads;
  TarnwickSettings::Options options;
  options.file = downloads.options();
  auto api = f.makeApi();
  {
    // The technician dialog lives in its own block, so it is gone before the saved options change
    // and the admin dialog is built.
    TarnwickSettings technician(shell, api, false, options);
    EXPECT_EQ(technician.tabCount(), 3);
    EXPECT_EQ(findByKey(&technician, "settings-tab-admin"), nullptr);
    EXPECT_EQ(findByKey(&technician, "settings-admin"), nullptr);
    auto shown = [&](const char* key) { return qobject_cast<QComboBox*>(findByKey(&technician, key))->currentText().toStdString(); };
    EXPECT_EQ(shown("mac-key-option"), "Alt");
    EXPECT_EQ(shown("mac-key-function"), "Shift");
    EXPECT_EQ(shown("mac-key-control"), "Control");
    EXPECT_EQ(shown("mac-key-command"), "Windows key");
    // No command key is saved, but the flag is Y: the box shows the Windows key and cannot be
    // changed.
    EXPECT_FALSE(findByKey(&technician, "mac-key-command")->isEnabled());
    // Each key's label, an arrow drawn as a picture, then its list box.
    technician.resize(780, 520);
    technician.show();
    auto* page = findByKey(&technician, "settings-general");
    ASSERT_TRUE(page);
    // One arrow for each of the four keys: option, function, control and command. A count other
    // than four means a row lost its arrow or drew two.
    const auto arrows = page->findChildren<QLabel*>("icon-arrow_forward");
    EXPECT_EQ(arrows.size(), 4);
    for (QLabel* arrow : arrows) {
      EXPECT_TRUE(arrow->isVisible());
      EXPECT_TRUE(testing::showsPicture(arrow));
    }
  }
  local["tarnwick-mac-command-key"] = "alt";  // a valid value wins over the Windows-key flag
  EXPECT_EQ(savedMacMapping(f.window.core, "command", "control"), "alt");
  // With the flag and the saved value both gone, the last argument comes back, which makes it the
  // default.
  local.erase("tarnwick-cmd-windows-key");
  local.erase("tarnwick-mac-command-key");
  EXPECT_EQ(savedMacMapping(f.window.core, "command", "control"), "control");

  std::vector<std::shared_ptr<TarnwickApi>> opened;
  // Records the call instead of opening the rollouts dialog. It is set before the admin dialog is
  // built, since the options are handed over in the constructor.
  options.openRollouts = [&](std::shared_ptr<TarnwickApi> a) { opened.push_back(std::move(a)); };
  TarnwickSettings admin(shell, api, true, options);
  EXPECT_EQ(admin.tabCount(), 4);
  // The entries draw their icons instead of carrying symbols that a font may lack.
  for (const char* key : {"settings-tab-general", "settings-tab-file", "settings-tab-invites", "settings-tab-admin"}) {
    auto* entry = qobject_cast<QPushButton*>(findByKey(&admin, key));
    ASSERT_TRUE(entry) << key;
    EXPECT_FALSE(entry->icon().isNull()) << key;
  }
  tap(findByKey(&admin, "settings-tab-admin"));
  // Tabs count from 0, so the admin tab is the fourth and last; the technician's three tabs keep
  // the same places without it.
  EXPECT_EQ(admin.selected(), 3);
  admin.setStyleSheet(styleSheetFor(shell.theme().current()));  // as its window styles it
  admin.resize(780, 520);
  admin.show();
  auto* update = qobject_cast<QPushButton*>(findByKey(&admin, "settings-update-hosts"));
  ASSERT_TRUE(update && update->isVisible());
  EXPECT_EQ(update->text(), "Update Hosts");
  EXPECT_TRUE(testing::drawsIcon(update));
  EXPECT_GE(testing::iconContrast(update), 3.0) << "the icon reads on the filled button";
  tap(findByKey(&admin, "settings-update-hosts"));
  ASSERT_EQ(opened.size(), 1u);
  // Pointers are compared: the button has to hand on the very API object the dialog was given, not
  // a new one.
  EXPECT_EQ(opened[0], api);
}

TEST(SettingsDialogTest, TheFileTabFillsDownloadsKeepsEditsAndSaves) {
  ConsoleFixture f;
  ShellContext& shell = *f.window.instance->shell();
  auto& local = f.window.core.localOptions;
  // Blanks alone count as no saved folder, which is why the field later takes the Downloads
  // folder. The remote folder below is trimmed, so " Documents " selects the Documents entry.
  local["tarnwick-file-local-folder"] = "   ";
  local["tarnwick-file-remote-folder"] = " Documents ";
  HeldDownloads downloads;
  TarnwickSettings::Options options;
  options.file = downloads.options();
  TarnwickSettings dialog(shell, f.makeApi(), false, options);
  dialog.show();
  TarnwickFileSettings& page = *dialog.filePage();
  auto* field = qobject_cast<QLineEdit*>(findByKey(&page, "file-settings-local"));
  auto* remote = qobject_cast<QComboBox*>(findByKey(&page, "file-settings-remote"));
  // While Downloads is resolved only the remote list box can be used.
  EXPECT_TRUE(page.loading());
  EXPECT_FALSE(field->isEnabled());
  EXPECT_FALSE(findByKey(&page, "file-settings-browse")->isEnabled());
  EXPECT_FALSE(findByKey(&page, "file-settings-save")->isEnabled());
  EXPECT_TRUE(remote->isEnabled());
  EXPECT_EQ(remote->currentText(), "Documents");
  // Completing the answer only makes the waiting coroutine ready to go on; the wait below lets it
  // run before the field is read.
  downloads.answer.complete("/home/tech/Downloads");
  ASSERT_TRUE(waitUntil([&] { return !page.loading(); }));
  EXPECT_EQ(field->text(), "/home/tech/Downloads");

  // An edit survives a visit to another tab; the folder button fills the field only.
  tap(findByKey(&dialog, "settings-tab-file"));
  QCoro::waitFor(page.browse());
  EXPECT_EQ(field->text(), "/srv/chosen");
  // Still the three blanks from the start: choosing a folder changes the field, and nothing is
  // stored before save().
  EXPECT_EQ(local["tarnwick-file-local-folder"], "   ");
  remote->setCurrentText("Desktop");
  tap(findByKey(&dialog, "settings-tab-general"));
  tap(findByKey(&dialog, "settings-tab-file"));
  EXPECT_EQ(field->text(), "/srv/chosen");
  // Saving trims the field, so the stored value is "/srv/files" without the blanks around it.
  field->setText("  /srv/files  ");
  QCoro::waitFor(page.save());
  EXPECT_TRUE(page.saved());
  EXPECT_EQ(local["tarnwick-file-local-folder"], "/srv/files");
  EXPECT_EQ(local["tarnwick-file-remote-folder"], "Desktop");

  // From here writes to the local options fail. The page was saved a moment ago, so saved() has to
  // fall back to false; the message shows and Save stays enabled for another try.
  f.window.core.writeError = "disk full";
  QCoro::waitFor(page.save());
  EXPECT_FALSE(page.saved());
  EXPECT_EQ(page.error(), std::string(kFileSettingsNotSaved));
  EXPECT_TRUE(findByKey(&page, "file-settings-save")->isEnabled());
}

// A width of 0 means no badge at all. Names are matched exactly: "server" is known and has a label
// without a badge, while "Server" and "2022" fall through to the label for a version not yet
// reported, as the empty string does.
TEST(WindowsBadgeTest, VersionsBadgesAndLabels) {
  struct Case {
    const char* version;
    int width;
    const char* label;
  } cases[] = {
      {"7", 13, "Windows 7"},   {"8", 13, "Windows 8"},     {"8.1", 21, "Windows 8.1"},
      {"10", 17, "Windows 10"}, {"11", 17, "Windows 11"},   {"server", 0, "Windows Server"},
      {"Server", 0, "Windows — version not yet reported"}, {"2022", 0, "Windows — version not yet reported"},
      {"", 0, "Windows — version not yet reported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarnwickWindowsBadgeWidth(c.version), c.width) << c.version;
    EXPECT_EQ(tarnwickWindowsLabel(c.version), c.label) << c.version;
    TarnwickWindowsIcon icon(c.version, Qt::white);
    EXPECT_EQ(icon.toolTip().toStdString(), c.label);
    EXPECT_EQ(icon.accessibleName().toStdString(), c.label);
    QWidget* badge = findByKey(&icon, "windows-version-badge");
    EXPECT_EQ(badge != nullptr, c.width > 0) << c.version;
    if (badge) {
      // The badge sits in the bottom right corner of a 30 by 30 mark. For "8.1" the width is 21,
      // so it starts at x = 9 and ends at 30; the height runs from 17 to 17 + 13 = 30.
      EXPECT_EQ(badge->geometry(), QRect(30 - c.width, 17, c.width, 13)) << c.version;
    }
  }
  // The mark's blue fills the panes; the gap between them stays clear.
  QPixmap picture = tarnwickWindowsIconPixmap("", Qt::white);
  // An empty version draws no badge, so nothing covers the panes. Pixel (5, 8) lies inside a pane
  // and (11, 8) in the gap, where an alpha of 0 shows that the white passed in is not painted
  // behind the mark.
  const QImage image = picture.toImage();
  EXPECT_EQ(image.pixelColor(5, 8), QColor(0x39, 0x7B, 0xE2));
  EXPECT_EQ(image.pixelColor(11, 8).alpha(), 0);
}

// Rollouts.

struct RolloutFixture {
  // The page has to be open before signing in, and its API is what open() gives to the dialogs.
  // The outcome is kept in signedIn because ASSERT macros return from the function and cannot be
  // used in a constructor.
  RolloutFixture() {
    f.window.instance->shell()->setNavigatorRoot(f.window.host.rootWidget());
    f.open();
    signedIn = f.signIn();
  }
  // Builds the dialog with a confirm question that answers itself with the given value, then waits
  // for the first load to finish. Replies a test wants for that load have to be registered before
  // this call.
  std::unique_ptr<TarnwickHostRollouts> open(bool confirm = true) {
    auto dialog = std::make_unique<TarnwickHostRollouts>(*f.window.instance->shell(), f.page->api(),
                                                         [confirm](std::size_t) -> QCoro::Task<bool> { co_return confirm; });
    waitUntil([&] { return !dialog->busy(); });
    return dialog;
  }
  ConsoleFixture f;
  bool signedIn = false;
};

// Builds the service's answer with a fixed pattern. Odd numbers are in g-lab and even ones in
// g-desk; every third Host, starting with d2, is not eligible. So d5 is in lab but cannot be
// selected, while d7 can. The rollout is given as JSON text, and "null" means there is none.
base::Json fleetOf(int count, const char* rollout = "null") {
  // Made an array at once, so that a count of 0 still gives an empty list and not null.
  base::Json devices = base::Json::array();
  for (int i = 0; i < count; ++i)
    devices.push_back({{"id", "d" + std::to_string(i)},
                       {"name", "Host " + std::to_string(i)},
                       {"computerName", "PC-" + std::to_string(i)},
                       {"groups", base::Json::array({{{"id", i % 2 ? "g-lab" : "g-desk"}, {"name", i % 2 ? "lab" : "Desk"}}})},
                       {"eligible", i % 3 != 2},
                       {"installedVersion", "2.4.1"},
                       {"available", {{"version", "2.5.0"}}},
                       {"reason", "Ready"}});
  return {{"devices", devices}, {"rollout", base::Json::parse(rollout)}};
}

TEST(HostRolloutsTest, SelectionRulesKeepListOrderAndTheCap) {
  RolloutFixture r;
  ASSERT_TRUE(r.signedIn);
  // Of 800 Hosts 266 are not eligible, which leaves 534: enough to run into the cap of 500.
  r.f.service.fixture().reply("GET", "/api/admin/host-updates", Reply::json(200, fleetOf(800).dump()));
  auto d = r.open();
  ASSERT_TRUE(d->error() == std::nullopt) << *d->error();
  // Each group appears once, although 400 Hosts belong to it.
  EXPECT_EQ(d->groupList(), (std::vector<std::pair<std::string, std::string>>{{"g-desk", "Desk"}, {"g-lab", "lab"}}));
  d->setGroupFilter("g-lab");
  d->selectAllEligible();  // the filter does not narrow it
  ASSERT_EQ(d->selection().size(), 500u);
  EXPECT_EQ(d->selection()[0], "d0");
  EXPECT_EQ(d->selection()[1], "d1");
  EXPECT_EQ(d->selection()[2], "d3");
  d->check("d749", true);  // a 501st does not fit
  EXPECT_EQ(d->selection().size(), 500u);
  // Replaces the selection instead of adding to it: d0 was first before and is gone now. The lab
  // group has 267 eligible Hosts, so this choice stays under the cap.
  d->selectGroup();
  EXPECT_EQ(d->selection()[0], "d1");
  EXPECT_EQ(d->selection()[1], "d3");
  EXPECT_EQ(d->selection()[2], "d7");  // d5 is not eligible
  for (const auto& id : d->selection()) EXPECT_EQ(std::stoi(id.substr(1)) % 2, 1) << id;
  d->clearSelection();
  d->check("d2", true);  // not eligible
  d->check("d3", true);
  d->check("d4", true);
  EXPECT_EQ(d->selection(), (std::vector<std::string>{"d3", "d4"}));
  // The third action is the start button; its text follows the number selected and drops the
  // plural for one.
  EXPECT_EQ(qobject_cast<QPushButton*>(d->actions()[2])->text(), "Update 2 Hosts");

  // A refresh drops what is no longer eligible and a filter whose group is gone.
  base::Json next = fleetOf(6);
  // d4 is selected and loses its eligibility, while d3 keeps it. Moving every Host to g-desk below
  // removes the lab group the filter still names, so the filter falls back to empty.
  next["devices"][4]["eligible"] = false;
  for (auto& dev : next["devices"]) dev["groups"] = base::Json::array({{{"id", "g-desk"}, {"name", "Desk"}}});
  r.f.service.fixture().reply("GET", "/api/admin/host-updates", Reply::json(200, next.dump()));
  QCoro::waitFor(d->refresh());
  EXPECT_EQ(d->selection(), std::vector<std::string>{"d3"});
  EXPECT_EQ(d->groupFilter(), "");
  EXPECT_EQ(qobject_cast<QPushButton*>(d->actions()[2])->text(), "Update 1 Host");
}

TEST(HostRolloutsTest, TickingAHostKeepsTheListWhereItIs) {
  RolloutFixture r;
  ASSERT_TRUE(r.signedIn);
  r.f.service.fixture().reply("GET", "/api/admin/host-updates", Reply::json(200, fleetOf(60).dump()));
  auto d = r.open();
  // Small enough that 60 rows do not fit. Without something to scroll, an unchanged position would
  // prove nothing, hence the check on the maximum below.
  d->resize(640, 420);
  engine::testing::showWindow(d.get());
  auto* scroll = d->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  QScrollBar* bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum() / 2);
  const int scrolledTo = bar->value();
  // The first box the user sees in the middle of the list.
  QCheckBox* box = nullptr;
  // Boxes scrolled out of the viewport still count as visible in Qt, but their visible region is
  // empty. Disabled boxes are passed over because a tap could not tick them.
  for (auto* b : d->findChildren<QCheckBox*>())
    if (b->isEnabled() && !b->visibleRegion().isEmpty()) {
      box = b;
      break;
    }
  ASSERT_TRUE(box);
  const QString key = box->objectName();
  const QPoint where = box->mapTo(d.get(), box->rect().center());
  // A QPointer turns null when its widget is deleted, so it tells whether the tap rebuilt the row
  // before the plain pointer is used again.
  QPointer<QCheckBox> same = box;
  tap(box);
  ASSERT_TRUE(same) << "the row was rebuilt under the pointer";
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(bar->value(), scrolledTo);
  // The box's object name ends in the Host's id, which starts after the first 13 characters.
  EXPECT_EQ(d->selection(), std::vector<std::string>{key.mid(13).toStdString()});
  EXPECT_EQ(findByKey(d.get(), "rollout-count")->property("text").toString().left(10), "1 selected");
  // The next click at the same place unticks the same Host.
  EXPECT_EQ(box->mapTo(d.get(), box->rect().center()), where);
  tap(box);
  EXPECT_TRUE(d->selection().empty());
  // The periodic refresh rebuilds the rows but keeps the place and the focus.
  box->setFocus();
  QCoro::waitFor(d->refresh());
  EXPECT_EQ(bar->value(), scrolledTo);
  ASSERT_TRUE(QApplication::focusWidget());
  // Compared by name, since the refresh builds new rows and the old box may no longer exist.
  EXPECT_EQ(QApplication::focusWidget()->objectName(), key);
}

TEST(HostRolloutsTest, StartStopAndResultsAtTheDemoService) {
  RolloutFixture r;
  ASSERT_TRUE(r.signedIn);
  auto d = r.open();
  EXPECT_FALSE(d->showResults());
  d->selectAllEligible();
  // Copied before the start, because a successful start empties the selection.
  const std::vector<std::string> ids = d->selection();
  ASSERT_GT(ids.size(), 1u);
  QCoro::waitFor(d->start());
  EXPECT_TRUE(d->showResults());
  EXPECT_TRUE(d->selection().empty());
  ASSERT_TRUE(d->running());
  std::string posted;
  // Loading the dialog uses the same path with GET, so only a POST counts; the last one wins.
  for (const auto& req : r.f.service.fixture().requestsTo("/api/admin/host-updates"))
    if (req.method == "POST") posted = req.body;
  const base::Json expected = {{"deviceIds", ids}};
  // The dumped texts are compared, so the ids have to be posted in selection order with no further
  // field beside them.
  EXPECT_EQ(posted, expected.dump());
  // A dialog opened while the rollout runs shows its results at once; later refreshes
  // leave the view alone.
  auto again = r.open();
  ASSERT_TRUE(again->running());
  EXPECT_TRUE(again->showResults());
  // Goes back to the Hosts view by hand. If a refresh chose the view again, the running rollout
  // would bring the results back.
  again->setShowResults(false);
  QCoro::waitFor(again->refresh());
  EXPECT_FALSE(again->showResults());

  auto* stop = d->actions()[1];
  EXPECT_TRUE(stop->isVisibleTo(d.get()));
  QCoro::waitFor(d->stop());
  EXPECT_EQ(d->rollout()->value("status", ""), "stopping");
  EXPECT_FALSE(stop->isEnabled());  // shown, but a stop is already on its way
  // The stop was sent through the first dialog, so the second learns of it only by asking the
  // service. Each pass refreshes once until the rollout has gone from "stopping" to "stopped".
  ASSERT_TRUE(waitUntil([&] {
    QCoro::waitFor(again->refresh());
    return !again->running();
  }));
  EXPECT_EQ(again->rollout()->value("status", ""), "stopped");
}

TEST(HostRolloutsTest, AFailedStartKeepsTheSelectionUntilTheErrorClears) {
  RolloutFixture r;
  ASSERT_TRUE(r.signedIn);
  r.f.service.fixture().reply("GET", "/api/admin/host-updates", Reply::json(200, fleetOf(4).dump()));
  // The start is refused, and the text in the reply's error field is what the dialog shows, word
  // for word.
  r.f.service.fixture().reply("POST", "/api/admin/host-updates", Reply::json(409, R"({"error":"A Host changed."})"));
  auto d = r.open();
  d->check("d0", true);
  QCoro::waitFor(d->start());
  EXPECT_EQ(d->error(), "A Host changed.");
  EXPECT_EQ(d->selection(), std::vector<std::string>{"d0"});
  EXPECT_FALSE(d->actions()[2]->isEnabled());
  d->check("d1", true);  // locked while the error shows
  EXPECT_EQ(d->selection().size(), 1u);
  // A refresh that succeeds clears the error. d0 is still selected and eligible, so the start
  // button works again.
  QCoro::waitFor(d->refresh());
  EXPECT_FALSE(d->error());
  EXPECT_TRUE(d->actions()[2]->isEnabled());
  // Declining the question sends nothing.
  auto declined = r.open(false);
  declined->check("d0", true);
  // Forgets the POST of the failed start above, so that one found below could only come from the
  // declined dialog. Its GETs are allowed.
  r.f.service.fixture().clearRequests();
  QCoro::waitFor(declined->start());
  for (const auto& req : r.f.service.fixture().requestsTo("/api/admin/host-updates")) EXPECT_EQ(req.method, "GET");
}

}  // namespace
}  // namespace tarnwick::app
