// Prints the time per appended chat log line, in the log model alone and on
// the main window, and the longest stall of the event loop while the window
// handles a burst of 1000 incoming frames.
//
//   bench_client_log            (draws offscreen unless QT_QPA_PLATFORM is set)

#include "ChatLog.h"
#include "ClientEdition.h"
#include "ClientTexts.h"
#include "Frame.h"
#include "MemorySettings.h"
#include "WaitUntil.h"
#include "frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

using namespace palaverix;
using namespace palaverix::client;

namespace {

constexpr int kLines = 10000;
constexpr int kBurstFrames = 1000;

QString text(int i) {
    return QStringLiteral("message number %1 with some ordinary chat text").arg(i);
}

// A public text as a received frame puts it into the log.
const QString& publicTemplate() {
    // Built on the first call and then reused, so later appends share one loaded template instead
    // of loading it for every line.
    static const QString t = germanEdition().LoadText(logTemplateText(MsgPublic));
    return t;
}
const QString kSender = QStringLiteral("Bert");

void appendText(ChatLog& log, int i) {
    const QString t = text(i);
    log.appendFilled(publicTemplate(), frameFields(kSender, t, true));
    log.takeChange();
}

void appendText(ChatClient& client, int i) {
    const QString t = text(i);
    client.appendLogLines(publicTemplate(), {{u'#', kSender}, {u'$', t, FieldKind::Text}});
}

QByteArray burstText(int i) {
    return QByteArrayLiteral("message number ") + QByteArray::number(i) +
           QByteArrayLiteral(" with some ordinary chat text");
}

// Every caller passes 500 or kLines, so the divisor is never zero; for example, 5,000,000 ns over
// 500 lines prints 10000 ns/line.
double nsPerLine(qint64 ns, int lines) {
    return double(ns) / lines;
}

void benchModel() {
    ChatLog log;
    log.setBanner(QStringLiteral("version"), QStringLiteral("copyright"));
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 500; ++i)
        appendText(log, i);
    // Only the first 500 appends are timed here, while the log is still growing from empty.
    const qint64 growing = t.nsecsElapsed();
    // These 520 untimed appends bring the log to 1020 lines, so the next timed pass starts on the
    // full log the report names.
    for (int i = 500; i < 1020; ++i)
        appendText(log, i);
    t.start();
    for (int i = 0; i < kLines; ++i)
        appendText(log, i);
    const qint64 full = t.nsecsElapsed();
    // The kept count is the shownLines() size after all appends, which shows how many of the lines
    // the log holds on to.
    std::printf("log model:   %8.0f ns/line on a growing log (first 500 lines), "
                "%8.0f ns/line on a full log (%d lines, %d kept)\n",
                nsPerLine(growing, 500), nsPerLine(full, kLines), kLines,
                int(log.shownLines().size()));
}

void benchWindow() {
    MemorySettings store;
    frmMain w{germanEdition()};
    attachTestClient(w.client(), store, QString(), QString(), 1, [] { return 1; });
    w.client().start();
    // Waits up to 10000 ms for the window to be shown, so the timed appends run against a visible
    // window.
    waitUntil([&] { return w.isVisible(); }, 10000);

    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 500; ++i)
        appendText(w.client(), i);
    const qint64 growing = t.nsecsElapsed();
    for (int i = 500; i < 1020; ++i)
        appendText(w.client(), i);
    // One pass of the event loop here handles work left over from filling the log, so it is not
    // charged to the full-log timing that follows.
    QCoreApplication::processEvents();

    t.start();
    for (int i = 0; i < kLines; ++i)
        appendText(w.client(), i);
    const qint64 full = t.nsecsElapsed();

    // Each line followed by a pass of the event loop, which repaints.
    t.start();
    for (int i = 0; i < kLines; ++i) {
        appendText(w.client(), i);
        // Running the event loop after each append makes the window repaint, so this pass prices a
        // line plus its repaint.
        QCoreApplication::processEvents();
    }
    const qint64 painted = t.nsecsElapsed();
    std::printf("main window: %8.0f ns/line on a growing log (first 500 lines), "
                "%8.0f ns/line on a full log, %8.0f ns/line with a repaint after each line "
                "(%d blocks shown)\n",
                nsPerLine(growing, 500), nsPerLine(full, kLines), nsPerLine(painted, kLines),
                w.eTextList->document()->blockCount());
}

void benchBurst() {
    QTcpServer server;
    // Port 0 lets the system choose a free loopback port, which serverPort() then hands to the
    // client.
    server.listen(QHostAddress::LocalHost, 0);
    MemorySettings store;
    frmMain w{germanEdition()};
    attachTestClient(w.client(), store, QStringLiteral("127.0.0.1"), QString(), server.serverPort(),
                     [] { return 1; });
    w.client().start();
    waitUntil([&] { return w.isVisible(); }, 10000);
    if (!server.waitForNewConnection(10000)) {
        std::printf("burst: no connection\n");
        return;
    }
    QTcpSocket* peer = server.nextPendingConnection();
    // The burst is written only after the client reports it is connected.
    waitUntil([&] { return w.client().isConnected(); }, 10000);

    QByteArray burst;
    for (int i = 0; i < kBurstFrames; ++i)
        appendFrame(burst, MsgPublic, "Bert", burstText(i));
    // The text the window shows for the final frame; with kBurstFrames of 1000 it reads "message
    // number 999 …", so seeing it at the end of the log means the whole burst was shown.
    const QString last = QStringLiteral(" Bert:  message number %1 with some ordinary chat text")
                             .arg(kBurstFrames - 1);

    // A heartbeat on every pass of the event loop measures the longest time
    // the window could not react.
    QElapsedTimer sinceBeat;
    qint64 longestStall = 0;
    QTimer heartbeat;
    // With an interval of 0 the timer fires on each pass of the event loop, so the gap between two
    // firings is how long the loop was busy.
    heartbeat.setInterval(0);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, sinceBeat.nsecsElapsed());
        // Restarting here makes every gap measure from the previous beat only.
        sinceBeat.start();
    });

    const int ticksBefore = w.client().tickCounter();
    QElapsedTimer total;
    total.start();
    // The clock starts right before the write, so a stall caused by the first frames is counted
    // too.
    sinceBeat.start();
    heartbeat.start();
    peer->write(burst);
    peer->flush();
    waitUntil([&] { return w.eTextList->toPlainText().endsWith(last + u'\n'); }, 30000);
    const qint64 handled = total.nsecsElapsed();
    heartbeat.stop();
    std::printf("burst:       %d frames (%lld bytes) handled in %.1f ms over %d ticks; "
                "longest event-loop stall %.2f ms\n",
                kBurstFrames, static_cast<long long>(burst.size()), handled / 1e6,
                w.client().tickCounter() - ticksBefore, longestStall / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Each bench builds and drops its own log or window, so none starts with lines left by
    // another.
    benchModel();
    benchWindow();
    benchBurst();
    return 0;
}
