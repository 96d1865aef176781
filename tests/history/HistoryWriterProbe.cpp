// A stand-in client for the history tests: keeps numbered lines through a
// HistoryWriter as a chat would, and says on standard output what the
// writer reports, one line each:
//
//   committed N          N lines of this writer are in the file
//   notice KIND DETAIL   KIND: moved-aside, paused, in-use, resumed, skipped
//
// history_writer_probe --path FILE [--lines N] [--rate PER_SECOND]
//                      [--tag TEXT] [--file-size-limit BYTES] [--exit-on-pause]
//
// Lines read "TAG seq=K"; a gap the writer leaves reads "TAG not-kept=N".
// With --lines it keeps N lines and ends, which writes what is queued;
// without, it keeps lines until it is killed. --file-size-limit caps what
// the process may write to a file, as a full disk does.

#include "HistoryWriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>

using namespace palaverix::client;

namespace {

const char* noticeName(HistoryNotice n) {
    switch (n) {
    case HistoryNotice::MovedAside:
        return "moved-aside";
    case HistoryNotice::Paused:
        return "paused";
    case HistoryNotice::InUse:
        return "in-use";
    case HistoryNotice::Refused:
        return "refused";
    case HistoryNotice::Resumed:
        return "resumed";
    case HistoryNotice::Skipped:
        return "skipped";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption path(QStringLiteral("path"), QString(), QStringLiteral("file"));
    const QCommandLineOption lines(QStringLiteral("lines"), QString(), QStringLiteral("n"),
                                   QStringLiteral("0"));
    const QCommandLineOption rate(QStringLiteral("rate"), QString(), QStringLiteral("n"),
                                  QStringLiteral("20000"));
    const QCommandLineOption tag(QStringLiteral("tag"), QString(), QStringLiteral("text"),
                                 QStringLiteral("line"));
    const QCommandLineOption sizeLimit(QStringLiteral("file-size-limit"), QString(),
                                       QStringLiteral("bytes"));
    const QCommandLineOption exitOnPause(QStringLiteral("exit-on-pause"));
    parser.addOptions({path, lines, rate, tag, sizeLimit, exitOnPause});
    parser.process(app);

    if (parser.isSet(sizeLimit)) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = parser.value(sizeLimit).toULongLong();
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
    }

    const qint64 total = parser.value(lines).toLongLong();
    const qint64 perSecond = std::max<qint64>(1, parser.value(rate).toLongLong());
    const QString prefix = parser.value(tag) + QStringLiteral(" seq=");

    HistoryWriter writer(parser.value(path));
    writer.setNotKeptText(parser.value(tag) + QStringLiteral(" not-kept=#"));
    QObject::connect(&writer, &HistoryWriter::committed, &app, [&](qint64 n) {
        std::printf("committed %lld\n", static_cast<long long>(n));
        std::fflush(stdout);
    });
    QObject::connect(&writer, &HistoryWriter::notice, &app,
                     [&](HistoryNotice n, const QString& detail) {
                         std::printf("notice %s %s\n", noticeName(n), qPrintable(detail));
                         std::fflush(stdout);
                         if (n == HistoryNotice::Paused && parser.isSet(exitOnPause))
                             QCoreApplication::quit();
                     });
    writer.start();

    // Lines in steps of 10 ms, as many as the rate asks for by now.
    qint64 kept = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer step;
    step.setInterval(10);
    QObject::connect(&step, &QTimer::timeout, &app, [&] {
        if (total > 0 && kept == total) {
            QCoreApplication::quit();
            return;
        }
        const qint64 due = clock.elapsed() * perSecond / 1000;
        while (kept < due && (total == 0 || kept < total)) {
            ++kept;
            writer.keep({0,
                         HistoryKind::Public,
                         QStringLiteral("Flood"),
                         {},
                         QStringLiteral("127.0.0.1"),
                         prefix + QString::number(kept)});
        }
    });
    step.start();
    return app.exec();
}
