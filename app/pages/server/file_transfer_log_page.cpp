/*
 * Draws a list of file operations as cards, one per row, or a single card with a notice when there
 * are none. The page keeps no rows of its own: refresh() calls the function given at construction,
 * throws the old cards away and builds new ones. It runs once in the constructor and again on a
 * theme rebuild or when the owner calls it. Object names on the cards let cards() and
 * showsEmptyCard() tell the two kinds apart.
 */
#include "app/pages/server/file_transfer_log_page.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/text_format.h"
#include "app/shell/theme.h"
#include "app/shell/refresh_wrapper.h"
#include "app/pages/session/file_manager_icons.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {

namespace {
using widget_helpers::argb;
using widget_helpers::kAccent;


// The bar of a copy in progress, labelled with its percentage.
class LogBar final : public QWidget {
 public:
  LogBar(double fraction, QString label, QColor background, QColor ink)
      : fraction_(fraction), label_(std::move(label)), background_(background), ink_(ink) {
    setObjectName("logBar");
    setFixedHeight(14);
  }
  const QString& label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background_);
    p.drawRoundedRect(rect(), 7, 7);
    p.setBrush(kAccent);
    // The clamp keeps the fill inside the bar: a fraction of 1.2 fills it exactly, a negative one
    // not at all.
    const QRectF filled(0, 0, width() * std::clamp(fraction_, 0.0, 1.0), height());
    p.drawRoundedRect(filled, 7, 7);
    QFont small = font();
    small.setPixelSize(10);
    p.setFont(small);
    // The theme's text on the bar's ground, white where the accent has filled it.
    p.setPen(ink_);
    p.drawText(rect(), Qt::AlignCenter, label_);
    // The second pass draws the same label at the same place, clipped to the filled part. At a
    // width of 200 and a fraction of 0.5, the glyphs left of 100 turn white and the rest keep the
    // ink colour.
    p.setClipRect(filled);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, label_);
  }

 private:
  double fraction_;
  QString label_;
  QColor background_, ink_;
};

QLabel* secondary(const QString& text, const char* name) {
  auto* l = new QLabel(text);
  l->setObjectName(name);
  // Small, so in the palette's full text colour: a grey that reads on one theme's ground
  // fades on the other's.
  l->setStyleSheet("color: palette(text); font-size: 11px;");
  return l;
}

}  // namespace

// Rounds to the nearest whole percent: 2 of 3 gives "67%", and 999 of 1000 already gives "100%".
// An unknown or zero total gives "0%" instead of a division by zero. Nothing caps the result, so a
// finished size above the total reads as more than 100%.
std::string transferLogPercent(int64_t finishedSize, int64_t totalSize) {
  if (totalSize <= 0) return "0%";
  const double percent = static_cast<double>(finishedSize) / static_cast<double>(totalSize) * 100.0;
  return std::to_string(static_cast<int64_t>(std::llround(percent))) + "%";
}

FileTransferLogPage::FileTransferLogPage(ShellContext& ctx, Rows rows, QWidget* parent)
    : QWidget(parent), ctx_(ctx), rows_(std::move(rows)) {
  setObjectName("fileTransferLog");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  // statusList() sets list_, which refresh() needs, so it comes first.
  l->addWidget(statusList());
  // The cards are drawn in the theme they were made in.
  onRebuild(this, [this] { refresh(); });
  refresh();
}

std::string FileTransferLogPage::tr(const std::string& text) const { return translate(ctx_, text); }

QWidget* FileTransferLogPage::statusList() {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The body follows the viewport's width, so long names wrap instead of needing the horizontal
  // bar, which is turned off.
  scroll->setWidgetResizable(true);
  scroll->setMinimumWidth(200);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  list_ = new QVBoxLayout(body);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(6);
  scroll->setWidget(body);
  return scroll;
}

// Takes over the child through the layout. The fill flag only picks the object name; the caller
// gives the stretch that makes the card fill the list.
QWidget* FileTransferLogPage::generateCard(QWidget* child, bool fill) {
  auto* card = new QWidget;
  card->setObjectName(fill ? "emptyLogCard" : "logCard");
  card->setAttribute(Qt::WA_StyledBackground);
  // The palette's card colour (alternate-base), whatever the theme is when it paints.
  card->setStyleSheet("#" + card->objectName() + " { background: palette(alternate-base); border-radius: 15px; }");
  auto* l = new QVBoxLayout(card);
  l->setContentsMargins(10, 8, 10, 8);
  l->addWidget(child);
  return card;
}

