#pragma once

#include <QString>

// The address of the test program's private bus, which the program's
// session and system bus both are.
const QString& testBusAddress();
