#pragma once

#include "HistoryDatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

// A history file in a temporary folder, opened directly on the test's
// thread.
struct HistoryFile {
    HistoryFile() : db(path()) {}
    QString path() const { return dir.filePath(QStringLiteral("PalvoGer.history.sqlite")); }

    QTemporaryDir dir;
    palaverix::client::HistoryDatabase db;
};

// What a finished file holds, read through a connection of its own.
struct FileCheck {
    explicit FileCheck(const QString& path) : db(path, true) { opened = db.open(); }

    QString integrity() {
        QSqlQuery q(db.db());
        return q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next() ? q.value(0).toString()
                                                                            : q.lastError().text();
    }
    QStringList texts() {
        QStringList out;
        QSqlQuery q(db.db());
        q.exec(QStringLiteral("SELECT text FROM line ORDER BY id"));
        while (q.next())
            out << q.value(0).toString();
        return out;
    }

    palaverix::client::HistoryDatabase db;
    palaverix::client::HistoryDatabase::Status opened;
};
