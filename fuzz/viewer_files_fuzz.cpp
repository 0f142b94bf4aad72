// What the viewer reads back from its own stores, which another program of the user's may
// have written: a window's last position, the core's list of screens and a screen named
// in a window's start object, and the saved sign-in of the console. The first byte picks
// the reader; the rest is the stored text.
#include <string>

#include "app/service/tarnwick_credentials.h"
#include "app/service/tarnwick_service_settings.h"
#include "app/window/screens.h"
#include "app/window/window_position.h"
#include "base/json/strict_json.h"
#include "fuzz/fuzz_input.h"

namespace {

void windowPosition(const std::string& text) {
  auto position = tarnwick::app::LastWindowPosition::loadFromString(text);
  if (!position) return;
  // What the viewer stores of a position it read reads back as that position.
  tarnwick::fuzz::check(tarnwick::app::LastWindowPosition::loadFromString(position->toJson()) == position,
                        "a window position survives being stored again");
  (void)tarnwick::app::adjustRestoreMainWindowSize(position->width, position->height);
}

void screens(const std::string& text) {
  std::string log;
  (void)tarnwick::app::getScreenListNotWayland(text, &log);
  if (auto params = tarnwick::base::parseStrict(text, {.requireObject = false})) (void)tarnwick::app::parseParamScreenRect(*params);
}

void savedSignIn(const std::string& text) {
  static const auto settings = *tarnwick::app::TarnwickServiceSettings::forOrigin("https://service.tarnwick.example");
  (void)tarnwick::app::validDeviceCredential(text, settings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzInput in(data, size);
  const auto which = in.byte() % 3;
  const std::string text(in.rest());
  if (which == 0) windowPosition(text);
  else if (which == 1) screens(text);
  else savedSignIn(text);
  return 0;
}
