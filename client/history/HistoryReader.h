#pragma once

#include "HistoryDatabase.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <array>
#include <memory>
#include <sys/types.h>
#include <type_traits>
#include <utility>

namespace palaverix::client {

// The read-only connection a HistoryReader keeps on its thread, opened
// again when the file was replaced.
class HistoryConnection : public QObject {
public:
    explicit HistoryConnection(QString path) : m_path(std::move(path)) {}
    // The open connection, nullptr when there is no file (yet) to read.
    QSqlDatabase* database();

private:
    QString m_path;
    std::unique_ptr<HistoryDatabase> m_db;
    ino_t m_inode = 0;
};

// Reads the history file for a window on a thread of its own, so that the
// window never waits for the disk. Every question is one ask(): the work
// runs on the reader's thread, its answer on the asking (GUI) thread.
class HistoryReader : public QObject {
public:
    // Questions on one channel replace each other: only the newest one's
    // answer comes (the results of what was typed last, the day chosen
    // last). Questions on no channel are all answered.
    enum Channel { NoChannel = -1, SearchChannel = 0, DayChannel = 1 };

    explicit HistoryReader(QString path);
    // Waits for the question being worked on; the others are dropped.
    ~HistoryReader() override;

    // work(QSqlDatabase*) runs on the reader's thread with the connection
    // (nullptr when the file cannot be read); answer(result) then runs on
    // this object's thread, unless receiver is gone by then or a newer
    // question was asked on the same channel.
    template <typename Work, typename Answer>
    void ask(QObject* receiver, Work work, Answer answer, Channel channel = NoChannel) {
        using Result = std::invoke_result_t<Work&, QSqlDatabase*>;
        const quint64 serial = channel == NoChannel ? 0 : ++m_serials[std::size_t(channel)];
        QPointer<QObject> to(receiver);
        QPointer<HistoryReader> self(this);
        QMetaObject::invokeMethod(m_connection, [connection = m_connection, to, self, serial,
                                                 channel, work = std::move(work),
                                                 answer = std::move(answer)]() mutable {
            Result result = work(connection->database());
            QMetaObject::invokeMethod(QCoreApplication::instance(),
                                      [to, self, serial, channel, answer = std::move(answer),
                                       result = std::move(result)]() mutable {
                                          if (!to || !self)
                                              return;
                                          if (channel != NoChannel &&
                                              serial != self->m_serials[std::size_t(channel)])
                                              return;
                                          answer(std::move(result));
                                      });
        });
    }

private:
    QThread m_thread;
    HistoryConnection* m_connection; // lives on m_thread
    std::array<quint64, 2> m_serials{};
};

} // namespace palaverix::client
