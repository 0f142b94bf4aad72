/*
 * Builds and shows message dialogs whose icon, colour and buttons follow from a type string.
 * msgBox dismisses what is open, works out which buttons apply, and gives the dialog manager a
 * builder that makes the content and buttons together. The content pairs an optional icon with the
 * translated title and text, in which web links become clickable. An insecure connection takes its
 * own path, where the choice is sent to the session. msgBoxCommon shows widgets the caller has
 * already made, and dismisses nothing first.
 */
#include "app/shell/widgets/msg_box.h"

#include <re2/re2.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/dialog_core.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/countdown_button.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_button.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {

namespace {

bool contains(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }
// "a: b: c" split at ": " gives three parts, and text without the separator gives one. A separator
// at the end adds an empty last part. `sep` must not be empty, or the loop would never advance.
std::vector<std::string> splitAll(const std::string& s, const std::string& sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, start)) {
    parts.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  parts.push_back(s.substr(start));
  return parts;
}

QString htmlEscaped(const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); }

void closeConnectionOfBox(ShellContext& ctx) {
  if (ctx.closeConnection) ctx.closeConnection(std::nullopt);
}

// The session id is taken by value so that the coroutine keeps it across the wait; the context and
// manager are references and must outlive it.
QCoro::Task<void> disconnectInsecure(ShellContext& ctx, OverlayDialogManager& dialogManager, std::string sessionId) {
  if (ctx.dialogCore) {
    // The refusal is awaited before the connection is closed. A failure is only logged, and the
    // disconnect goes ahead.
    auto answered = co_await ctx.dialogCore->sessionSetCommon(sessionId, "N");
    if (!answered) ctx.log("continue-insecure-connection: " + answered.error());
  }
  dialogManager.dismissAll();
  closeConnectionOfBox(ctx);
}

// Only tags the widget; the labels inside turn on text selection themselves.
QWidget* selectable(QWidget* content) {
  content->setProperty("role", "msgbox");
  return content;
}

}  // namespace

std::string linkTarget(const std::string& match) {
  // The link pattern runs up to the next white space and so swallows the punctuation that ends a
  // sentence. "page.html?!" becomes "page.html", while marks inside the link stay.
  static const RE2 trailing("[.,;!?]+$");
  std::string target = match;
  RE2::Replace(&target, trailing, "");
  return target;
}

std::string translateText(ShellContext& ctx, const std::string& text) {
  // A failure message is translated piece by piece, so "Failed to open: Access denied" looks up
  // "Failed to open" and "Access denied" separately and joins them again.
  if (text.starts_with("Failed") && text.find(": ", 1) != std::string::npos) {
    std::string joined;
    const auto parts = splitAll(text, ": ");
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) joined += ": ";
      joined += translate(ctx, parts[i]);
    }
    return joined;
  }
  const auto space = text.find(' ');
  if (space != std::string::npos) {
    const std::string first = text.substr(0, space);
    // The length check comes first because size() - 4 would wrap around for a shorter word. With
    // "abc_tip more words", "abc_tip" and "more words" are translated apart; any other text is
    // looked up whole.
    if (first.size() >= 4 && first.compare(first.size() - 4, 4, "_tip") == 0) {
      return translate(ctx, first) + " " + translate(ctx, text.substr(space + 1));
    }
  }
  return translate(ctx, text);
}

// The tests run in order and a later match replaces an earlier one: "error-info" first gets cancel
// and ends with info. A type that matches nothing has no icon.
std::optional<DialogIcon> msgboxIcon(const std::string& type) {
  std::optional<DialogIcon> icon;
  if (contains(type, "error") || type == "re-input-password") icon = DialogIcon::cancel;
  if (type == "wait-uac" || type == "wait-remote-accept-nook") {
    icon = DialogIcon::hourglass;
  } else if (contains(type, "success")) {
    icon = DialogIcon::checkCircle;
  }
  if (type == "on-uac" || type == "on-foreground-elevated") icon = DialogIcon::adminShield;
  if (contains(type, "info")) icon = DialogIcon::info;
  return icon;
}

// Here the first match wins, unlike in msgboxIcon, so a type holding both "success" and "error"
// takes the success colour. Only that colour depends on the brightness.
Argb msgboxColor(const std::string& type, Brightness brightness) {
  if (type == "input-password" || type == "custom-os-password") return 0xFFAD448E;
  if (contains(type, "success")) return brightness == Brightness::light ? 0xFF1E9E88 : 0xFF32BEA6;
  if (contains(type, "error") || type == "re-input-password") return 0xFFE04F5F;
  return 0xFF2C8CFF;
}

