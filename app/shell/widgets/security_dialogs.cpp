/*
 * Builds and runs the dialogs for the security settings: the two whitelists, this computer's ID,
 * two-factor sign-in, the Telegram bot, the unlock PIN and the trusted devices. A dialog is a
 * builder handed to the dialog manager and run again after setState, so whatever must outlast a
 * rebuild (typed text, errors, busy flags, selections) sits in shared state that the builder and
 * its button actions both hold. Buttons start free coroutines that ask the core, then either close
 * the dialog or write an error into that state through setState. Builders and coroutines keep the
 * ShellContext by reference, so it has to outlive any open dialog and any request still running.
 */
#include "app/shell/widgets/security_dialogs.h"

#include <qrencode.h>
#include <re2/re2.h>

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/dialog_core.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/text_helpers.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_2fa_field.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/trusted_device.h"
#include "app/shell/widgets/validation_rule.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

namespace {

using Manager = OverlayDialogManager;

Manager& dialogs(ShellContext& ctx) { return ctx.globalFFI().dialogManager(); }

// Cuts the text at runs of whitespace, commas and semicolons. A run counts as one separator, so
// "a, b" gives a and b. A separator at either end leaves an empty entry there ("a," gives a and an
// empty one), and empty text gives a single empty entry, so callers have to deal with empties.
std::vector<std::string> splitEntries(const std::string& text) {
  static const RE2 sep("([\\s,;\\n]+)");
  std::vector<std::string> out;
  re2::StringPiece rest(text), match;
  const char* start = text.data();
  while (RE2::FindAndConsume(&rest, sep, &match)) {
    // The match points into the text itself, so the entry is the stretch from the end of the last
    // separator to the start of this one.
    out.emplace_back(start, match.data());
    start = match.data() + match.size();
  }
  // The last entry has no separator after it and is added here; without this, "a,b" would lose its
  // b.
  out.emplace_back(start, text.data() + text.size());
  return out;
}

// Puts entries back into the comma-separated form in which the core stores a list. Entries cannot
// hold a comma themselves, because splitEntries cuts at commas.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i];
  return s;
}


// Also called on a chip already on screen, by the text handler of changeIdDialog, so it sets the
// whole look again and not just the colour.
void paintChip(QLabel* chip, bool passes) {
  chip->setProperty("passes", passes);
  chip->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 10px; padding: 2px 8px;")
                          .arg(passes ? "#4CAF50" : "#E57373"));
}

QLabel* ruleChip(const std::string& name, bool passes) {
  auto* chip = new QLabel(QString::fromStdString(name));
  chip->setObjectName(QString::fromStdString("rule-" + name));
  paintChip(chip, passes);
  return chip;
}

// Lives outside the widgets because a rebuild replaces them: the new field starts from the text
// kept here, and saveList reads that text without touching a widget.
struct WhitelistState {
  std::shared_ptr<TextEditingController> text = std::make_shared<TextEditingController>();
  QString error;
  bool saving = false;
};

// The list field takes the focus as its dialog shows (a field cannot take it before).
class WhitelistField final : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  void showEvent(QShowEvent* event) override {
    QPlainTextEdit::showEvent(event);
    // A field locked by a fixed option is disabled and is left without the focus.
    if (isEnabled()) setFocus(Qt::OtherFocusReason);
  }
};

QWidget* whitelistField(std::shared_ptr<WhitelistState> s, bool fixed) {
  auto* field = new WhitelistField(s->text->text);
  field->setObjectName("whitelistField");
  field->setEnabled(!fixed);
  field->setMinimumHeight(120);
  // Copies each edit back into the state, so that the rebuild which shows an error or the progress
  // bar does not lose what was typed.
  QObject::connect(field, &QPlainTextEdit::textChanged, [s, field] { s->text->text = field->toPlainText(); });
  return field;
}

// Last step of both OK and Clear. The parameters are taken by value on purpose: the button's
// lambda that started the coroutine may be destroyed while the write is pending, whereas copies in
// the coroutine's frame last until it ends.
QCoro::Task<void> storeAndClose(ShellContext& ctx, std::string key, std::string value, Callback callback,
                                Manager::Close<bool> close) {
  auto written = co_await ctx.core().mainSetOption(key, value);
  if (!written) ctx.log("Failed to store " + key + ": " + written.error());
  // The callback comes before the close, so the caller refreshes its view while the dialog is
  // still up. Cancel never gets here and so does not run it.
  if (callback) callback();
  close(true);
}

