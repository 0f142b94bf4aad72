#pragma once
// The Manage Users window: the page that edits the account's users, in the theme it was opened with.

namespace tarnwick::app {

class WindowPages;

// The window's UI entry: close prevention, title bar and title, the minimum size, then
// the page in the fixed theme.
void buildManageUsersWindow(WindowPages& window, int windowId, bool dark);

}  // namespace tarnwick::app
