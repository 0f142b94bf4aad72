/*
 * Marks questions by a tag prefix, which dismissAllButQuestions tests to spare them.
 */
#include "app/shell/widgets/dialog_questions.h"

namespace tarnwick::app {

namespace {
constexpr const char* kPrefix = "question-";
}  // namespace

std::string nextQuestionTag() {
  // Counts for the whole process, so tags differ between managers too.
  static unsigned long next = 0;
  return kPrefix + std::to_string(next++);
}

bool isQuestionTag(const std::string& tag) { return tag.rfind(kPrefix, 0) == 0; }

void dismissAllButQuestions(OverlayDialogManager& manager) {
  for (const auto& tag : manager.openTags())
    if (!isQuestionTag(tag)) manager.dismissByTag(tag);
}

}  // namespace tarnwick::app