// Selects the option key, the tips, the title and the way entries are checked; the dialog and the
// saving are otherwise the same for both lists.
enum class ListKind { ip, id };

// Checks the whole list before storing any of it: one bad entry puts an error in the dialog and
// leaves the stored option as it was. The error text names the first entry that failed.
QCoro::Task<void> saveList(ShellContext& ctx, ListKind kind, std::string emptyForm, std::shared_ptr<WhitelistState> s,
                           Manager::SetState setState, Callback callback, Manager::Close<bool> close) {
  setState([s] {
    s->error.clear();
    s->saving = true;
  });
  std::string text = text_helpers::trimmedText(s->text->text.toStdString());
  std::vector<std::string> entries;
  // Blank text skips the checks and ends up as emptyForm below. It must not reach firstInvalidIp,
  // which would take it for one empty, invalid entry.
  if (!text.empty()) {
    if (kind == ListKind::ip) {
      const std::string bad = firstInvalidIp(text, entries);
      if (!bad.empty()) {
        setState([&ctx, s, bad] {
          s->error = QString::fromStdString(translate(ctx, "Invalid IP") + " " + bad);
          s->saving = false;
        });
        co_return;
      }
    } else {
      for (auto& e : splitEntries(text)) {
        // Stray separators are forgiven in the ID list: "a,,b," saves a and b. The IP list is
        // stricter, since firstInvalidIp reports an empty entry.
        if (e.empty()) continue;
        for (uint c : QString::fromStdString(e).toUcs4()) {
          // Refuses control characters: those below 32, and 127 to 159. Tabs and line breaks do
          // not get this far, because splitEntries has already cut at them. The text is walked as
          // whole code points, so a character outside the basic plane is not seen as two halves.
          if (c < 32 || (c >= 127 && c <= 159)) {
            setState([&ctx, s, e] {
              s->error = QString::fromStdString(translate(ctx, "Invalid ID") + " " + e);
              s->saving = false;
            });
            co_return;
          }
        }
        entries.push_back(e);
      }
    }
  }
  std::string value = joined(entries);
  // An ID text of nothing but separators passes the loop with no entries, and is stored the same
  // way as a cleared list.
  if (value.empty()) value = emptyForm;
  // This key must stay the same as the one listDialog reads for the kind, or the dialog would show
  // one option and write another.
  co_await storeAndClose(ctx, kind == ListKind::ip ? "whitelist" : "id-whitelist", value, callback, close);
}

// Reads the stored list before showing the dialog, so the first build already has its text. The
// task ends once the dialog is up, not when it closes; a store is reported through the callback.
QCoro::Task<void> listDialog(ShellContext& ctx, ListKind kind, Callback callback) {
  const std::string key = kind == ListKind::ip ? "whitelist" : "id-whitelist";
  const std::string emptyForm = defaultOptionWhitelist(ctx);
  auto s = std::make_shared<WhitelistState>();
  auto stored = co_await ctx.core().mainGetOption(key);
  const std::string current = stored.value_or("");
  // The stored form of an empty list leaves the field blank instead of showing up as an entry.
  // Other values go one entry to a line: "a,b" becomes two lines, which splitEntries takes apart
  // again on saving.
  if (current != emptyForm) {
    QString lines = QString::fromStdString(current);
    lines.replace(',', '\n');
    s->text->text = lines;
  }
  // With a fixed option the list can be read but not changed: the field is disabled, and Clear and
  // OK are left out further down. If the lookup fails, the list counts as editable.
  const bool fixed = isOptionFixed(ctx, key).value_or(false);
  dialogs(ctx).show<bool>([&ctx, kind, key, emptyForm, s, fixed, callback](
                              Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(translatedText(ctx, "whitelist_sep"));
    if (kind == ListKind::ip) {
      l->addWidget(translatedText(ctx, "whitelist_cidr_tip"));
    } else {
      l->addWidget(translatedText(ctx, "id_whitelist_wildcard_tip"));
      l->addWidget(translatedText(ctx, "id_whitelist_caveat_tip"));
    }
    l->addWidget(whitelistField(s, fixed));
    l->addWidget(errorLine(ctx, s->error, "whitelistError"));
    if (s->saving) l->addWidget(thinProgressBar());
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, kind == ListKind::ip ? "IP Whitelisting" : "ID whitelisting");
    p.content = body;
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); })};
    if (!fixed) {
      p.actions.push_back(outlinedButton(ctx, "Clear", [&ctx, key, emptyForm, callback, close] {
        // Clear goes straight to the store and ignores the text in the field, so a list with an
        // invalid entry can still be cleared.
        storeAndClose(ctx, key, emptyForm, callback, close);
      }));
      p.actions.push_back(filledButton(ctx, "OK", [&ctx, kind, emptyForm, s, setState, callback, close] {
        saveList(ctx, kind, emptyForm, s, setState, callback, close);
      }));
    }
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

