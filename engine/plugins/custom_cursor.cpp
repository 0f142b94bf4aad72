/*
 * Keeps a set of image cursors by key and puts one of them on the engine's root widget on request.
 * Registration checks the arguments, turns the buffer into an image and stores a QCursor; the
 * other methods only work on what is stored. The key in shown_ ties the set to the widget, so that
 * replacing or deleting the displayed cursor also updates the view. The functions at the end read
 * this state back through the engine's registrar.
 */
#include "engine/plugins/custom_cursor.h"

#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <map>

#include "engine/engine_instance.h"
#include "engine/plugins/channel_plugin.h"
#include "engine/plugins/plugin_arguments.h"

namespace tarnwick::engine::plugins {
namespace {

std::optional<QImage> cursorImage(const std::vector<uint8_t>& buffer, int width, int height) {
  // The length alone decides: a 2 × 2 cursor with 16 bytes is taken as pixels, and other lengths
  // are tried as an encoded image. The caller has already limited the sides, so the product can't
  // overflow.
  if (buffer.size() == size_t(width) * size_t(height) * 4) {
    // Little-endian ARGB32 words are B, G, R, A bytes.
    return QImage(buffer.data(), width, height, width * 4, QImage::Format_ARGB32).copy();
  }
  QImage decoded;
  if (!decoded.loadFromData(buffer.data(), int(buffer.size())) || decoded.width() != width || decoded.height() != height)
    return std::nullopt;
  return decoded;
}

class CustomCursorPlugin final : public ChannelPlugin {
 public:
  explicit CustomCursorPlugin(PluginRegistrar& registrar)
      : ChannelPlugin(registrar, kCustomCursorPluginChannel), view_(registrar.engine().rootWidget()) {
    // The result is lent by reference, since registration finishes inside this call.
    on("registerCursor", [this](const MethodCall& call, std::unique_ptr<MethodResult> result) { registerCursor(call.arguments, *result); });
    on("setCursor", [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      auto key = textField(call.arguments, "key");
      if (!key) return answerBadArguments(*result, "setCursor needs a text \"key\"");
      auto it = cursors_.find(*key);
      if (it == cursors_.end()) return result->error("NO_SUCH_CURSOR", "no cursor is registered under that key");
      // With the view gone the key is still recorded and the call succeeds.
      if (view_) view_->setCursor(it->second);
      shown_ = *key;
      result->success();
    });
    on("unsetCursor", [this](const MethodCall&, std::unique_ptr<MethodResult> result) {
      unset();
      result->success();
    });
    on("deleteCursor", [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      auto key = textField(call.arguments, "key");
      if (!key) return answerBadArguments(*result, "deleteCursor needs a text \"key\"");
      // Unset first, so that shown_ never names a key missing from the set.
      if (shown_ == *key) unset();
      result->success(EncodableValue(cursors_.erase(*key) > 0));
    });
  }

  const std::optional<std::string>& shown() const { return shown_; }
  size_t count() const { return cursors_.size(); }

 private:
  void registerCursor(const EncodableValue& a, MethodResult& result) {
    auto key = textField(a, "key");
    auto* buffer = field(a, "buffer") ? field(a, "buffer")->getIf<std::vector<uint8_t>>() : nullptr;
    auto width = intField(a, "width"), height = intField(a, "height");
    auto hotX = numberField(a, "hotX"), hotY = numberField(a, "hotY");
    if (!key || key->empty() || key->size() > kMaxCursorKey || !buffer || !width || !height || !hotX || !hotY)
      return answerBadArguments(result, "registerCursor needs \"key\", \"buffer\", \"width\", \"height\", \"hotX\" and \"hotY\"");
    // These limits must precede the int casts and the size calculation in cursorImage.
    if (*width < 1 || *height < 1 || *width > kMaxCursorSide || *height > kMaxCursorSide)
      return answerBadArguments(result, "a cursor is 1 to " + std::to_string(kMaxCursorSide) + " pixels on each side");
    if (*hotX < 0 || *hotY < 0 || *hotX >= *width || *hotY >= *height)
      return answerBadArguments(result, "the hot spot lies outside the cursor");
    // Only a new key counts against the limit; a known one can be replaced even when the set is
    // full. Checking here also saves decoding an image that would be refused.
    if (!cursors_.contains(*key) && cursors_.size() >= kMaxCursors)
      return result.error("CURSOR_CACHE_FULL", "too many cursors are registered");
    auto image = cursorImage(*buffer, int(*width), int(*height));
    if (!image) return answerBadArguments(result, "the buffer is neither width × height × 4 bytes of pixels nor an image of that size");
    // Fractions of the hot spot are cut off: 31.9 in a cursor 32 pixels wide becomes 31, still
    // inside.
    cursors_.insert_or_assign(*key, QCursor(QPixmap::fromImage(*image), int(*hotX), int(*hotY)));
    // The widget holds its own copy of the cursor, so a replaced one has to be set again to become
    // visible.
    if (shown_ == *key && view_) view_->setCursor(cursors_.at(*key));
    result.success();
  }

  void unset() {
    if (view_) view_->unsetCursor();
    shown_.reset();
  }

  // Becomes null when the widget is deleted, hence the test before each use.
  QPointer<QWidget> view_;
  std::map<std::string, QCursor> cursors_;
  std::optional<std::string> shown_;
};

// Null when the engine has no registrar of that name or it holds no such plugin; the callers turn
// that into no key and a count of zero.
CustomCursorPlugin* pluginOf(Engine& engine) {
  auto* registrar = engine.findRegistrar(kCustomCursorPluginName);
  return registrar ? registrar->findPlugin<CustomCursorPlugin>() : nullptr;
}

}  // namespace

std::optional<std::string> shownCursorKeyForTesting(Engine& engine) {
  auto* plugin = pluginOf(engine);
  return plugin ? plugin->shown() : std::nullopt;
}

size_t registeredCursorCountForTesting(Engine& engine) {
  auto* plugin = pluginOf(engine);
  return plugin ? plugin->count() : 0;
}

}  // namespace tarnwick::engine::plugins

// The plugin class is local to its unnamed namespace, so other code creates it through this entry
// point.
extern "C" void RegisterCustomCursorPlugin(UiEnginePluginRegistrarRef ref) {
  tarnwick::engine::plugins::registerPlugin<tarnwick::engine::plugins::CustomCursorPlugin>(ref);
}
