#pragma once
// The module's shared pictures: app icon, logos, platform images, the drive
// picture, and avatars from data addresses or the web.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace tarnwick::app {

class ShellContext;
enum class Brightness;

// The app icon "assets/icon.png" at size × size, else "assets/icon.svg".
QPixmap loadIcon(ShellContext& ctx, int size);

// The logo candidates for a brightness, in the order they are tried.
std::vector<std::string> logoAssetCandidatesForBrightness(Brightness brightness);
// The first candidate that loads; none when all are missing. A candidate that exists
// but cannot be read is an error for the caller.
std::expected<std::optional<std::string>, std::string> resolveLogoAsset(ShellContext& ctx, Brightness brightness);

// "mac" for "Mac OS", the lower-case text for "Linux" and "Android", "win" otherwise.
std::string platformImageWord(const std::string& platform);
// The platform's vector image at size × size; an empty box for an empty platform.
QWidget* getPlatformImage(ShellContext& ctx, const std::string& platform, int size = 50);
// The same picture drawn in the one ink `ink`: on a peer's identity colour the picture's own
// colours (a blue logo on a blue tile) may not stand out, an ink chosen against it does. The
// black-and-white penguin keeps its own colours.
QWidget* getPlatformImage(ShellContext& ctx, const std::string& platform, int size, const QColor& ink);

// The 200 × 200 drive picture, made once per window.
const QImage& iconHardDrive(ShellContext& ctx);

// Small line glyphs the shared controls draw (lock, eye, crossed eye), in a colour, from the
// module's shipped assets/<name>.svg (see moduleAssetsRoot); empty when the file is missing.
enum class Glyph { lockOutline, visibility, visibilityOff };
// The file name (without .svg) a glyph is drawn from.
const char* glyphAsset(Glyph glyph);
QIcon glyphIcon(Glyph glyph, std::uint32_t argb, int size = 18);

// A shipped SVG picture (`asset` beside the module, e.g. "assets/auth-default.svg") in its own
// colours at size × size; an empty picture when it is missing.
QPixmap assetPicture(ShellContext& ctx, const std::string& asset, int size);
// A shipped line icon (assets/<name>.svg beside the module) drawn in one colour at size × size;
// an empty picture when the file is missing or unreadable.
QPixmap assetIconPixmap(ShellContext& ctx, const std::string& name, std::uint32_t argb, int size);
QIcon assetIcon(ShellContext& ctx, const std::string& name, std::uint32_t argb, int size = 18);

// The module's folder (its shipped pictures in assets/ there), for drawing that has no window at
// hand: one value for the process, since every window loads the same module. Set where the module
// starts; empty until then.
void setModuleAssetsRoot(const std::string& folder);
std::string moduleAssetsRoot();
// A shipped line icon (assets/<name>.svg under moduleAssetsRoot()) in one colour, size × size
// logical pixels at `scale` device pixels each; an empty picture when the file is missing or unreadable.
QPixmap moduleIconPixmap(const std::string& name, std::uint32_t argb, int size, qreal scale = 1.0);
// A label or button showing such an icon: in `argb`, or when that is 0 in the palette's text
// ink at paint time (a themed icon, see themed_icon.h).
QLabel* assetIconLabel(ShellContext& ctx, const std::string& name, int size, std::uint32_t argb = 0);
void setAssetIcon(ShellContext& ctx, QAbstractButton* button, const std::string& name, int size,
                  std::uint32_t argb = 0);
// The icon setAssetIcon shows, for views that take a QIcon (tool buttons of a list, actions).
QIcon themedAssetIcon(ShellContext& ctx, const std::string& name, std::uint32_t argb = 0);

// How an avatar text is shown: decoded bytes, a web address, or the fallback.
struct AvatarSource {
  enum class Kind { fallback, bytes, web } kind = Kind::fallback;
  QByteArray bytes;
  std::string url;
};
AvatarSource avatarSource(const std::string& avatar);
// An avatar drawn size × size, cropped to cover, with rounded corners (a circle by
// default); the fallback (or an empty box) when the text or the picture is unusable.
QWidget* buildAvatarWidget(ShellContext& ctx, const std::string& avatar, int size,
                           std::optional<double> borderRadius = std::nullopt, QWidget* fallback = nullptr);

// An image of raw RGBA pixels (rows packed); none, with a debug line, when the bytes
// do not describe such an image.
std::optional<QImage> decodeImageFromPixels(std::string_view pixels, int width, int height,
                                            const std::function<void(const std::string&)>& debug);
std::optional<QImage> decodeImageFromPixels(ShellContext& ctx, const std::string& pixels, int width, int height);

}  // namespace tarnwick::app