// The change of this computer's ID.
struct ChangeIdState {
  // Shared by the builder, the text handler and the polling in changeId, so it stays alive for as
  // long as one of them still holds it, even after the dialog has gone.
  std::shared_ptr<TextEditingController> text = std::make_shared<TextEditingController>();
  QString error;
  bool busy = false;
  Lifetime shown;  // ends when the dialog closes
  std::vector<std::unique_ptr<ValidationRule>> rules;
};

// Checks the new ID against the rules, hands it to the core, then polls for the outcome. Answers
// of " ", " " and then an empty one mean two waits followed by a close; other text is an error to
// show.
QCoro::Task<void> changeId(ShellContext& ctx, std::shared_ptr<ChangeIdState> s, Manager::SetState setState,
                           Manager::Close<bool> close) {
  ctx.log("onSubmit");
  const std::string newId = s->text->text.trimmed().toStdString();
  std::string failing;
  for (const auto& r : s->rules) {
    if (r->validate(newId)) continue;
    // Collects all the broken rules, so that the user sees them together: "1ab" breaks both the
    // letter rule and the length rule, and both names appear, separated by a comma.
    failing += (failing.empty() ? "" : ", ") + r->name();
  }
  if (!failing.empty()) {
    setState([&ctx, s, failing] { s->error = QString::fromStdString(translate(ctx, "Prompt") + ":  " + failing); });
    co_return;
  }
  setState([s] {
    s->error.clear();
    s->busy = true;
  });
  if (!ctx.dialogCore) co_return;
  ctx.dialogCore->mainChangeId(newId);
  // The core answers a single blank while it works. Polling stops with the dialog, and after
  // a minute without an answer.
  const auto start = ctx.timers().now();
  std::string status = " ";
  while (true) {
    auto answer = co_await ctx.dialogCore->mainGetAsyncStatus();
    // The dialog can be closed during either await in this loop. The check has to follow the await
    // at once, before setState or close is used on a dialog that is gone.
    if (s->shown.expired()) co_return;
    status = answer.value_or("");
    // A failed call counts as a final answer: its error text replaces the status and is shown like
    // a refusal by the core.
    if (!answer) status = answer.error();
    if (status != " ") break;
    // Tested after the status, so an answer that comes in late, but on this very poll, is still
    // taken and not reported as a timeout.
    if (ctx.timers().now() - start >= kChangeIdLimit) {
      setState([&ctx, s] {
        s->busy = false;
        s->error = QString::fromStdString(translate(ctx, "Prompt") + ": " + translate(ctx, "Timeout"));
      });
      co_return;
    }
    auto waited = co_await ctx.timers().delay(std::chrono::milliseconds(100));
    if (!waited || s->shown.expired()) co_return;
  }
  // An empty status is the core's sign that the ID was changed. Text is a message key, which is
  // translated below and shown under the field.
  if (status.empty()) {
    close(true);
    co_return;
  }
  setState([&ctx, s, status] {
    s->busy = false;
    s->error = QString::fromStdString(translate(ctx, "Prompt") + ": " + translate(ctx, status));
  });
}

QImage qrImage(const std::string& text, int size) { return qrCodeImage(text, size); }

// Started by the OK button and by the code field's ready callback. The core is used without a null
// check because change2fa, which opens this dialog, returns early when there is none.
QCoro::Task<void> verify2fa(ShellContext& ctx, std::shared_ptr<TextEditingController> code,
                            std::shared_ptr<QString> error, Manager::SetState setState, Callback callback,
                            Manager::Close<bool> close) {
  auto ok = co_await ctx.dialogCore->mainVerify2Fa(code->text.trimmed().toStdString());
  // A failed call is treated like a wrong code: the dialog stays open and 2FA is not reported as
  // enabled.
  if (ok.value_or(false)) {
    if (callback) callback();
    close(true);
    co_return;
  }
  setState([&ctx, error] { *error = QString::fromStdString(translate(ctx, "wrong-2fa-code")); });
}

