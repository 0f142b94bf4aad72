/*
 * Turns asset files, encoded image bytes, web addresses and raw pixels into pictures for the
 * window's widgets. Icons take one of two paths: a pixmap tinted once at a given size, or a themed
 * icon whose ink is either fixed or left at its default. Asset paths start at the context's root,
 * except for module icons, which take no context and read a process-wide root behind a mutex.
 * Avatars start on a fallback widget and switch to the picture once its bytes decode, which for
 * web addresses follows a fetch on a worker thread.
 */
#include "app/shell/images.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedLayout>
#include <QSvgRenderer>
#include <QtConcurrent/QtConcurrent>
#include <mutex>

#include "app/shell/shell_context.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/theme.h"
#include "app/shell/themed_icon.h"
#include "base/http/http_client.h"

namespace tarnwick::app {

namespace {

QString assetPath(ShellContext& ctx, const std::string& name) {
  return QString::fromStdString(ctx.assetsRoot + "/" + name);
}

// The size is in device pixels. The drawing fills the whole square, so a file that isn't square is
// stretched; an invalid file gives a null pixmap.
QPixmap svgPixmap(const QString& path, int size) {
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return {};
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  renderer.render(&p);
  return pm;
}

QPixmap coverRounded(const QImage& image, int size, double radius) {
  QPixmap out(size, size);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
  p.setClipPath(clip);
  // Expanding covers the square and the negative offset centres the excess. A 200x100 image at
  // size 50 scales to 100x50 and is drawn at x = -25, losing 25 pixels on each side.
  const auto scaled = image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  p.drawImage(QPoint((size - scaled.width()) / 2, (size - scaled.height()) / 2), scaled);
  return out;
}

// Shows the fallback until the picture is there, and keeps it when none comes.
class AvatarView : public QWidget {
 public:
  AvatarView(int size, double radius, QWidget* fallback) : size_(size), radius_(radius) {
    setObjectName("avatar");
    setFixedSize(size, size);
    layout_ = new QStackedLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    fallback_ = fallback ? fallback : new QWidget;
    fallback_->setObjectName(fallback ? fallback->objectName() : QString("avatar-empty"));
    picture_ = new QLabel;
    picture_->setObjectName("avatar-image");
    // The first widget added to a stacked layout becomes the current one, so the fallback has to
    // go in before the picture. Adding it also makes this view the parent of a caller's fallback.
    layout_->addWidget(fallback_);
    layout_->addWidget(picture_);
  }
  // Bytes that don't decode return false before anything changes, so the widget shown so far
  // stays.
  bool show(const QByteArray& bytes) {
    QImage image;
    if (!image.loadFromData(bytes)) return false;
    picture_->setPixmap(coverRounded(image, size_, radius_));
    layout_->setCurrentWidget(picture_);
    return true;
  }
  bool showsPicture() const { return layout_->currentWidget() == picture_; }

 private:
  int size_;
  double radius_;
  QStackedLayout* layout_;
  QWidget* fallback_;
  QLabel* picture_;
};

}  // namespace

const char* glyphAsset(Glyph glyph) {
  switch (glyph) {
    case Glyph::lockOutline: return "field_lock";
    case Glyph::visibility: return "field_visibility";
    case Glyph::visibilityOff: return "field_visibility_off";
  }
  return "";
}

// The icon is null until setModuleAssetsRoot has been given a folder.
QIcon glyphIcon(Glyph glyph, std::uint32_t argb, int size) {
  const QPixmap pm = moduleIconPixmap(glyphAsset(glyph), argb, size);
  return pm.isNull() ? QIcon() : QIcon(pm);
}

QPixmap assetPicture(ShellContext& ctx, const std::string& asset, int size) {
  return svgPixmap(assetPath(ctx, asset), size);
}

namespace {

// The file drawn in one ink: whatever it draws takes the colour asked for, its coverage kept.
QPixmap tintedSvg(const QString& path, std::uint32_t argb, int size, qreal scale) {
  QSvgRenderer renderer(path);
  if (!renderer.isValid() || size <= 0 || scale <= 0) return {};
  // The pixmap has size times scale pixels but is painted in logical units: size 20 at scale 1.5
  // gives 30x30 pixels, drawn as a 20x20 square.
  QPixmap pm(QSize(size, size) * scale);
  pm.setDevicePixelRatio(scale);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, size, size));
  // SourceIn keeps the alpha already painted and replaces the colour, so the drawing must be
  // rendered first. With an opaque ink, a half-covered edge pixel stays half transparent.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRectF(0, 0, size, size), QColor::fromRgba(argb));
  return pm;
}

// Guards the string behind moduleRoot(), which hands out a bare reference; callers hold this lock
// while they use it.
std::mutex moduleRootLock;
std::string& moduleRoot() {
  static std::string folder;
  return folder;
}

}  // namespace

