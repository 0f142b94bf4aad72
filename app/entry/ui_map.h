#pragma once
// What a window shows, written for end-to-end tests of a test build: every visible,
// enabled view that has a text or a name, with its place in the window, so that a test
// clicks where an entry shows and checks that its text can be read.
#include <memory>
#include <string>

namespace tarnwick::app {

class WindowContext;
class UiTimer;

// Rewrites `<folder>/<window>.map` (window "main" or the window id) twice a second while
// the returned timer lives. Each line: name, kind, text and "x,y,w,h" in the window,
// separated by tabs; the first line is "title" and the window's title.
std::unique_ptr<UiTimer> startUiMapForTesting(WindowContext& instance, const std::string& folder);

}  // namespace tarnwick::app