QCoro::Task<void> verifyBot(ShellContext& ctx, std::shared_ptr<TextEditingController> token,
                            std::shared_ptr<std::pair<QString, bool>> state, Manager::SetState setState,
                            Callback callback, Manager::Close<bool> close) {
  const std::string t = token->text.trimmed().toStdString();
  // Without a token there is nothing to ask the core, and the dialog stays as it is.
  if (t.empty()) co_return;
  setState([state] {
    state->first.clear();
    // While this flag is up the builder puts a progress bar in place of OK, so a second check
    // cannot be started from the button. It has to come down again on refusal, or OK would not
    // return.
    state->second = true;
  });
  auto answer = co_await ctx.dialogCore->mainVerifyBot(t);
  // The core's answer and a failed call are folded into one text: empty means the token was
  // accepted, and the rest is shown as the error.
  const std::string refusal = answer ? *answer : answer.error();
  if (refusal.empty()) {
    if (callback) callback();
    close(true);
    co_return;
  }
  setState([&ctx, state, refusal] {
    state->first = QString::fromStdString(translate(ctx, refusal));
    state->second = false;
  });
}

// Removes the ticked devices in the core, then from the list the dialog draws. Both lists are
// shared with the builder, so the rebuild at the end shows the result without reading the devices
// again.
QCoro::Task<void> deleteTrusted(ShellContext& ctx, std::shared_ptr<std::vector<TrustedDevice>> devices,
                                std::shared_ptr<std::vector<std::vector<std::uint8_t>>> selected,
                                Manager::SetState setState) {
  if (selected->empty()) co_return;
  // Equal sizes stand for "all ticked", which holds because the check boxes put a device's id into
  // the selection at most once. With three devices and three ticks the core gets one clear call;
  // with two ticks it gets the two ids.
  if (selected->size() == devices->size()) {
    co_await ctx.dialogCore->mainClearTrustedDevices();
    devices->clear();
  } else {
    co_await ctx.dialogCore->mainRemoveTrustedDevices(hwidsJson(*selected));
    std::erase_if(*devices, [&selected](const TrustedDevice& d) {
      return std::find(selected->begin(), selected->end(), d.hwid) != selected->end();
    });
  }
  // Must come after the erase above, which reads the selection. Ids left here would upset the size
  // comparison next time.
  selected->clear();
  // The state has already been changed, so this call has nothing to apply and just has the table
  // drawn again.
  setState({});
}

}  // namespace

// Returns the first entry that is neither an IPv4 nor an IPv6 address, with or without a prefix
// length, or an empty string when all pass. The entries are filled in either way, so the caller
// need not split the text again.
std::string firstInvalidIp(const std::string& text, std::vector<std::string>& entries) {
  static const RE2 v4(
      "^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|"
      "2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)(\\/([1-9]|[1-2][0-9]|"
      "3[0-2])){0,1}$");
  // Either a form shortened with "::" or eight full groups, then an optional prefix of 1 to 128:
  // "fe80::1/64" passes, as does "::1".
  static const RE2 v6(
      "^(((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*::((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*|((?:[0-9A-"
      "Fa-f]{1,4}))((?::[0-9A-Fa-f]{1,4})){7})(\\/([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])){0,1}$");
  entries = splitEntries(text);
  for (const auto& e : entries) {
    // An empty entry is returned as a blank, since an empty result would tell the caller that the
    // list is valid.
    if (!RE2::FullMatch(e, v4) && !RE2::FullMatch(e, v6)) return e.empty() ? std::string(" ") : e;
  }
  return {};
}

// Draws the text as a square QR code of the given side in pixels. If the text cannot be encoded,
// the image comes back plain white, so callers always get one of the size they asked for.
QImage qrCodeImage(const std::string& text, int size) {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(Qt::white);
  // Version 0 lets the library pick the smallest symbol that fits, and the last argument keeps
  // upper and lower case apart, which matters for a URI. The result belongs to the caller and is
  // released with QRcode_free below.
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return image;
  const int n = code->width;
  const int quiet = 2;
  // The light margin of two modules on each side is part of the division. For a 21-module code at
  // 160 pixels a cell is 160 / 25 = 6.4 pixels, and the first module starts at 12.8.
  const double cell = static_cast<double>(size) / (n + 2 * quiet);
  QPainter p(&image);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (code->data[y * n + x] & 1) p.drawRect(QRectF((x + quiet) * cell, (y + quiet) * cell, cell, cell));
  QRcode_free(code);
  return image;
}

