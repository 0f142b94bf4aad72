#include "app/kinds/manage_users_window.h"

#include <cstdint>
#include <QColor>
#include <QLatin1Char>
#include <QLocale>
#include <QPalette>
#include <QVBoxLayout>

#include "app/kinds/root_layout.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/theme.h"
#include "app/pages/admin/tarnwick_manage_users_window.h"
#include "app/window/window_context.h"
#include "app/window/window_pages.h"
#include "engine/encodable_value.h"

namespace tarnwick::app {

void buildManageUsersWindow(WindowPages& window, int windowId, bool dark) {
  WindowContext& instance = window.instance();
  instance.windowId = windowId;
  instance.callOwnWindow("setPreventClose", {{engine::EncodableValue("preventClose"), engine::EncodableValue(true)}});
  instance.callOwnWindow("setTitleBarVisible", {{engine::EncodableValue("visible"), engine::EncodableValue(true)}});
  instance.callOwnWindow("setTitle", {{engine::EncodableValue("title"), engine::EncodableValue(kManageUsersTitle)}});
  instance.callOwnWindow("setMinimumSize", {{engine::EncodableValue("width"), engine::EncodableValue(int64_t(kManageUsersMinWidth))},
                                            {engine::EncodableValue("height"), engine::EncodableValue(int64_t(kManageUsersMinHeight))}});
  QWidget* root = instance.host().rootWidget();
  if (!root) return;
  const ThemeData theme = dark ? darkThemeData() : lightThemeData();
  root->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  // The check boxes draw by the shared indicator rules: a disabled user's box must not look
  // like an enabled empty one.
  const QString indicators = instance.shell() ? indicatorStyleSheet(*instance.shell(), theme) : QString();
  root->setStyleSheet(styleSheetFor(theme) + indicators +
                      QStringLiteral("QWidget#manage-users-page { background: #%1; }")
                          .arg(theme.scaffoldBackground & 0xFFFFFF, 6, 16, QLatin1Char('0')));
  root->setAutoFillBackground(true);
  // The window keeps the look it was opened with, so its palette is its own (with the
  // theme's dimmed Disabled group), not the application's.
  root->setPalette(themePalette(theme));
  rootLayout(instance)->addWidget(window.adopt(new ManageUsersNativePageState(instance, dark, {}, root)));
}

}  // namespace tarnwick::app
