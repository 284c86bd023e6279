// GoogleTest entry for the view tests: one application object for the whole run, drawing with the
// typefaces the application ships, as the gallery does. Without them a test measures whatever
// fonts this machine has: a package that adds one can change what stands in for a family, and with
// it every width and height a layout test checks.

#include <gtest/gtest.h>

#include <QApplication>

#include "kit/typeface.hpp"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#ifdef TALVANE_TEST_FONTS_DIR
    talvane::Typeface::registerFontsIn(QStringLiteral(TALVANE_TEST_FONTS_DIR));
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
