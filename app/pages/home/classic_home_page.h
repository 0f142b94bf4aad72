#pragma once
// The home page of app names other than the two products: this computer's ID and one-time
// password with one card of news or advice on the left, the connection page on the right.
#include <QSize>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/native/lifetime.h"

namespace tarnwick::app {

class WindowContext;
class UiTimer;
struct HomeState;

// The card of the left pane, as the builds and the core's answers choose it.
struct HelpCardFacts {
  bool customClient = false, installed = false, installedLowerVersion = false, disableInstallation = false;
  bool incomingOnly = false, outgoingOnly = false, updateCardClosed = false;
  std::string updateUrl, uriPrefix, appName, newVersion, systemError;
};
struct HelpCard {
  enum class Kind { none, update, systemError, install, upgrade, quit } kind = Kind::none;
  std::string title, text, button, help, link;
  bool closeButton = false;
};
// The first card whose rule applies: update, system error, install or upgrade, the incoming-only
// build's "Quit", or none.
HelpCard chooseHelpCard(const HelpCardFacts& facts);

// The web pages the home page opens; fixed when the program is built.
std::string projectDownloadUrl();
std::string projectReleaseNotesUrl(const std::string& version);

class ClassicHomePage final : public QWidget {
 public:
  ClassicHomePage(WindowContext& instance, std::shared_ptr<HomeState> state, QWidget* parent = nullptr);
  ~ClassicHomePage() override;

  // The incoming-only build's window follows the size of the left pane.
  void updateWindowSize();
  QSize storedHomeSize() const { return homeSize_; }
  const HelpCard& currentCard() const { return card_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildLeftPane();
  // The pane again in the window's theme: its logo and boards take the theme's colours when built.
  void rebuildLeftPane();
  QWidget* buildTip();
  QWidget* buildIDBoard();
  QWidget* buildPasswordBoard();
  void rebuildPasswordBoard();
  void rebuildCards();
  QWidget* buildInstallCard(const HelpCard& card);
  void scheduleWindowSize();

  WindowContext& instance_;
  std::shared_ptr<HomeState> state_;
  bool incomingOnly_ = false, outgoingOnly_ = false, customClient_ = false;
  bool updateCardClosed_ = false;
  bool firstFrameDone_ = false, cardsShown_ = false;
  HelpCard card_;
  QWidget* leftPane_ = nullptr;
  QWidget* leftColumn_ = nullptr;
  QWidget* cardArea_ = nullptr;
  QWidget* passwordBoard_ = nullptr;
  QSize homeSize_{280, 300};
  int serverListener_ = 0, updateUrlListener_ = 0, errorListener_ = 0;
  std::unique_ptr<UiTimer> sizeTimer_, firstFrameTimer_;
  LifetimeToken windowAlive_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