// Drawn at the application's device pixel ratio, the highest among its screens, so that the icon
// stays sharp on a scaled display.
QPixmap assetIconPixmap(ShellContext& ctx, const std::string& name, std::uint32_t argb, int size) {
  return tintedSvg(assetPath(ctx, "assets/" + name + ".svg"), argb, size, qApp ? qApp->devicePixelRatio() : 1.0);
}

void setModuleAssetsRoot(const std::string& folder) {
  std::lock_guard lock(moduleRootLock);
  moduleRoot() = folder;
}

// Returns a copy, taken while the lock is still held, so the caller can use it after another
// thread sets a new root.
std::string moduleAssetsRoot() {
  std::lock_guard lock(moduleRootLock);
  return moduleRoot();
}

QPixmap moduleIconPixmap(const std::string& name, std::uint32_t argb, int size, qreal scale) {
  const std::string root = moduleAssetsRoot();
  if (root.empty()) return {};
  return tintedSvg(QString::fromStdString(root + "/assets/" + name + ".svg"), argb, size, scale);
}

QIcon assetIcon(ShellContext& ctx, const std::string& name, std::uint32_t argb, int size) {
  const QPixmap pm = assetIconPixmap(ctx, name, argb, size);
  return pm.isNull() ? QIcon() : QIcon(pm);
}

namespace {

// Only the value 0 means "no fixed colour". Another value with zero alpha, such as 0x00FFFFFF,
// still counts as a fixed one.
IconInk inkOf(std::uint32_t argb) {
  return argb ? IconInk::fixedColour(QColor::fromRgba(argb)) : IconInk{};
}

}  // namespace

QIcon themedAssetIcon(ShellContext& ctx, const std::string& name, std::uint32_t argb) {
  return themedIcon(assetPath(ctx, "assets/" + name + ".svg"), inkOf(argb));
}

// The label has no parent yet; the caller puts it into a layout or gives it one.
QLabel* assetIconLabel(ShellContext& ctx, const std::string& name, int size, std::uint32_t argb) {
  auto* label = new ThemedIconLabel(themedIcon(assetPath(ctx, "assets/" + name + ".svg"), inkOf(argb)), size);
  label->setObjectName(QString::fromStdString("icon-" + name));
  label->setProperty("assetIcon", QString::fromStdString(name));
  return label;
}

void setAssetIcon(ShellContext& ctx, QAbstractButton* button, const std::string& name, int size, std::uint32_t argb) {
  if (!button) return;
  button->setIconSize(QSize(size, size));
  button->setProperty("assetIcon", QString::fromStdString(name));
  button->setIcon(themedAssetIcon(ctx, name, argb));
}

// The PNG wins when it loads, and keeps its proportions: 512x256 at size 64 becomes 64x32. The SVG
// is tried only when the PNG is missing or unreadable.
QPixmap loadIcon(ShellContext& ctx, int size) {
  QPixmap png(assetPath(ctx, "assets/icon.png"));
  if (!png.isNull()) return png.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return svgPixmap(assetPath(ctx, "assets/icon.svg"), size);
}

std::vector<std::string> logoAssetCandidatesForBrightness(Brightness brightness) {
  if (brightness == Brightness::dark) return {"assets/logo_dark.png", "assets/logo.png"};
  return {"assets/logo_light.png", "assets/logo.png"};
}

// There are three outcomes: the first candidate that opens, named relative to the assets root; an
// empty optional when none exists; or an error when one exists but can't be opened, in which case
// later candidates aren't tried.
std::expected<std::optional<std::string>, std::string> resolveLogoAsset(ShellContext& ctx, Brightness brightness) {
  for (const auto& candidate : logoAssetCandidatesForBrightness(brightness)) {
    QFile file(assetPath(ctx, candidate));
    if (!file.exists()) continue;  // a missing asset moves on
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected("Unable to load asset: " + candidate);
    return candidate;
  }
  return std::optional<std::string>();
}

// The match is exact and everything else becomes "win", the empty string included, so callers that
// want a blank for an unknown platform test for it themselves.
std::string platformImageWord(const std::string& platform) {
  if (platform == "Mac OS") return "mac";
  if (platform == "Linux") return "linux";
  if (platform == "Android") return "android";
  return "win";
}

QWidget* getPlatformImage(ShellContext& ctx, const std::string& platform, int size) {
  auto* label = new QLabel;
  label->setFixedSize(size, size);
  // The blank label keeps the fixed size, so a layout holding it doesn't shift.
  if (platform.empty()) {
    label->setObjectName("platform-empty");
    return label;
  }
  const auto word = platformImageWord(platform);
  label->setObjectName(QString::fromStdString("platform-" + word));
  label->setPixmap(svgPixmap(assetPath(ctx, "assets/" + word + ".svg"), size));
  return label;
}

