#pragma once
// The audio input choice shared by the settings page, a session's voice call and the
// connection manager: the computer's sound inputs (with "System Sound" first when the core
// can record the system's sound), the current one, and storing a choice either as the
// option "audio-input" or as the core's voice-call input device.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/shell/shell_core.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

class PlatformFFI;
class ShellContext;

// The core calls the choice makes. The window's binding gives them
// (makeCorvexaAudioInputCore); tests use a fake.
class AudioInputCore {
 public:
  virtual ~AudioInputCore() = default;
  virtual QCoro::Task<CoreResult<std::vector<std::string>>> mainGetSoundInputs() = 0;
  virtual CoreResult<bool> mainAudioSupportLoopback() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetOption(const std::string& key) = 0;
  virtual QCoro::Task<CoreWritten> mainSetOption(const std::string& key, const std::string& value) = 0;
  virtual QCoro::Task<CoreResult<std::string>> getVoiceCallInputDevice(bool isCm) = 0;
  virtual QCoro::Task<CoreWritten> setVoiceCallInputDevice(bool isCm, const std::string& device) = 0;
};

// Over the window's binding; every call fails while the window is not bound, and once the
// window is gone (a reading may still be under way when its view and window close).
// Over the window's binding; every call fails once `windowAlive` expired.
std::shared_ptr<AudioInputCore> makeCorvexaAudioInputCore(PlatformFFI& ffi, LifetimeToken windowAlive);

struct AudioDevicesInfo {
  std::vector<std::string> devices;
  std::string current;
};

class AudioInput : public QWidget {
 public:
  // Draws the choice from the device names, the current name and the action that stores
  // a chosen name.
  using Builder = std::function<QWidget*(const std::vector<std::string>& devices, const std::string& current,
                                         std::function<void(const std::string&)> select)>;

  AudioInput(ShellContext& ctx, std::shared_ptr<AudioInputCore> core, Builder builder, bool isCm, bool isVoiceCall,
             QWidget* parent = nullptr);

  // True once the device information arrived (and the builder ran, when there was a device).
  bool ready() const { return ready_; }
  // Runs after a chosen name was stored, while the view lives.
  void setOnStored(std::function<void()> onStored) { onStored_ = std::move(onStored); }

  static QCoro::Task<AudioDevicesInfo> getDevicesInfo(ShellContext& ctx, std::shared_ptr<AudioInputCore> core, bool isCm,
                                                      bool isVoiceCall);
  // The stored name, or the default when none is stored.
  static QCoro::Task<std::string> getValue(ShellContext& ctx, std::shared_ptr<AudioInputCore> core, bool isCm,
                                           bool isVoiceCall);
  // "System Sound" (translated) when the system's sound can be recorded, else the empty text.
  static std::string getDefault(ShellContext& ctx, AudioInputCore& core);
  static QCoro::Task<std::string> getAudioInput(std::shared_ptr<AudioInputCore> core, bool isCm, bool isVoiceCall);
  // The default is stored as the empty text.
  static QCoro::Task<CoreWritten> setDevice(ShellContext& ctx, std::shared_ptr<AudioInputCore> core, std::string device,
                                            bool isCm, bool isVoiceCall);

 private:
  void fill();

  ShellContext& ctx_;
  std::shared_ptr<AudioInputCore> core_;
  Builder builder_;
  bool isCm_;
  bool isVoiceCall_;
  bool ready_ = false;
  std::function<void()> onStored_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
