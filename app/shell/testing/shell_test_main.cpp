// The shell's widgets need a QApplication; gtest_main is replaced here.
#include <QApplication>
#include <gtest/gtest.h>

#include "app/shell/images.h"
#include "tarnwick_test_paths.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The icons drawn without a window read the shipped files from the source tree.
  tarnwick::app::setModuleAssetsRoot(TARNWICK_ASSETS_DIR);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
