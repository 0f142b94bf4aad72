/*
 * Turns raw values into text the viewer can show, and carries out a few small interface actions
 * that go with such text. The formatters work on their arguments alone, while the functions that
 * take a ShellContext use it for translation, toasts or the log. Nothing is kept between calls, so
 * the functions need no particular order.
 */
#include "app/common/text_helpers.h"

#include <cstdio>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QString>

#include "app/common.h"
#include "app/common/shell_context.h"
#include "app/common/widgets/toast.h"

namespace tarnwick::app {

namespace {
std::string twoDecimals(double v, const char* unit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %s", v, unit);
  return buf;
}
std::string lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }
}  // namespace

// Units step by 1024: 1536 gives "1.50 KB" and 1048576 gives "1.00 MB". Rounding comes after the
// unit is chosen, so 1048575 reads "1024.00 KB".
std::string readableFileSize(double size) {
  if (size < 1024) return twoDecimals(size, "B");
  if (size < 1048576) return twoDecimals(size / 1024, "KB");
  if (size >= 1073741824) return twoDecimals(size / 1073741824, "GB");
  return twoDecimals(size / 1048576, "MB");
}

std::string nonBreaking(const std::string& text) {
  return QString::fromStdString(text).replace(QChar(0x20), QChar(0xA0)).toStdString();
}

std::string toCapitalized(const std::string& text) {
  if (text.empty()) return text;
  auto q = QString::fromStdString(text);
  // Upper-case the first character, which may be a surrogate pair.
  const int n = q.at(0).isHighSurrogate() && q.size() > 1 ? 2 : 1;
  return (q.left(n).toUpper() + q.mid(n)).toStdString();
}

std::string formatDurationToTime(std::chrono::seconds duration) {
  // A negative duration counts as zero. Hours aren't wrapped into days: 3725 s gives "01:02:05"
  // and 360000 s gives "100:00:00".
  const long long total = duration.count() < 0 ? 0 : duration.count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
  return buf;
}

std::string getConnectionText(ShellContext& ctx, bool secure, bool direct, const std::string& streamType) {
  const char* key = secure ? (direct ? "Direct and encrypted connection" : "Relayed and encrypted connection")
                           : (direct ? "Direct and unencrypted connection" : "Relayed and unencrypted connection");
  auto text = translate(ctx, key);
  // The stream type "Relay" is shown as "(TCP)"; an empty one adds nothing.
  if (!streamType.empty()) text += " (" + (streamType == "Relay" ? std::string("TCP") : streamType) + ")";
  return text;
}

void updateTextAndPreserveSelection(QLineEdit& field, const std::string& text) {
  // Read before setText, which clears the selection. A field that had a selection then gets the
  // whole new text selected, not the old range.
  const bool hadRange = field.hasSelectedText() && field.selectionLength() > 0;
  const auto q = QString::fromStdString(text);
  field.setText(q);
  if (hadRange) {
    field.setSelection(0, q.size());
  } else {
    field.deselect();
  }
}

void onCopyFingerprint(ShellContext& ctx, const std::string& fingerprint) {
  if (fingerprint.empty()) {
    showToast(ctx, translate(ctx, "no fingerprints"));
    return;
  }
  QGuiApplication::clipboard()->setText(QString::fromStdString(fingerprint));
  showToast(ctx, fingerprint + "\n" + translate(ctx, "Copied"));
}

std::optional<QImage> decodeImageFromPixels(ShellContext& ctx, const std::string& pixels, int width, int height) {
  // Four bytes a pixel, so 2 × 2 needs exactly 16. The factors are widened before multiplying so
  // that the product isn't formed in int.
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    ctx.log("ImageDescriptor.raw failed: " + std::to_string(pixels.size()) + " bytes for " + std::to_string(width) +
            "x" + std::to_string(height));
    return std::nullopt;
  }
  QImage view(reinterpret_cast<const uchar*>(pixels.data()), width, height, width * 4, QImage::Format_RGBA8888);
  return view.copy();  // owns its pixels after the caller's buffer goes
}

bool matchPeer(const std::string& search, const PeerSearchFields& peer, bool searchNote) {
  if (search.empty()) return true;
  // Just the field is lowered here, so search has to come in lower case: "lab" finds "Lab-PC",
  // "Lab" doesn't.
  auto has = [&](const std::string& field) { return lower(field).find(search) != std::string::npos; };
  if (has(peer.id) || has(peer.hostname) || has(peer.username) || has(peer.alias)) return true;
  return searchNote && has(peer.note);
}

}  // namespace tarnwick::app
