#pragma once
// Dialogs that ask the user something (an incoming print job): they stay open when the
// session's picture becomes ready and its other dialogs close, until they are answered or
// every dialog of the session is dismissed.
#include <string>

#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {

// A tag of its own for the next question.
std::string nextQuestionTag();
bool isQuestionTag(const std::string& tag);

template <class T>
Future<T> showQuestion(OverlayDialogManager& manager, OverlayDialogManager::Builder<T> builder) {
  return manager.show<T>(std::move(builder), false, false, nextQuestionTag());
}

// Closes every dialog of the manager but the open questions.
void dismissAllButQuestions(OverlayDialogManager& manager);

}  // namespace tarnwick::app
