// Browser users through the gateway: --pages WebSocket clients say hello to
// a running PalvoWeb (which takes each into a running PalvoSv), wait until
// every one is in the chat, then some of them send public texts:
//
//   --mode rate       --rate texts per second in all, spread over the senders
//   --mode saturate   every sender keeps --window texts in flight (a text is
//                     answered when its own echo reaches its sender)
//
// for --duration seconds, then up to --drain seconds for texts under way.
// Each text carries "~<sender>~<sequence>~<send time, ns>~" and a filler;
// every page finds these in the log lines it is sent, so latency is
// measured from the sender to each receiving page, and deliveries are
// counted exactly (a delivery is one text shown on one page). With
// --web-pid and --server-pid the CPU time both used while sending and the
// gateway's memory are reported.
#include "LatencyHistogram.h"
#include "ProcessProbe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <memory>
#include <vector>

using palaverix::bench::LatencyHistogram;
using palaverix::bench::ProcessProbe;

namespace {

QElapsedTimer g_clock;

qint64 nowNs() {
    return g_clock.nsecsElapsed();
}

struct Options {
    QString url;
    int pages = 256;
    int senders = 8;
    QString mode = QStringLiteral("rate");
    double rate = 10;
    int window = 32;
    int duration = 10;
    int drain = 5;
    int size = 64;
    int webPid = 0;
    int serverPid = 0;
};

struct Page {
    std::unique_ptr<QWebSocket> socket;
    bool inChat = false;
    int index = 0;
    qint64 sent = 0;
    qint64 answered = 0;
    qint64 received = 0;
};

class Load : public QObject {
public:
    explicit Load(const Options& o) : m_o(o) {}

