#pragma once
// Peer ids are shown and typed in groups of three digits separated by blanks, and used
// without blanks: the two text functions, the controller of a field that holds an id and the
// input formatter that keeps such a field grouped while the user types.
#include <string>

#include <QString>

#include "app/shell/reactive.h"

class QLineEdit;

namespace tarnwick::app {

// The text with every blank (U+0020) removed.
std::string trimID(const std::string& text);
// The display form: blanks removed, digits grouped by three from the right, a trailing "/r"
// or "\r" kept. A text that is not a whole number (or is out of the 64-bit range) comes back
// as it was given, blanks included.
std::string formatID(const std::string& text);

// The text of a field that holds a peer id, shared between a page and the field that shows
// it: `id` reads the text without blanks, `setId` shows the id formatted.
class IDTextEditingController {
 public:
  Reactive<std::string> text;
  std::string id() const { return trimID(text.get()); }
  void setId(const std::string& value) { text.set(formatID(value)); }
};

// A field's value as an edit leaves it: the text, the selection (base and extent, in UTF-16
// code units) and the composing range (-1 when none).
struct TextEditingValue {
  QString text;
  int selectionBase = -1;
  int selectionExtent = -1;
  int composingStart = -1;
  int composingEnd = -1;
  bool operator==(const TextEditingValue&) const = default;
};

class IDTextInputFormatter {
 public:
  // The value to show after an edit from `oldValue` to `newValue`: the text formatted, the
  // caret as far from the end as the edit left it.
  static TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue);
  // Applies formatEditUpdate to every edit the user makes in `edit`.
  static void attach(QLineEdit* edit);
};

}  // namespace tarnwick::app
