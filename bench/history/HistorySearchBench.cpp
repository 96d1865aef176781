// How long a search of the history window takes over 1,000,000 stored lines:
// every beginning of a word as it is typed ("R", "Ra", "Rau", "Raum"), whole
// words, rare words, phrases, a person filter and a date range, each asked
// as the window asks (newest first, at most HistorySearch::DefaultLimit
// lines, read into entries). Prints p50, p99 and max in milliseconds.
//
//   bench_history_search [--lines N] [--file PATH] [--rounds N]
//
// The file is made once (it takes a while) and kept when --file is given.
// A --file of an earlier version is given its letter index first, step by
// step as the writer does it, and the time that took is printed.

#include "ChatLines.h"
#include "HistoryDatabase.h"
#include "HistoryQuery.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace palaverix::client;

namespace {

bool fill(HistoryDatabase& db, qint64 lines) {
    // Ten lines a minute, every line dated, over as many days as it takes.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - lines * 6000;
    const ChatLines chat;
    std::vector<HistoryLine> batch;
    for (qint64 n = 0; n < lines;) {
        batch.clear();
        for (int i = 0; i < 20000 && n < lines; ++i, ++n)
            batch.push_back(chat.line(n, start + n * 6000));
        HistoryBounds bounds;
        bounds.lines = int(std::max<qint64>(lines, HistoryBounds::DefaultLines));
        if (db.append(batch, bounds) != HistoryDatabase::Status::Ok)
            return false;
    }
    return true;
}

std::vector<HistorySearch> searches() {
    std::vector<HistorySearch> out;
    auto add = [&out](const QString& words, const QString& person = {}, int days = 0) {
        HistorySearch s;
        s.words = words;
        s.person = person;
        if (days > 0) {
            s.to = QDate::currentDate().addDays(-days);
            s.from = s.to.addDays(-6);
        }
        out.push_back(s);
    };
    for (int w = 0; w < ChatLines::NamedWordCount; w += 3) {
        const QString word = QString::fromUtf8(ChatLines::NamedWords[w]);
        for (int len = 1; len <= word.size(); ++len)
            add(word.left(len));
    }
    add(QStringLiteral("\"Kaffee Drucker\""));
    add(QStringLiteral("\"Regen Sonne\""));
    add(QStringLiteral("muller strasse"));
    add(QStringLiteral("parkplatz regen sonne"));
    add(QStringLiteral("zzz"));
    add(QString(), QStringLiteral("Carla"));
    add(QStringLiteral("Sonne"), QStringLiteral("Hans"));
    add(QStringLiteral("Kaffee"), QString(), 20);
    add(QString(), QStringLiteral("Eva"), 30);
    return out;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption linesOption(QStringLiteral("lines"), QString(), QStringLiteral("n"),
                                         QStringLiteral("1000000"));
    const QCommandLineOption fileOption(QStringLiteral("file"), QString(), QStringLiteral("path"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QString(), QStringLiteral("n"),
                                          QStringLiteral("5"));
    parser.addOptions({linesOption, fileOption, roundsOption});
    parser.process(app);

    QTemporaryDir dir;
    const QString path = parser.isSet(fileOption)
                             ? parser.value(fileOption)
                             : dir.filePath(QStringLiteral("bench.history.sqlite"));
    const qint64 lines = parser.value(linesOption).toLongLong();
    {
        HistoryDatabase writer(path);
        const bool made = QFileInfo::exists(path);
        if (writer.open() != HistoryDatabase::Status::Ok) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
            return 2;
        }
        if (made && writer.upgradePending()) {
            QElapsedTimer t;
            t.start();
            int steps = 0;
            for (bool more = true; more; ++steps) {
                if (writer.upgradeStep(&more) != HistoryDatabase::Status::Ok) {
                    std::fprintf(stderr, "cannot upgrade %s\n", qPrintable(path));
                    return 2;
                }
            }
            std::printf("letter index for the older lines in %.1f s (%d steps)\n",
                        double(t.elapsed()) / 1000.0, steps);
        }
        if (!made) {
            QElapsedTimer t;
            t.start();
            if (!fill(writer, lines)) {
                std::fprintf(stderr, "cannot fill %s\n", qPrintable(path));
                return 2;
            }
            std::printf("filled %lld lines in %.1f s (%.0f lines/s)\n",
                        static_cast<long long>(lines), t.elapsed() / 1000.0,
                        double(lines) * 1000.0 / double(std::max<qint64>(1, t.elapsed())));
        }
    }

    // The window's reader: a read-only connection of its own.
    HistoryDatabase reader(path, true);
    if (reader.open() != HistoryDatabase::Status::Ok) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 2;
    }
    const std::vector<HistorySearch> all = searches();
    std::vector<double> ms;
    std::size_t found = 0;
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    for (int r = 0; r < rounds; ++r) {
        for (const HistorySearch& s : all) {
            QElapsedTimer t;
            t.start();
            found += HistoryQuery::search(reader.db(), s).size();
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            if (r == rounds - 1 && qEnvironmentVariableIsSet("BENCH_VERBOSE"))
                std::printf("%8.2f ms  %s | %s\n", ms.back(), qPrintable(s.words),
                            qPrintable(s.person));
        }
    }
    std::printf("%zu searches over %lld lines (%zu hits): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                ms.size(), static_cast<long long>(lines), found, quantile(ms, 0.5),
                quantile(ms, 0.99), *std::max_element(ms.begin(), ms.end()));
    return 0;
}
