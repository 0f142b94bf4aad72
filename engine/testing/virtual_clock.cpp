/*
 * Puts the timer clock under a test's control for the object's lifetime, handling Qt events before
 * and after each step.
 */
#include "engine/testing/virtual_clock.h"

#include <QCoreApplication>

namespace tarnwick::engine::testing {

VirtualClock::VirtualClock() { platform::gui::setTimerClockForTesting(&clock_); }

VirtualClock::~VirtualClock() { platform::gui::setTimerClockForTesting(nullptr); }

void VirtualClock::advance(std::chrono::milliseconds d) {
  QCoreApplication::processEvents();
  clock_.advance(d);
  QCoreApplication::processEvents();
  // processEvents alone does not carry out pending deleteLater requests.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace tarnwick::engine::testing