QCoro::Task<void> changeWhiteList(ShellContext& ctx, Callback callback) {
  co_await listDialog(ctx, ListKind::ip, std::move(callback));
}

QCoro::Task<void> changeIdWhiteList(ShellContext& ctx, Callback callback) {
  co_await listDialog(ctx, ListKind::id, std::move(callback));
}

// The rules are made once and kept in the state, since the chips and changeId both go through
// them. The upper length of 16 also appears as the field's maxLength and in the counter, so these
// have to change together.
void changeIdDialog(ShellContext& ctx) {
  auto s = std::make_shared<ChangeIdState>();
  s->rules.push_back(std::make_unique<RegexValidationRule>(ctx, "starts with a letter", "^[a-zA-Z]"));
  s->rules.push_back(std::make_unique<LengthRangeValidationRule>(ctx, 6, 16));
  s->rules.push_back(std::make_unique<RegexValidationRule>(ctx, "allowed characters", "^[\\w-]*$"));
  auto closed = dialogs(ctx).show<bool>([&ctx, s](Manager::SetState setState, Manager::Close<bool> close,
                                                  QWidget*) -> QWidget* {
    const QString trimmedText = s->text->text.trimmed();
    auto* body = new QWidget;
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(translatedText(ctx, "id_change_tip"));
    DialogTextFieldParams fp;
    fp.title = QString::fromStdString(translate(ctx, "Your new ID"));
    fp.controller = s->text;
    fp.maxLength = 16;
    if (!s->error.isEmpty()) fp.errorText = s->error;
    auto* counter = new QLabel(QString::number(trimmedText.size()) + "/16");
    counter->setObjectName("idCounter");
    fp.suffixIcon = counter;
    auto* field = new DialogTextField(ctx, fp);
    field->setObjectName("newId");
    l->addWidget(field);
    auto* chips = new QWidget;
    auto* cl = new QHBoxLayout(chips);
    cl->setContentsMargins(0, 0, 0, 0);
    // Filled in the order of the rules: the text handler pairs chip i with rule i.
    std::vector<QLabel*> ruleChips;
    for (const auto& r : s->rules) {
      ruleChips.push_back(ruleChip(r->name(), r->validate(trimmedText.toStdString())));
      cl->addWidget(ruleChips.back());
    }
    cl->addStretch();
    l->addWidget(chips);
    // Each change redraws the counter, the chips and the error line where they are: building
    // the dialog again would take the field away from under the keys being typed.
    QObject::connect(field->field(), &QLineEdit::textChanged, field, [s, field, counter, ruleChips] {
      const QString now = s->text->text.trimmed();
      counter->setText(QString::number(now.size()) + "/16");
      for (std::size_t i = 0; i < ruleChips.size() && i < s->rules.size(); ++i)
        paintChip(ruleChips[i], s->rules[i]->validate(now.toStdString()));
      if (!s->error.isEmpty()) {
        s->error.clear();
        // Takes the old error off the live field. Clearing the state alone would not show until
        // the next rebuild.
        field->setErrorText(std::nullopt);
      }
    });
    if (s->busy) l->addWidget(thinProgressBar());
    // Starts the coroutine without awaiting it; a QCoro task goes on running after its Task object
    // is dropped.
    auto submit = [&ctx, s, setState, close] { changeId(ctx, s, setState, close); };
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, "Change ID");
    p.content = body;
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }), filledButton(ctx, "OK", submit)};
    p.onSubmit = submit;
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
  // This is what stops the polling in changeId: it looks at the same lifetime after its awaits and
  // leaves once it has expired.
  closed.then([s] { s->shown.expire(); });
}

