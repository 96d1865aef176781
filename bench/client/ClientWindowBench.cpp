// Lines per second the client's main window takes from a server that sends
// public texts as fast as the client reads them, with the window shown and
// then hidden, and how long the event loop stalls meanwhile: the lateness of
// a 1 ms timer, p99 and max.
//
//   bench_client_window [--seconds N] [--history]  (draws offscreen unless
//                                              QT_QPA_PLATFORM is set)
//   xvfb-run -a env QT_QPA_PLATFORM=xcb bench_client_window
//
// The sending side is a plain blocking loopback socket on a thread of its
// own, so it costs the window's thread nothing and is held back only by TCP.
// With --history every line also goes to a history file in a temporary
// folder, as in the program; the lines it committed are printed at the end.

#include "ClientEdition.h"
#include "Frame.h"
#include "HistoryWriter.h"
#include "MemorySettings.h"
#include "WaitUntil.h"
#include "frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace palaverix;
using namespace palaverix::client;

namespace {

// A server that sends nothing but relayed public texts, each carrying its
// sequence number, as fast as the connection takes them.
class TextSender {
public:
    TextSender() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::perror("listen");
            std::exit(2);
        }
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~TextSender() {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::shutdown(m_connection.load(), SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        if (m_connection >= 0)
            ::close(m_connection);
    }

    quint16 port() const { return m_port; }
    quint64 framesSent() const { return m_sent; }

private:
    void run() {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        m_connection = fd;
        QByteArray batch;
        quint64 seq = 0;
        while (!m_stop) {
            batch.clear();
            for (int i = 0; i < 256; ++i) {
                appendFrame(batch, MsgPublic, "Bert",
                            "n=" + QByteArray::number(++seq) +
                                "; an ordinary chat text of about sixty-four bytes");
            }
            for (qsizetype done = 0; done < batch.size();) {
                const ssize_t n =
                    ::send(fd, batch.constData() + done, size_t(batch.size() - done), MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                done += n;
            }
            m_sent = seq;
        }
    }

    int m_listener = -1;
    std::atomic<int> m_connection{-1};
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<quint64> m_sent{0};
    std::thread m_thread;
};

// The sequence number of the newest line the window shows.
quint64 newestShown(frmMain& w) {
    for (QTextBlock b = w.eTextList->document()->lastBlock(); b.isValid(); b = b.previous()) {
        const QString text = b.text();
        const qsizetype at = text.indexOf(u"n=");
        if (at >= 0)
            return text.mid(at + 2, text.indexOf(u';', at) - at - 2).toULongLong();
    }
    return 0;
}

long residentKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

void measure(const char* phase, frmMain& w, const TextSender& sender, int seconds) {
    std::vector<qint64> lateness;
    lateness.reserve(size_t(seconds) * 1200);
    QElapsedTimer sinceBeat;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        lateness.push_back(std::max<qint64>(0, sinceBeat.nsecsElapsed() - 1000000));
        sinceBeat.start();
    });

    const quint64 firstLine = newestShown(w);
    QElapsedTimer elapsed;
    elapsed.start();
    sinceBeat.start();
    beat.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    beat.stop();
    const double secs = elapsed.nsecsElapsed() / 1e9;
    const quint64 lastLine = newestShown(w);

    std::sort(lateness.begin(), lateness.end());
    const qint64 p99 = lateness.empty() ? 0 : lateness[lateness.size() * 99 / 100];
    const qint64 worst = lateness.empty() ? 0 : lateness.back();
    std::printf("%-8s %9.0f lines/s   stall p99 %6.2f ms, max %7.2f ms   (%llu lines in %.1f s; "
                "%zu timer beats; sender %llu ahead; RSS %ld kB)\n",
                phase, double(lastLine - firstLine) / secs, p99 / 1e6, worst / 1e6,
                static_cast<unsigned long long>(lastLine - firstLine), secs, lateness.size(),
                static_cast<unsigned long long>(sender.framesSent() - lastLine), residentKb());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int seconds = 10;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--seconds")); i > 0 && i + 1 < args.size())
        seconds = std::max(1, args.at(i + 1).toInt());

    TextSender sender;
    MemorySettings store;
    // A hidden window stays hidden while texts come in.
    store.initial.PopupAny = false;
    frmMain w{germanEdition()};
    attachTestClient(w.client(), store, QStringLiteral("127.0.0.1"), QString(), sender.port(),
                     [] { return 1; });
    QTemporaryDir historyDir;
    std::unique_ptr<HistoryWriter> history;
    if (args.contains(QStringLiteral("--history"))) {
        history = std::make_unique<HistoryWriter>(
            historyDir.filePath(QStringLiteral("PalvoGer.history.sqlite")));
        history->start();
        w.client().setHistorySink(history.get());
    }
    w.client().start();
    if (!waitUntil([&] { return w.isVisible() && w.client().isConnected(); })) {
        std::printf("no connection\n");
        return 2;
    }
    std::printf("platform %s, %d s per phase\n", qPrintable(QGuiApplication::platformName()),
                seconds);
    // Fill the log to its bound first: a full log is the steady state.
    waitUntil([&] { return newestShown(w) > 2000; }, 30000);

    measure("visible", w, sender, seconds);
    w.hide();
    waitUntil([&] { return w.isWindowHidden(); });
    measure("hidden", w, sender, seconds);
    if (history) {
        w.client().setHistorySink(nullptr);
        std::printf("history: %lld lines committed\n",
                    static_cast<long long>(history->committedLines()));
    }
    return 0;
}
