// The windows' widgets need a QApplication; gtest_main is replaced here.
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/shell/images.h"
#include "tarnwick_test_paths.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt keeps settings under the home; the tests keep them in a folder of their own.
  QTemporaryDir home;
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
  qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  // The technician console of these windows reaches no service: a closed loopback port.
  qputenv("TARNWICK_SERVICE_ORIGIN", "https://127.0.0.1:9");
  QApplication app(argc, argv);
  // The icons drawn without a window read the shipped files from the source tree.
  tarnwick::app::setModuleAssetsRoot(TARNWICK_ASSETS_DIR);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