QWidget* FileTransferLogPage::iconLabel(const TransferLogRow& row) {
  auto* box = new QWidget;
  box->setObjectName("iconLabel");
  box->setFixedWidth(50);
  // The empty box keeps its fixed width, so names line up with those of rows that have an icon.
  if (row.action == TransferLogRow::Action::none) return box;
  const QColor tint = argb(ctx_.theme().current().tabBarLabel);
  FileGlyph glyph = FileGlyph::arrow;
  int turns = 0;
  std::string word;
  switch (row.action) {
    case TransferLogRow::Action::remoteToLocal: word = "Send"; break;
    // Uses the same arrow as "Send", turned by fileGlyphPixmap.
    case TransferLogRow::Action::localToRemote: word = "Receive", turns = 2; break;
    case TransferLogRow::Action::remove: glyph = FileGlyph::deleteOutline, word = "Delete"; break;
    case TransferLogRow::Action::createDir: glyph = FileGlyph::createFolder, word = "Create Folder"; break;
    case TransferLogRow::Action::rename: glyph = FileGlyph::fileMove, word = "Rename"; break;
    case TransferLogRow::Action::none: break;
  }
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  auto* picture = new QLabel;
  picture->setPixmap(fileGlyphPixmap(glyph, tint, 22, turns));
  picture->setAlignment(Qt::AlignCenter);
  l->addWidget(picture);
  auto* label = new QLabel(QString::fromStdString(tr(word)));
  label->setObjectName("actionLabel");
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setStyleSheet("font-size: 10px;");
  l->addWidget(label);
  return box;
}

void FileTransferLogPage::refresh() {
  // takeAt() hands over the layout item but leaves its widget alive, so both need disposal. The
  // widget is deleted later, in case one of its own events led here, and hidden now so that it
  // doesn't show among the new cards until then.
  while (QLayoutItem* item = list_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const auto rows = rows_ ? rows_() : std::vector<TransferLogRow>{};
  if (rows.empty()) {
    auto* empty = new QWidget;
    auto* l = new QVBoxLayout(empty);
    l->addStretch(1);
    auto* picture = new QLabel;
    picture->setPixmap(assetPicture(ctx_, "transfer.svg", 40, argb(ctx_.theme().current().tabBarLabel), FileGlyph::transfer));
    picture->setAlignment(Qt::AlignCenter);
    l->addWidget(picture);
    auto* text = new QLabel(QString::fromStdString(tr("No transfers in progress")));
    text->setObjectName("emptyLogText");
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    QFont f = text->font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    text->setFont(f);
    l->addWidget(text);
    l->addStretch(1);
    // The stretch factor lets this card take the whole height, so the closing stretch of the row
    // list is skipped.
    list_->addWidget(generateCard(empty, true), 1);
    return;
  }
  const QColor hover = argb(ctx_.theme().current().hoverColor);
  for (const auto& row : rows) {
    auto* line = new QWidget;
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(iconLabel(row));
    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    auto* name = new QLabel(QString::fromStdString(row.fileName));
    name->setObjectName("fileName");
    name->setWordWrap(true);
    middle->addWidget(name);
    // A running row with a known total shows size, speed and bar; a transfer that is not running
    // shows its status text instead. Without a total there is no bar, which also keeps the
    // division for its fraction away from zero.
    const bool running = row.state == models::JobState::inProgress;
    if (row.totalSize > 0)
      middle->addWidget(secondary(QString::fromStdString(tr("Total") + " " + readableFileSize(static_cast<double>(row.totalSize))), "totalLine"));
    if (row.totalSize > 0 && running)
      middle->addWidget(secondary(QString::fromStdString(tr("Speed") + " " + readableFileSize(row.speed) + "/s"), "speedLine"));
    if (row.isTransfer() && !running) middle->addWidget(secondary(QString::fromStdString(tr(row.display)), "statusLine"));
    if (row.totalSize > 0 && running)
      middle->addWidget(new LogBar(static_cast<double>(row.finishedSize) / static_cast<double>(row.totalSize),
                                   QString::fromStdString(transferLogPercent(row.finishedSize, row.totalSize)),
                                   hover.alpha() == 0 ? QColor(0xE0, 0xE0, 0xE0) : hover,
                                   argb(ctx_.theme().current().bodyMedium.color)));
    // The labels added to middle get their parent widget here, when the layout joins the line.
    h->addLayout(middle, 1);
    list_->addWidget(generateCard(line));
  }
  // Takes up the spare height, so a few cards stay at the top at their natural size.
  list_->addStretch(1);
}

// Reads the layout, not the child widgets, so old cards still waiting for deletion are not
// counted. The closing stretch has no widget and is passed over.
std::vector<QWidget*> FileTransferLogPage::cards() const {
  std::vector<QWidget*> out;
  for (int i = 0; i < list_->count(); ++i)
    if (QWidget* w = list_->itemAt(i)->widget(); w && w->objectName() == "logCard") out.push_back(w);
  return out;
}

bool FileTransferLogPage::showsEmptyCard() const {
  for (int i = 0; i < list_->count(); ++i)
    if (QWidget* w = list_->itemAt(i)->widget(); w && w->objectName() == "emptyLogCard") return true;
  return false;
}

}  // namespace tarnwick::app
