#pragma once
// A radio row of the menus and settings lists.
#include <functional>
#include <string>

#include <QString>
#include <QWidget>

namespace tarnwick::app {

// A radio row: the title, its radio at the trailing end, compact.
QWidget* getRadio(const QString& title, const std::string& value, const std::string& groupValue,
                  std::function<void(const std::string&)> onChanged, bool dense = false);

}  // namespace tarnwick::app