QWidget* getPlatformImage(ShellContext& ctx, const std::string& platform, int size, const QColor& ink) {
  const auto word = platformImageWord(platform);
  // The penguin is drawn in black and white, one of which stands out on any ground; as one ink
  // it would be a shapeless blot.
  if (platform.empty() || word == "linux") return getPlatformImage(ctx, platform, size);
  auto* label = new ThemedIconLabel(themedIcon(assetPath(ctx, "assets/" + word + ".svg"), IconInk::fixedColour(ink)), size);
  label->setObjectName(QString::fromStdString("platform-" + word));
  return label;
}

// The reference points into the context's image cache, so it is good only as long as that entry
// stays there.
const QImage& iconHardDrive(ShellContext& ctx) {
  static constexpr const char* kTag = "hard-drive-image";
  auto& slot = ctx.imageCache[kTag];
  if (slot.isNull()) {
    // Drawn once: a drive body with its activity light.
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x9E, 0x9E, 0x9E));
    p.setPen(QPen(QColor(0x61, 0x61, 0x61), 6));
    p.drawRoundedRect(QRectF(20, 60, 160, 80), 14, 14);
    p.setBrush(QColor(0x4C, 0xAF, 0x50));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(150, 100), 9, 9);
    p.setBrush(QColor(0x61, 0x61, 0x61));
    p.drawRect(QRectF(40, 95, 70, 10));
    slot = image;
  }
  return slot;
}

// Sorts the text by its prefix, which is case-sensitive after trimming; anything unrecognised
// stays a fallback. For a data address, only what follows the first comma is decoded:
// "data:image/png;base64,AAEC" gives the bytes 0, 1, 2.
AvatarSource avatarSource(const std::string& raw) {
  const auto text = QString::fromStdString(raw).trimmed().toStdString();
  AvatarSource out;
  if (text.empty()) return out;
  if (text.rfind("data:image/", 0) == 0) {
    const auto comma = text.find(',');
    if (comma == std::string::npos) return out;
    const auto encoded = QByteArray::fromStdString(text.substr(comma + 1));
    // Strict decoding rejects the whole payload at the first illegal character, where the lenient
    // default would skip it and yield damaged bytes.
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return out;
    out.kind = AvatarSource::Kind::bytes;
    out.bytes = *decoded;
    return out;
  }
  if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) {
    out.kind = AvatarSource::Kind::web;
    out.url = text;
  }
  return out;
}

QWidget* buildAvatarWidget(ShellContext&, const std::string& avatar, int size, std::optional<double> borderRadius,
                           QWidget* fallback) {
  const auto source = avatarSource(avatar);
  // Here the caller gets its own fallback back, without the fixed size an AvatarView would impose.
  if (source.kind == AvatarSource::Kind::fallback) return fallback ? fallback : new QWidget;
  // Without a radius, half the size is used, which clips the picture to a circle.
  auto* view = new AvatarView(size, borderRadius.value_or(size / 2.0), fallback);
  if (source.kind == AvatarSource::Kind::bytes) {
    view->show(source.bytes);
    return view;
  }
  // Fetched off the window's loop; redirects are not followed and the picture is bounded.
  QPointer<AvatarView> guard(view);
  // As a child of the view, the watcher goes with it; a fetch still running then finishes with
  // nobody to receive its result. Connecting before setFuture makes sure the finished signal isn't
  // missed.
  auto* watcher = new QFutureWatcher<QByteArray>(view);
  QObject::connect(watcher, &QFutureWatcher<QByteArray>::finished, view, [guard, watcher] {
    if (guard) guard->show(watcher->result());
  });
  // The worker captures only a copy of the address and touches no widget. Failures come back as an
  // empty array, which show() can't decode, so the fallback stays.
  watcher->setFuture(QtConcurrent::run([url = source.url] {
    base::http::Request req;
    req.url = url;
    req.timeout = std::chrono::seconds(15);
    req.maxResponseBytes = 4 << 20;
    auto r = base::http::perform(req);
    if (!r || r->status != 200) return QByteArray();
    return QByteArray::fromStdString(r->body);
  }));
  return view;
}

std::optional<QImage> decodeImageFromPixels(std::string_view pixels, int width, int height,
                                            const std::function<void(const std::string&)>& debug) {
  // Four bytes per pixel with no row padding: 2x3 needs exactly 24. The sign test comes first
  // because a negative value cast to size_t would turn huge, and the product is taken in size_t to
  // avoid int overflow.
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    if (debug)
      debug("ImageDescriptor.raw failed: " + std::to_string(pixels.size()) + " bytes for " + std::to_string(width) +
            "x" + std::to_string(height));
    return std::nullopt;
  }
  QImage view(reinterpret_cast<const uchar*>(pixels.data()), width, height, width * 4, QImage::Format_RGBA8888);
  return view.copy();  // owns its pixels after the caller's buffer goes
}

std::optional<QImage> decodeImageFromPixels(ShellContext& ctx, const std::string& pixels, int width, int height) {
  // The callback runs only during this call, so capturing the context by reference is enough.
  return decodeImageFromPixels(pixels, width, height, [&ctx](const std::string& line) { ctx.log(line); });
}

}  // namespace tarnwick::app
