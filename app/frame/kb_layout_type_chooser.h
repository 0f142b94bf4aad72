#pragma once
// Whether this computer's keyboard has the ISO layout, which the core must know to map keys
// for a Mac OS peer: when to ask, and the dialog that asks ("ISO" / "Not ISO").
#include <functional>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>
#include <QWidget>

#include "app/shell/future.h"
#include "app/shell/reactive.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

class ShellContext;
class CorvexaImpl;
class OverlayDialogManager;

inline constexpr const char* kKbLayoutIso = "ISO";
inline constexpr const char* kKbLayoutNotIso = "Not ISO";

// "Windows" for a "Mac OS" peer, else "" (no choice is needed).
std::string getLocalPlatformForKBLayoutType(const std::string& peerPlatform);

// The window's one value of the local layout type as the core reports it.
std::shared_ptr<Reactive<std::string>> KBLayoutType(ShellContext& ctx);
// Reads KBLayoutType from the core again.
void refreshKBLayoutType(ShellContext& ctx, CorvexaImpl* core);

// Opens the chooser when the peer needs the choice and none is stored.
void showKBLayoutTypeChooserIfNeeded(ShellContext& ctx, CorvexaImpl* core, const std::string& peerPlatform,
                                     OverlayDialogManager& dialogManager);
// Opens the chooser; completes when it closes.
Future<bool> showKBLayoutTypeChooser(ShellContext& ctx, CorvexaImpl* core, const std::string& localPlatform,
                                     OverlayDialogManager& dialogManager);

// The two choices side by side over the current value; the setter stores a type and answers
// whether the core then reports it.
class KBLayoutTypeChooser final : public QWidget {
 public:
  using Setter = std::function<QCoro::Task<bool>(std::string)>;
  KBLayoutTypeChooser(ShellContext& ctx, std::shared_ptr<Reactive<std::string>> current, Setter setter,
                      QWidget* parent = nullptr);
  ~KBLayoutTypeChooser() override;
  // Chooses a type, as a press on its picture, radio or name does.
  QCoro::Task<void> choose(std::string type);

 private:
  void follow(const std::string& value);

  std::shared_ptr<Reactive<std::string>> current_;
  Setter setter_;
  int listener_ = 0;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
