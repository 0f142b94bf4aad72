// The library headers that most sources of a target read, compiled once a target when
// TARNWICK_PCH is on (cmake/tarnwick.cmake). Only what the target can reach is read: each group
// stands behind the include folder that the target's own libraries bring, so a target without Qt
// or QCoro gets only the standard headers. Nothing of this tree goes here, since a change to it
// would rebuild every object of every target that reads this file.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#if __has_include(<QObject>)
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#endif

#if __has_include(<QGuiApplication>)
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#endif

#if __has_include(<QWidget>)
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#endif

#if __has_include(<QCoro/QCoroTask>)
#include <QCoro/QCoroTask>
#endif

#include <nlohmann/json.hpp>
