/*
 * Sets Qt's application version from kViewerVersion, decoded as UTF-8 by its explicit length.
 */
#include "runner/program_version.h"

#include <QCoreApplication>

namespace tarnwick::runner {

void announceProgramVersion() {
  QCoreApplication::setApplicationVersion(QString::fromUtf8(kViewerVersion.data(), static_cast<qsizetype>(kViewerVersion.size())));
}

}  // namespace tarnwick::runner
