#include <QApplication>
#include <gtest/gtest.h>

// Widget tests share one application object for the whole program; the
// test environment draws them offscreen.
int main(int argc, char** argv) {
    // Also when CTest lists the cases, where the test environment is not set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