// Works as a switch. If 2FA is already set up, it is turned off without a dialog and the trusted
// devices are cleared with it; otherwise a new secret is generated and has to be confirmed with a
// code.
QCoro::Task<void> change2fa(ShellContext& ctx, Callback callback) {
  if (!ctx.dialogCore) co_return;
  DialogCore& core = *ctx.dialogCore;
  if (core.mainHasValid2FaSync().value_or(false)) {
    co_await ctx.core().mainSetOption("2fa", "");
    co_await core.mainClearTrustedDevices();
    if (callback) callback();
    co_return;
  }
  const std::string setup = (co_await core.mainGenerate2Fa()).value_or("");
  std::string secret;
  // Takes the value up to the next "&": from "secret=ABC&issuer=X" it gets ABC. It is shown as
  // selectable text for those who cannot scan; the QR code carries the whole setup string.
  RE2::PartialMatch(setup, "secret=([^&]+)", &secret);
  auto code = std::make_shared<TextEditingController>();
  auto error = std::make_shared<QString>();
  dialogs(ctx).show<bool>([&ctx, setup, secret, code, error, callback](
                              Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    auto verify = [&ctx, code, error, setState, callback, close] {
      verify2fa(ctx, code, error, setState, callback, close);
    };
    auto* body = new QWidget;
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(translatedText(ctx, "enable-2fa-desc", true, true));
    auto* qr = new QLabel;
    qr->setObjectName("qrCode");
    qr->setPixmap(QPixmap::fromImage(qrImage(setup, 160)));
    qr->setFixedSize(160, 160);
    l->addWidget(qr, 0, Qt::AlignHCenter);
    auto* secretLine = new QLabel(QString::fromStdString(secret));
    secretLine->setObjectName("secret");
    secretLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    secretLine->setStyleSheet("font-size: 12px;");
    l->addWidget(secretLine, 0, Qt::AlignHCenter);
    QPushButton* ok = filledButton(ctx, "OK", verify);
    ok->setEnabled(isSixDigitCode(code->text));
    // The field's change handler may run after a rebuild has deleted this button, so it holds a
    // guarded pointer that turns null by then.
    QPointer<QPushButton> okRef = ok;
    Dialog2FaFieldParams fp;
    fp.controller = code;
    fp.title = "Verification code";
    if (!error->isEmpty()) fp.errorText = *error;
    fp.onChanged = [code, error, okRef] {
      // An edit drops the wrong-code message from the state, so a later build does not show it
      // beside a new code.
      error->clear();
      if (okRef) okRef->setEnabled(isSixDigitCode(code->text));
    };
    fp.readyCallback = verify;
    l->addWidget(new Dialog2FaField(ctx, fp));
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, "enable-2fa-title");
    p.content = body;
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }), ok};
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

// A switch like change2fa: a working bot is removed at once, and without one the dialog asks for a
// token, which verifyBot has the core check.
QCoro::Task<void> changeBot(ShellContext& ctx, Callback callback) {
  if (!ctx.dialogCore) co_return;
  if (ctx.dialogCore->mainHasValidBotSync().value_or(false)) {
    co_await ctx.core().mainSetOption("bot", "");
    if (callback) callback();
    co_return;
  }
  auto token = std::make_shared<TextEditingController>();
  auto state = std::make_shared<std::pair<QString, bool>>();  // error, checking
  dialogs(ctx).show<bool>([&ctx, token, state, callback](Manager::SetState setState, Manager::Close<bool> close,
                                                         QWidget*) -> QWidget* {
    DialogTextFieldParams fp;
    fp.hintText = QString::fromStdString(translate(ctx, "Token"));
    fp.controller = token;
    auto* field = new DialogTextField(ctx, fp);
    field->setObjectName("botToken");
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, "Telegram bot");
    p.content =
        column({translatedText(ctx, "enable-bot-desc", true, true), field, errorLine(ctx, state->first, "botError")});
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); })};
    if (state->second) {
      p.actions.push_back(thinProgressBar());
    } else {
      p.actions.push_back(filledButton(ctx, "OK", [&ctx, token, state, setState, callback, close] {
        verifyBot(ctx, token, state, setState, callback, close);
      }));
    }
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

