#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// A command line a program must refuse at start: exit status 2 and one
// line on stderr, its name in front of message.
struct RefusedOptions {
    const char* behaviour;
    std::vector<const char*> arguments;
    const char* message; // the whole line on stderr, after "Program: "
};

inline void PrintTo(const RefusedOptions& c, std::ostream* os) {
    *os << c.behaviour;
}

// Runs program with base and the case's arguments and checks the refusal.
inline void expectRefused(const QString& program, const QByteArray& name, QStringList base,
                          const RefusedOptions& c) {
    for (const char* a : c.arguments)
        base.append(QString::fromUtf8(a));
    QProcess p;
    p.start(program, base);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_EQ(p.readAllStandardError(), name + ": " + c.message + '\n');
}