    int run() {
        for (int i = 0; i < m_o.pages; ++i)
            open(i);
        QTimer::singleShot(60'000, this, [this] { finish("not every page got into the chat"); });
        return QCoreApplication::exec();
    }

private:
    void open(int i) {
        auto page = std::make_unique<Page>();
        page->index = i;
        const QUrl url(m_o.url);
        page->socket = std::make_unique<QWebSocket>(
            QStringLiteral("http://%1:%2").arg(url.host()).arg(url.port()));
        QWebSocket* ws = page->socket.get();
        Page* p = page.get();
        connect(ws, &QWebSocket::connected, this,
                [ws] { ws->sendTextMessage(QStringLiteral(R"({"t":"hello","lang":"en"})")); });
        connect(ws, &QWebSocket::textMessageReceived, this,
                [this, p](const QString& m) { onMessage(*p, m); });
        connect(ws, &QWebSocket::disconnected, this, [this] { finish("a page was closed"); });
        ws->open(QUrl(m_o.url + QStringLiteral("ws")));
        m_pages.push_back(std::move(page));
    }

    void onMessage(Page& p, const QString& message) {
        if (!p.inChat && message.contains(QLatin1String(R"("t":"status","connected":true)"))) {
            p.inChat = true;
            if (++m_inChat == m_o.pages)
                QTimer::singleShot(1000, this, [this] { startSending(); });
        }
        const qint64 now = nowNs();
        qsizetype at = 0;
        while ((at = message.indexOf(u'~', at)) >= 0) {
            // ~sender~sequence~time~
            const qsizetype a = message.indexOf(u'~', at + 1);
            const qsizetype b = a < 0 ? -1 : message.indexOf(u'~', a + 1);
            const qsizetype c = b < 0 ? -1 : message.indexOf(u'~', b + 1);
            if (c < 0)
                break;
            bool ok1 = false, ok2 = false;
            const int sender = QStringView(message).sliced(at + 1, a - at - 1).toInt(&ok1);
            const qint64 sentAt = QStringView(message).sliced(b + 1, c - b - 1).toLongLong(&ok2);
            at = c + 1;
            if (!ok1 || !ok2 || sender < 0 || sender >= int(m_pages.size()))
                continue;
            ++p.received;
            ++m_deliveries;
            if (m_sending || m_draining)
                m_latency.record(std::uint64_t(std::max<qint64>(0, now - sentAt)));
            if (sender == p.index) {
                ++p.answered;
                if (m_o.mode == QLatin1String("saturate") && m_sending)
                    send(p);
            }
        }
        if (m_draining && m_deliveries >= m_expected)
            report();
    }

    void send(Page& p) {
        QString text = QStringLiteral("~%1~%2~%3~").arg(p.index).arg(p.sent).arg(nowNs());
        text += QString(std::max<qsizetype>(0, m_o.size - text.size()), u'x');
        ++p.sent;
        ++m_textsSent;
        p.socket->sendTextMessage(
            QStringLiteral(R"({"t":"send","id":%1,"text":"%2"})").arg(p.sent).arg(text));
    }

    void startSending() {
        m_senders.clear();
        for (int s = 0; s < m_o.senders; ++s)
            m_senders.push_back(m_pages[size_t(s * m_o.pages / m_o.senders)].get());
        m_deliveries = 0;
        m_cpuWeb = cpu(m_o.webPid);
        m_cpuServer = cpu(m_o.serverPid);
        m_sending = true;
        m_window.start();
        if (m_o.mode == QLatin1String("saturate")) {
            for (Page* p : m_senders)
                for (int w = 0; w < m_o.window; ++w)
                    send(*p);
        } else {
            m_rateTimer.setTimerType(Qt::PreciseTimer);
            m_rateTimer.setInterval(int(1000.0 / m_o.rate));
            connect(&m_rateTimer, &QTimer::timeout, this,
                    [this] { send(*m_senders[size_t(m_next++ % m_senders.size())]); });
            m_rateTimer.start();
        }
        QTimer::singleShot(m_o.duration * 1000, this, [this] { stopSending(); });
    }

    void stopSending() {
        m_sending = false;
        m_rateTimer.stop();
        m_sendSeconds = double(m_window.nsecsElapsed()) / 1e9;
        m_deliveriesWhileSending = m_deliveries;
        m_cpuWeb = cpu(m_o.webPid) - m_cpuWeb;
        m_cpuServer = cpu(m_o.serverPid) - m_cpuServer;
        m_expected = m_textsSent * m_o.pages;
        m_draining = true;
        if (m_deliveries >= m_expected)
            report();
        QTimer::singleShot(m_o.drain * 1000, this, [this] { report(); });
    }

    static double cpu(int pid) { return pid > 0 ? ProcessProbe(pid).cpuSeconds().value_or(0) : 0; }

    void report() {
        if (m_reported)
            return;
        m_reported = true;
        const double perSecond = double(m_deliveriesWhileSending) / m_sendSeconds;
        std::printf("pages %d, senders %d, mode %s, %.1f s\n", m_o.pages, int(m_senders.size()),
                    qPrintable(m_o.mode), m_sendSeconds);
        std::printf("texts sent %lld, deliveries %lld of %lld expected\n",
                    static_cast<long long>(m_textsSent), static_cast<long long>(m_deliveries),
                    static_cast<long long>(m_expected));
        std::printf("deliveries per second while sending: %.0f\n", perSecond);
        std::printf("latency sender to page: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    double(m_latency.quantile(0.5)) / 1e6, double(m_latency.quantile(0.99)) / 1e6,
                    double(m_latency.max()) / 1e6);
        const double millions = double(m_deliveriesWhileSending) / 1e6;
        if (m_o.webPid > 0 && millions > 0)
            std::printf("gateway CPU %.2f s (%.3f s per million deliveries)\n", m_cpuWeb,
                        m_cpuWeb / millions);
        if (m_o.serverPid > 0 && millions > 0)
            std::printf("server CPU %.2f s (%.3f s per million deliveries)\n", m_cpuServer,
                        m_cpuServer / millions);
        if (m_o.webPid > 0) {
            const ProcessProbe web(m_o.webPid);
            std::printf("gateway memory: RSS %.1f MB, peak %.1f MB\n",
                        double(web.rssKiB().value_or(0)) / 1024,
                        double(web.peakRssKiB().value_or(0)) / 1024);
        }
        std::fflush(stdout);
        QCoreApplication::exit(m_deliveries == m_expected ? 0 : 1);
    }

    void finish(const char* why) {
        if (m_reported)
            return;
        if (m_inChat == m_o.pages && std::string_view(why) == "not every page got into the chat")
            return;
        m_reported = true;
        std::fprintf(stderr, "webload: %s (%d of %d pages in the chat)\n", why, m_inChat,
                     m_o.pages);
        QCoreApplication::exit(2);
    }

    Options m_o;
    std::vector<std::unique_ptr<Page>> m_pages;
    std::vector<Page*> m_senders;
    int m_inChat = 0;
    bool m_sending = false;
    bool m_draining = false;
    bool m_reported = false;
    qint64 m_textsSent = 0;
    qint64 m_deliveries = 0;
    qint64 m_deliveriesWhileSending = 0;
    qint64 m_expected = 0;
    double m_sendSeconds = 0;
    double m_cpuWeb = 0;
    double m_cpuServer = 0;
    std::size_t m_next = 0;
    QElapsedTimer m_window;
    QTimer m_rateTimer;
    LatencyHistogram m_latency;
};

} // namespace

int main(int argc, char* argv[]) {
    g_clock.start();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("The gateway's URL."),
                                 QStringLiteral("url"));
    const QCommandLineOption pages(QStringLiteral("pages"), QStringLiteral("Pages (256)."),
                                   QStringLiteral("n"), QStringLiteral("256"));
    const QCommandLineOption senders(QStringLiteral("senders"), QStringLiteral("Senders (8)."),
                                     QStringLiteral("n"), QStringLiteral("8"));
    const QCommandLineOption mode(QStringLiteral("mode"), QStringLiteral("rate or saturate."),
                                  QStringLiteral("mode"), QStringLiteral("rate"));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Texts per second in all (10)."),
                                  QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption window(QStringLiteral("window"),
                                    QStringLiteral("Texts in flight per sender (32)."),
                                    QStringLiteral("n"), QStringLiteral("32"));
    const QCommandLineOption duration(QStringLiteral("duration"),
                                      QStringLiteral("Seconds of sending (10)."),
                                      QStringLiteral("s"), QStringLiteral("10"));
    const QCommandLineOption webPid(QStringLiteral("web-pid"), QStringLiteral("PalvoWeb's pid."),
                                    QStringLiteral("pid"), QStringLiteral("0"));
    const QCommandLineOption serverPid(QStringLiteral("server-pid"),
                                       QStringLiteral("PalvoSv's pid."), QStringLiteral("pid"),
                                       QStringLiteral("0"));
    for (const auto* o :
         {&url, &pages, &senders, &mode, &rate, &window, &duration, &webPid, &serverPid})
        parser.addOption(*o);
    parser.process(app);
    Options o;
    o.url = parser.value(url);
    if (!o.url.endsWith(u'/'))
        o.url += u'/';
    o.url.replace(QStringLiteral("http://"), QStringLiteral("ws://"));
    o.pages = parser.value(pages).toInt();
    o.senders = std::max(1, std::min(parser.value(senders).toInt(), o.pages));
    o.mode = parser.value(mode);
    o.rate = parser.value(rate).toDouble();
    o.window = parser.value(window).toInt();
    o.duration = parser.value(duration).toInt();
    o.webPid = parser.value(webPid).toInt();
    o.serverPid = parser.value(serverPid).toInt();
    if (o.url.isEmpty() || o.pages < 1 || o.rate <= 0 || o.window < 1 || o.duration < 1) {
        std::fprintf(stderr, "webload: bad options\n");
        return 2;
    }
    Load load(o);
    return load.run();
}