// Both fields start with the current PIN, so confirming without an edit passes the comparison. The
// new PIN goes to the core trimmed.
void changeUnlockPinDialog(ShellContext& ctx, const std::string& pin, Callback callback) {
  struct State {
    std::shared_ptr<TextEditingController> pin = std::make_shared<TextEditingController>();
    std::shared_ptr<TextEditingController> confirm = std::make_shared<TextEditingController>();
    QString pinError, confirmError;
  };
  auto s = std::make_shared<State>();
  s->pin->text = s->confirm->text = QString::fromStdString(pin);
  const int maxLength = ctx.dialogCore ? static_cast<int>(ctx.dialogCore->mainMaxEncryptLen().value_or(0)) : 0;
  dialogs(ctx).show<bool>([&ctx, s, maxLength, callback](Manager::SetState setState, Manager::Close<bool> close,
                                                         QWidget*) -> QWidget* {
    auto submit = [&ctx, s, setState, callback, close] {
      // Old errors go first, so that a second attempt shows just its own. The clearing becomes
      // visible with the setState of a failing path; on success the dialog closes anyway.
      s->pinError.clear();
      s->confirmError.clear();
      if (s->pin->text.trimmed() != s->confirm->text.trimmed()) {
        setState([&ctx, s] {
          s->confirmError = QString::fromStdString(translate(ctx, "The confirmation is not identical."));
        });
        return;
      }
      const std::string answer =
          ctx.dialogCore ? ctx.dialogCore->mainSetUnlockPin(s->pin->text.trimmed().toStdString()).value_or("") : "";
      if (answer.empty()) {
        if (callback) callback();
        close(true);
        return;
      }
      // A non-empty answer is the core's reason for refusing the PIN. It is translated and shown
      // under the PIN field, while a mismatch goes under the confirmation.
      setState([&ctx, s, answer] { s->pinError = QString::fromStdString(translate(ctx, answer)); });
    };
    auto field = [&ctx, maxLength](const QString& title, std::shared_ptr<TextEditingController> c, const QString& error,
                                   const char* key) {
      DialogTextFieldParams fp;
      fp.title = title;
      fp.obscureText = true;
      fp.controller = std::move(c);
      fp.maxLength = maxLength;
      if (!error.isEmpty()) fp.errorText = error;
      auto* f = new DialogTextField(ctx, fp);
      f->setObjectName(key);
      return f;
    };
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, "Set PIN");
    p.content =
        column({field("PIN", s->pin, s->pinError, "pin"), field(QString::fromStdString(translate(ctx, "Confirmation")),
                                                                s->confirm, s->confirmError, "confirmation")});
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }), filledButton(ctx, "OK", submit)};
    p.onSubmit = submit;
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

// Asks for the PIN and runs onSuccess on a match. The comparison is made here against the caller's
// copy. The typed text is trimmed but that copy is not, so it must come without outer spaces or it
// cannot match.
void checkUnlockPinDialog(ShellContext& ctx, const std::string& pin, Callback onSuccess) {
  auto text = std::make_shared<TextEditingController>();
  auto error = std::make_shared<QString>();
  dialogs(ctx).show<bool>([&ctx, pin, text, error, onSuccess](Manager::SetState setState, Manager::Close<bool> close,
                                                              QWidget*) -> QWidget* {
    auto submit = [&ctx, pin, text, error, onSuccess, setState, close] {
      if (text->text.trimmed().toStdString() == pin) {
        if (onSuccess) onSuccess();
        close(true);
        return;
      }
      setState([&ctx, error] { *error = QString::fromStdString(translate(ctx, "Wrong PIN")); });
    };
    PasswordWidgetParams pp;
    pp.controller = text;
    pp.autoFocus = true;
    pp.title = "PIN";
    pp.hintText = "";
    if (!error->isEmpty()) pp.errorText = *error;
    auto* pw = new PasswordWidget(ctx, pp);
    pw->setObjectName("pin");
    CustomAlertDialogParams p;
    p.content = pw;
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }), filledButton(ctx, "OK", submit)};
    p.onSubmit = submit;
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

