/*
 * Draws one peer as a small card and lets the mouse act on it. The constructor works out the whole
 * look once, from the peer, the shared card layout and the selection at that moment; the code here
 * does not subscribe to any of them, so a newly built card is what picks up a change. The mouse
 * handlers read the window's shell and the tab model anew at each event, so a switch of the
 * selection mode counts at once. The builder at the end is how the peer views get these cards.
 */
#include "app/pages/home/simple_peer_card.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/native/soft_assert.h"
#include "app/shell/async_errors.h"
#include "app/shell/colors.h"
#include "app/shell/formatter/id_formatter.h"
#include "app/shell/images.h"
#include "app/shell/peer_connect.h"
#include "app/shell/shell_context.h"
#include "app/views/peer_card/peer_card.h"
#include "app/models/ffi.h"
#include "app/models/peer_tab_model.h"
#include "app/models/peer_view_state.h"
#include "app/window/window_context.h"

namespace tarnwick::app {
namespace {

class SimplePeerCard final : public QFrame {
 public:
  SimplePeerCard(WindowContext& instance, const Peer& peer) : instance_(instance), peer_(peer) {
    ShellContext& ctx = *instance.shell();
    setObjectName(QString::fromStdString("peerCard-" + peer.id));
    setProperty("online", peer.online);
    setCursor(Qt::PointingHandCursor);
    auto& model = dynamic_cast<models::FFI&>(ctx.globalFFI()).peerTabModel();
    const bool selected = model.multiSelectionMode && model.isPeerSelected(peer.id);
    // The rule names this object, so the border stays on the frame; a bare rule would also reach
    // the child widgets.
    setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 5px; }")
                      .arg(objectName(), selected ? QStringLiteral("#0071FF") : QStringLiteral("palette(midlight)")));
    const bool tall = models::peerViewState(ctx).peerCardUiType.get() == models::PeerUiType::grid;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 8, 0);
    auto* block = new QWidget;
    const QColor identity = QColor::fromRgba(str2color(peer.id + peer.platform, 127));
    block->setObjectName("cardBlock");
    block->setAttribute(Qt::WA_StyledBackground);
    // HexArgb keeps the colour's alpha in the style text; the default name() would drop it and
    // fill the block opaque.
    block->setStyleSheet(QStringLiteral("#cardBlock { background: %1; }").arg(identity.name(QColor::HexArgb)));
    block->setFixedWidth(tall ? 60 : 40);
    auto* blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(6, 6, 6, 6);
    // The ink is chosen against the tint as it appears over the window background, not against the
    // half-finished translucent colour.
    const QColor ink = inkOn(blendOver(identity, QApplication::palette().color(QPalette::Window)));
    blockColumn->addWidget(getPlatformImage(ctx, peer.platform, tall ? 44 : 24, ink), 0, Qt::AlignCenter);
    row->addWidget(block);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->addWidget(getOnline(ctx, peer.online, 8));
    auto* name = new QLabel(QString::fromStdString(peer.alias.empty() ? formatID(peer.id) : peer.alias));
    name->setObjectName("cardName");
    first->addWidget(name, 1);
    column->addLayout(first);
    // With one part missing the plain sum is just the other part: "ana" and "" give "ana", while
    // "ana" and "front" give "ana@front".
    std::string second = peer.username.empty() || peer.hostname.empty() ? peer.username + peer.hostname
                                                                        : peer.username + "@" + peer.hostname;
    auto* below = new QLabel(QString::fromStdString(second));
    below->setStyleSheet("font-size: 11px; color: palette(window-text);");
    column->addWidget(below);
    row->addLayout(column, 1);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    QFrame::mouseReleaseEvent(event);
    ShellContext* shell = instance_.shell();
    if (!shell || event->button() != Qt::LeftButton) return;
    auto& model = dynamic_cast<models::FFI&>(shell->globalFFI()).peerTabModel();
    if (model.multiSelectionMode) model.select(peer_);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    QFrame::mouseDoubleClickEvent(event);
    ShellContext* shell = instance_.shell();
    TARNWICK_ASSERT(shell, return);
    auto& model = dynamic_cast<models::FFI&>(shell->globalFFI()).peerTabModel();
    // The releases of a double click have already gone to mouseReleaseEvent as selections, so no
    // connection starts here.
    if (model.multiSelectionMode) return;
    runDetached(app::connect(*shell, peer_.id, ConnectRequest{}));
  }

 private:
  WindowContext& instance_;
  // A copy, so the handlers do not depend on the list element the builder was called with.
  Peer peer_;
};

}  // namespace

PeerCardBuilder simplePeerCardBuilder(WindowContext& instance) {
  // The builder and its cards refer to the window without owning it, so it must outlive both. A
  // card is returned without a parent, and the caller has to give it one or delete it.
  WindowContext* ui = &instance;
  return [ui](const Peer& peer, models::PeerTabIndex) -> QWidget* { return new SimplePeerCard(*ui, peer); };
}

}  // namespace tarnwick::app
