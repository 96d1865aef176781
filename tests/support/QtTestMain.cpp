#include <QCoreApplication>
#include <gtest/gtest.h>

// Tests that need an event loop (sockets, timers) share one application
// object for the whole program.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