// Reads the devices once, before the dialog opens. Ticks and deletions work on the two shared
// lists, and the table is built again from them.
QCoro::Task<void> manageTrustedDeviceDialog(ShellContext& ctx) {
  auto devices = std::make_shared<std::vector<TrustedDevice>>(co_await TrustedDevice::get(ctx));
  auto selected = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
  dialogs(ctx).show<bool>(
      [&ctx, devices, selected](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto* table = new QWidget;
        table->setObjectName("trustedDevices");
        auto* g = new QGridLayout(table);
        g->setHorizontalSpacing(16);
        auto* all = new QCheckBox;
        all->setObjectName("selectAll");
        // The test for an empty selection keeps the box unticked when there are no devices, where
        // 0 == 0 would tick it.
        all->setChecked(!selected->empty() && selected->size() == devices->size());
        // The clicked signal comes from the user and not from setChecked, so filling in the boxes
        // during a build does not set off another rebuild.
        QObject::connect(all, &QCheckBox::clicked, [devices, selected, setState](bool on) {
          setState([devices, selected, on] {
            selected->clear();
            if (on)
              for (const auto& d : *devices) selected->push_back(d.hwid);
          });
        });
        g->addWidget(all, 0, 0);
        const char* headers[] = {"Platform", "ID", "Username", "Days remaining"};
        for (int c = 0; c < 4; ++c) {
          auto* h = new QLabel(QString::fromStdString(translate(ctx, headers[c])));
          h->setStyleSheet("font-weight: bold;");
          g->addWidget(h, 0, c + 1);
        }
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        int row = 1;
        for (const auto& d : *devices) {
          auto* box = new QCheckBox;
          box->setObjectName(QString::fromStdString("device-" + d.id));
          box->setChecked(std::find(selected->begin(), selected->end(), d.hwid) != selected->end());
          // A copy, because the handler outlives this loop and deleteTrusted may shrink the list
          // that d refers to.
          auto hwid = d.hwid;
          QObject::connect(box, &QCheckBox::clicked, [selected, hwid, setState](bool on) {
            setState([selected, hwid, on] {
              // Erasing before adding keeps an id in the selection once at most, which the size
              // comparisons for "select all" and in deleteTrusted depend on.
              std::erase(*selected, hwid);
              if (on) selected->push_back(hwid);
            });
          });
          g->addWidget(box, row, 0);
          g->addWidget(new QLabel(QString::fromStdString(d.platform)), row, 1);
          g->addWidget(new QLabel(QString::fromStdString(d.id)), row, 2);
          g->addWidget(new QLabel(QString::fromStdString(d.name)), row, 3);
          g->addWidget(new QLabel(QString::fromStdString(d.daysRemaining(now))), row, 4);
          ++row;
        }
        auto remove = [&ctx, devices, selected, setState] {
          CommonConfirmDialog(ctx.globalFFI().dialogManager(), translate(ctx, "Confirm Delete") + "?",
                              [&ctx, devices, selected, setState] { deleteTrusted(ctx, devices, selected, setState); });
        };
        CustomAlertDialogParams p;
        p.title = dialogTitle(ctx, "Manage trusted devices");
        p.content = table;
        p.contentMaxWidth = 500;
        // With nothing ticked, Delete gets an empty callback. The choice is made at build time,
        // which is why ticking a box has to go through setState.
        p.actions = {filledButton(ctx, "Delete", selected->empty() ? Callback() : remove),
                     outlinedButton(ctx, "Close", [close] { close(false); })};
        p.onCancel = [close] { close(false); };
        return new CustomAlertDialog(ctx, std::move(p));
      });
}

void CommonConfirmDialog(OverlayDialogManager& dialogManager, const std::string& content, Callback onConfirm) {
  ShellContext& ctx = dialogManager.context();
  dialogManager.show<bool>(
      [&ctx, content, onConfirm](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto ok = [close, onConfirm] {
          // Closes before confirming, so the action starts with this dialog already out of the
          // way, and one that redraws the dialog beneath, as deleting trusted devices does, has
          // that one in front.
          close(true);
          if (onConfirm) onConfirm();
        };
        CustomAlertDialogParams p;
        p.content = dialogText(QString::fromStdString(content));
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }), filledButton(ctx, "OK", ok)};
        p.onSubmit = ok;
        p.onCancel = [close] { close(false); };
        return new CustomAlertDialog(ctx, std::move(p));
      });
}

bool whitelistNotEmpty(ShellContext& ctx) {
  const std::string v = ctx.core().mainGetOptionSync("whitelist").value_or("");
  // A lone comma also counts as an empty list, so it does not make the whitelist look active.
  return !v.empty() && v != ",";
}

bool idWhitelistNotEmpty(ShellContext& ctx) {
  const std::string v = ctx.core().mainGetOptionSync("id-whitelist").value_or("");
  return !v.empty() && v != ",";
}

bool isChangeIdDisabled(ShellContext& ctx) {
  // Just the exact value "Y" disables the setting; "y" or "true" would not. The two checks below
  // read their options the same way.
  return ctx.core().mainGetBuildinOption("disable-change-id").value_or("") == "Y";
}
bool isUnlockPinDisabled(ShellContext& ctx) {
  return ctx.core().mainGetBuildinOption("disable-unlock-pin").value_or("") == "Y";
}
bool isChangePermanentPasswordDisabled(ShellContext& ctx) {
  return ctx.core().mainGetBuildinOption("disable-change-permanent-password").value_or("") == "Y";
}

// Without a dialog core, or when the call fails, the answer is no, so callers see true after a
// positive reply from the core and in no other case.
QCoro::Task<bool> callMainCheckSuperUserPermission(ShellContext& ctx) {
  if (!ctx.dialogCore) co_return false;
  co_return (co_await ctx.dialogCore->mainCheckSuperUserPermission()).value_or(false);
}

}  // namespace tarnwick::app
