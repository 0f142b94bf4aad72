#include "app/shell/formatter/id_formatter.h"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <memory>

#include <QLineEdit>

namespace tarnwick::app {

namespace {

// Whether `s` reads as a whole number the way the platform's integer parser takes one: an
// optional sign, then decimal digits or a hexadecimal number with the 0x prefix, within the
// signed 64-bit range.
bool isWholeNumber(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const bool negative = !s.empty() && s[0] == '-';
  bool hex = false;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= s.size()) return false;
  for (size_t j = i; j < s.size(); ++j) {
    const unsigned char c = static_cast<unsigned char>(s[j]);
    if (hex ? !std::isxdigit(c) : !std::isdigit(c)) return false;
  }
  const std::string digits = s.substr(i);
  errno = 0;
  const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (errno == ERANGE) return false;
  constexpr unsigned long long kMax = 9223372036854775807ULL;
  return negative ? magnitude <= kMax + 1 : magnitude <= kMax;
}

}  // namespace

std::string trimID(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

std::string formatID(const std::string& text) {
  std::string rest = trimID(text);
  std::string suffix;
  if (rest.size() >= 2) {
    const std::string tail = rest.substr(rest.size() - 2);
    if (tail == "\\r" || tail == "/r") {
      suffix = tail;
      rest.resize(rest.size() - 2);
    }
  }
  if (!isWholeNumber(rest)) return text;
  if (rest.size() <= 3) return rest + suffix;
  std::string out;
  const size_t first = rest.size() % 3 == 0 ? 3 : rest.size() % 3;
  out = rest.substr(0, first);
  for (size_t i = first; i < rest.size(); i += 3) out += ' ' + rest.substr(i, 3);
  return out + suffix;
}

TextEditingValue IDTextInputFormatter::formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue) {
  if (newValue.text.isEmpty()) {
    TextEditingValue empty = newValue;
    empty.text.clear();
    empty.selectionBase = empty.selectionExtent = 0;
    empty.composingStart = empty.composingEnd = -1;
    return empty;
  }
  if (newValue.text == oldValue.text) return newValue;
  TextEditingValue out = newValue;
  out.text = QString::fromStdString(formatID(newValue.text.toStdString()));
  const int fromEnd = static_cast<int>(newValue.text.size()) - newValue.selectionExtent;
  const int caret = std::max(0, static_cast<int>(out.text.size()) - fromEnd);
  out.selectionBase = out.selectionExtent = caret;
  return out;
}

void IDTextInputFormatter::attach(QLineEdit* edit) {
  auto last = std::make_shared<TextEditingValue>();
  last->text = edit->text();
  last->selectionBase = last->selectionExtent = edit->cursorPosition();
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, last](const QString& text) {
    TextEditingValue now;
    now.text = text;
    now.selectionBase = now.selectionExtent = edit->cursorPosition();
    const TextEditingValue shown = formatEditUpdate(*last, now);
    if (shown.text != text) {
      edit->setText(shown.text);
      edit->setCursorPosition(shown.selectionExtent);
    }
    *last = shown;
  });
  // A text set by the program (not typed) is the next edit's starting point. The field is read
  // rather than the signal's text: after a typed edit that the handler above regrouped, the
  // field still announces the text as typed, which it no longer shows.
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, last](const QString&) {
    const QString text = edit->text();
    if (text == last->text) return;
    last->text = text;
    last->selectionBase = last->selectionExtent = edit->cursorPosition();
  });
}

}  // namespace tarnwick::app