QWidget* createDialogContent(ShellContext& ctx, const std::string& text) {
  static const RE2 link("(https?://[^\\s]+)");
  auto* label = new QLabel;
  label->setObjectName("dialogContent");
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  // Both pieces point into `text` without copying it, which is what lets plainStart be compared
  // with its characters below.
  re2::StringPiece rest(text);
  re2::StringPiece match;
  QString html;
  std::vector<std::string> matches;
  // Marks where the text not yet written starts. For "see LINK now" the loop writes "see " and the
  // link, and " now" is left for after it.
  const char* plainStart = text.data();
  while (RE2::FindAndConsume(&rest, link, &match)) {
    html += htmlEscaped(std::string(plainStart, match.data()));
    // The href is the link's index, not its address: the first gets "0". The size is read before
    // the match is added, so it is the index this match will have.
    html += QStringLiteral("<a href=\"%1\" style=\"color:#2196F3; text-decoration: underline;\">%2</a>")
                .arg(matches.size())
                .arg(htmlEscaped(std::string(match)));
    matches.emplace_back(match);
    plainStart = match.data() + match.size();
  }
  if (matches.empty()) {
    // Without links the text is shown as plain text, so a "<" in it is not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(text));
    return label;
  }
  html += htmlEscaped(std::string(plainStart, text.data() + text.size()));
  label->setTextFormat(Qt::RichText);
  // Rich text would fold line breaks into spaces. They are replaced after the escaping, which
  // would otherwise turn the tags into visible text.
  label->setText(html.replace('\n', "<br>"));
  // With this on, the label would open links itself and not emit linkActivated, bypassing the
  // lookup below.
  label->setOpenExternalLinks(false);
  label->setCursor(Qt::PointingHandCursor);
  QObject::connect(label, &QLabel::linkActivated, label, [&ctx, matches](const QString& href) {
    bool ok = false;
    const auto index = href.toUInt(&ok);
    // Ignores an href that is not a number or is out of range, and does nothing when no launcher
    // is set.
    if (!ok || index >= matches.size() || !ctx.launchUrl) return;
    ctx.launchUrl(linkTarget(matches[index]));
  });
  return label;
}

QWidget* msgboxContent(ShellContext& ctx, const std::string& type, const std::string& title, const std::string& text) {
  auto* box = new QWidget;
  box->setObjectName("msgboxContent");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  if (auto icon = msgboxIcon(type)) {
    auto* iconLabel = new QLabel;
    iconLabel->setObjectName("msgboxIcon");
    const Argb colour = msgboxColor(type, ctx.theme().current().brightness);
    iconLabel->setPixmap(dialogIconPixmap(*icon, colour, 50));
    iconLabel->setFixedSize(50, 50);
    // Keeps the colour and icon readable as properties, since they cannot be told from the pixmap
    // directly.
    iconLabel->setProperty("argb", static_cast<qulonglong>(colour));
    iconLabel->setProperty("icon", static_cast<int>(*icon));
    row->addWidget(iconLabel, 0, Qt::AlignTop);
  }
  auto* column = new QVBoxLayout;
  column->setSpacing(8);
  auto* titleLabel = new QLabel(QString::fromStdString(translate(ctx, title)));
  titleLabel->setObjectName("msgboxTitle");
  titleLabel->setStyleSheet("font-size: 21px;");
  titleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(titleLabel);
  // The text is translated before links are searched for, so a link that exists only in the
  // translation becomes clickable too.
  column->addWidget(createDialogContent(ctx, translateText(ctx, text)));
  column->addStretch();
  row->addLayout(column, 1);
  return box;
}

