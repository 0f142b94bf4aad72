#pragma once
// The address-book view and the device-group view of the account: signed out only "Login",
// after a failed account refresh only the network-error panel, otherwise the books with the
// tag panel and the peers of the current book, or the device groups and users with the peers
// of the one picked. They read and change only the models.
#include <QPointer>
#include <cstdint>
#include <string>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/shell/peer.h"
#include "app/native/lifetime.h"

class QLineEdit;
class QPushButton;

namespace tarnwick::app {

class ShellContext;
namespace models {
class UserModel;
class AbModel;
class GroupModel;
}  // namespace models

// What shows a view's peers: given the view's filter, the widget of the peers that pass it.
// Absent, the views show the cards of their peers in a plain grid.
using PeersArea = std::function<QWidget*(std::function<bool(const Peer&)> filter)>;

// A tag chip: the tag's name after a dot in its colour, drawn filled in that colour while
// `selected`; "Untagged" shows its translation and no dot. `onClick` runs on a click.
QPushButton* addressBookTag(ShellContext& ctx, const std::string& tag, std::uint32_t color, bool selected,
                            std::function<void()> onClick);

class AddressBookView : public QWidget {
 public:
  AddressBookView(ShellContext& ctx, models::UserModel& user, models::AbModel& ab, QWidget* parent = nullptr,
                  PeersArea peersArea = {});
  ~AddressBookView() override;
  void rebuild();
  // The tag menu's "ab_web_console_tip": the account server's own pages in the browser.
  void openWebConsole();

 private:
  QWidget* buildBody();
  // The closed book selector, and the list it opens with its search field on top.
  QWidget* bookSelector();
  QWidget* openBookList(QWidget* anchor);
  void showTagMenu(QWidget* anchor);
  void addIdDialog();
  void addTagDialog();

  ShellContext& ctx_;
  models::UserModel& user_;
  models::AbModel& ab_;
  PeersArea peersArea_;
  QWidget* body_ = nullptr;
  // Bodies that left the view and wait for the loop to delete them; the view deletes those
  // still there when it goes, since they reach the view and its models.
  std::vector<QPointer<QWidget>> dropped_;
  std::vector<std::function<void()>> unlisten_;
  bool rebuilding_ = false;
  Lifetime lifetime_;
};

class MyGroupView : public QWidget {
 public:
  MyGroupView(ShellContext& ctx, models::UserModel& user, models::GroupModel& group, QWidget* parent = nullptr,
              PeersArea peersArea = {});
  ~MyGroupView() override;
  void rebuild();

 private:
  ShellContext& ctx_;
  models::UserModel& user_;
  // The search field, kept across rebuilds; made on first use.
  QLineEdit* searchField();

  models::GroupModel& group_;
  PeersArea peersArea_;
  QPointer<QLineEdit> search_;
  QWidget* body_ = nullptr;
  // Bodies that left the view and wait for the loop to delete them; the view deletes those
  // still there when it goes, since they reach the view and its models.
  std::vector<QPointer<QWidget>> dropped_;
  std::vector<std::function<void()>> unlisten_;
  bool rebuilding_ = false;
};

}  // namespace tarnwick::app
