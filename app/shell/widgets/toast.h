#pragma once
// A short notice near the bottom of the window, gone after 3 seconds.
#include <chrono>
#include <string>

#include <QPointF>

class QWidget;

namespace tarnwick::app {

class ShellContext;

// Shows `notice` over what it was put on and deletes it after `shown`, unless it went before.
void showForAWhile(ShellContext& ctx, QWidget* notice, std::chrono::milliseconds shown);

// Alignment as fractions from the centre to the edges (-1..1 on each axis).
struct ToastAlignment {
  double x = 0;
  double y = 0.8;
};

// Shows `text` unchanged (callers translate) over the navigator root; dropped when the
// window has no view yet.
void showToast(ShellContext& ctx, const std::string& text, ToastAlignment alignment = {},
               std::chrono::milliseconds shown = std::chrono::seconds(3));
// The same notice in red, for a refusal or a failure.
void showErrorToast(ShellContext& ctx, const std::string& text, ToastAlignment alignment = {});

// Puts a non-empty fingerprint on the clipboard and shows a toast either way.
void onCopyFingerprint(ShellContext& ctx, const std::string& fingerprint);

}  // namespace tarnwick::app