void msgBox(const std::string& sessionId, const std::string& type, const std::string& title, const std::string& text,
            const std::string& link, OverlayDialogManager& dialogManager, MsgBoxOptions options) {
  ShellContext& ctx = dialogManager.context();
  dialogManager.dismissAll();
  // Joins all five strings, so a box that differs only in its text already has another tag.
  const std::string tag = sessionId + "-" + type + "-" + title + "-" + text + "-" + link;
  auto* manager = &dialogManager;

  if (contains(type, "insecure-connection")) {
    auto disconnect = [&ctx, manager, sessionId] { disconnectInsecure(ctx, *manager, sessionId); };
    auto keepGoing = [&ctx, manager, sessionId] {
      if (ctx.dialogCore) ctx.dialogCore->sessionSetCommon(sessionId, "Y");
      manager->dismissAll();
    };
    dialogManager.show<bool>(
        [&ctx, type, title, text, disconnect, keepGoing](OverlayDialogManager::SetState,
                                                         OverlayDialogManager::Close<bool>, QWidget*) -> QWidget* {
          DialogButtonOptions outlined;
          outlined.isOutline = true;
          CustomAlertDialogParams p;
          p.content = selectable(msgboxContent(ctx, type, title, text));
          p.contentMaxWidth = 500;
          p.actions = {dialogButton(ctx, "Continue", keepGoing, outlined), dialogButton(ctx, "Disconnect", disconnect)};
          // Submitting and cancelling both disconnect; only the Continue button keeps the
          // connection.
          p.onSubmit = disconnect;
          p.onCancel = disconnect;
          return new CustomAlertDialog(ctx, std::move(p));
        },
        false, false, tag);
    return;
  }

  // "connecting" gives Cancel alone and "error" gives OK alone. "success" is compared whole, so a
  // longer type containing it still gets OK, whereas "nook" counts anywhere in the type.
  const bool hasOk = !(type == "connecting" || type == "success" || contains(type, "nook"));
  const bool hasCancel = !(contains(type, "error") || contains(type, "nocancel") || type == "restarting");
  const bool hasClose = contains(type, "hasclose");
  // The title is compared before translation. Requiring the timeout here is what allows it to be
  // dereferenced when the button is made.
  const bool hasReconnect = options.reconnect && title == "Connection Error" && options.reconnectTimeout.has_value();
  const bool hasJumpLink = !link.empty();

  auto submit = [&ctx, manager, type, onSubmit = options.onSubmit] {
    // Dismissing comes first, so a box opened by the callback is not closed again at once.
    manager->dismissAll();
    if (onSubmit) {
      onSubmit();
    } else if (!contains(type, "custom") && ctx.desktopType != DesktopType::portForward) {
      closeConnectionOfBox(ctx);
    }
  };
  auto cancel = [manager] { manager->dismissAll(); };
  auto jumplink = [&ctx, link] {
    // A link that does not start with "http" still gets its button, but pressing it launches
    // nothing.
    if (link.starts_with("http") && ctx.launchUrl) ctx.launchUrl(link);
  };

  dialogManager.show<bool>(
      [&ctx, manager, sessionId, type, title, text, options, hasOk, hasCancel, hasClose, hasReconnect, hasJumpLink,
       submit, cancel,
       jumplink](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool>, QWidget*) -> QWidget* {
        DialogButtonOptions outlined;
        outlined.isOutline = true;
        std::vector<QWidget*> buttons;
        // Puts each new button first, so the row reads in reverse of the order below: OK, Cancel
        // and Close end up as Close, Cancel, OK.
        auto inFront = [&buttons](QWidget* b) { buttons.insert(buttons.begin(), b); };
        if (hasOk) {
          if (options.submitTimeout) {
            inFront(new CountDownButton(ctx, "OK", submit, *options.submitTimeout, true));
          } else {
            inFront(dialogButton(ctx, "OK", submit));
          }
        }
        if (hasCancel) inFront(dialogButton(ctx, "Cancel", cancel, outlined));
        if (hasClose) inFront(dialogButton(ctx, "Close", [manager] { manager->dismissAll(); }));
        if (hasReconnect) {
          // The callback needs the button, which is made only afterwards from that callback. The
          // shared holder is filled in between, and its guarded pointer turns null if the button
          // is deleted.
          auto holder = std::make_shared<QPointer<CountDownButton>>();
          auto reconnect = [holder, manager, sessionId, action = options.reconnect] {
            // Disabled before the action runs, so that a second press cannot start another
            // reconnect. The box itself is not dismissed here.
            if (*holder) (*holder)->button()->setEnabled(false);
            action(*manager, sessionId, false);
          };
          auto* button = new CountDownButton(ctx, "Reconnect", reconnect, *options.reconnectTimeout, false);
          *holder = button;
          inFront(button);
        }
        if (hasJumpLink) inFront(dialogButton(ctx, "JumpLink", jumplink));
        CustomAlertDialogParams p;
        p.content = selectable(msgboxContent(ctx, type, title, text));
        p.contentMaxWidth = 500;
        p.actions = std::move(buttons);
        // The handlers are set only together with their buttons, so a box without OK has no submit
        // action.
        if (hasOk) p.onSubmit = submit;
        if (hasCancel) p.onCancel = cancel;
        return new CustomAlertDialog(ctx, std::move(p));
      },
      false, false, tag);
}

Future<bool> msgBoxCommon(OverlayDialogManager& dialogManager, const std::string& title, QWidget* content,
                          std::vector<QWidget*> buttons) {
  ShellContext& ctx = dialogManager.context();
  // The widgets exist before the builder runs, so they are held by guarded pointers: a button
  // destroyed by then is left out and lost content reads as null.
  QPointer<QWidget> body = content;
  auto kept = std::make_shared<std::vector<QPointer<QWidget>>>();
  for (auto* b : buttons) kept->emplace_back(b);
  return dialogManager.show<bool>([&ctx, title, body, kept](OverlayDialogManager::SetState,
                                                            OverlayDialogManager::Close<bool> close,
                                                            QWidget*) -> QWidget* {
    CustomAlertDialogParams p;
    auto* titleLabel = new QLabel(QString::fromStdString(translate(ctx, title)));
    titleLabel->setObjectName("dialogTitle");
    p.title = titleLabel;
    p.content = body;
    p.contentMaxWidth = 500;
    for (auto& b : *kept)
      if (b) p.actions.push_back(b);
    // Cancelling closes the dialog without a value, which keeps it apart from an answer of false.
    p.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

}  // namespace tarnwick::app
