#include "FrontRules.h"

#include <array>

namespace palaverix::web {

namespace {

struct PagePath {
    QByteArrayView path;
    QByteArrayView resource;
};

constexpr std::array<PagePath, 7> kPages = {{
    {"/", "index.html"},
    {"/app.js", "app.js"},
    {"/chat-page.js", "chat-page.js"},
    {"/code-page.js", "code-page.js"},
    {"/line-store.js", "line-store.js"},
    {"/style.css", "style.css"},
    {"/icon.svg", "icon.svg"},
}};

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// True when a comma-separated header holds the token (letter case ignored).
bool listHas(QByteArrayView list, QByteArrayView token) {
    for (QByteArrayView item : QByteArrayView(list).toByteArray().split(',')) {
        if (equalsIgnoringCase(item.trimmed(), token))
            return true;
    }
    return false;
}

quint16 defaultPort(bool tls) {
    return tls ? 443 : 80;
}

} // namespace

bool inNetworks(const QHostAddress& address, const QList<Ipv4Network>& networks) {
    for (const Ipv4Network& n : networks) {
        if (address.isInSubnet(n))
            return true;
    }
    return false;
}

std::optional<QHostAddress> browserAddress(const QHostAddress& peer, QByteArrayView forwardedFor,
                                           const QList<Ipv4Network>& trustedProxies) {
    if (!inNetworks(peer, trustedProxies) || forwardedFor.isEmpty())
        return peer;
    const QList<QByteArray> hops = forwardedFor.toByteArray().split(',');
    // Each proxy appends the address it was called from: read from the
    // right, past the proxies we trust, to the first one we do not.
    QHostAddress last;
    for (auto it = hops.crbegin(); it != hops.crend(); ++it) {
        const QString hop = QString::fromLatin1(it->trimmed());
        // One address each, written as strictly as the options take it.
        const auto address = parseNetwork(u"X-Forwarded-For", hop);
        if (hop.contains(u'/') || !address.ok())
            return std::nullopt;
        last = address.value.first;
        if (!inNetworks(last, trustedProxies))
            return last;
    }
    return last;
}

bool namesGateway(QByteArrayView authority, const FrontPolicy& policy, bool viaProxy) {
    if (authority.isEmpty())
        return false;
    QByteArrayView host = authority;
    quint16 port = defaultPort(policy.tls);
    const qsizetype colon = authority.lastIndexOf(':');
    // An IPv6 literal ("[...]") never names the gateway: it listens on IPv4.
    if (authority.front() == '[')
        return false;
    if (colon >= 0) {
        host = authority.first(colon);
        const QByteArrayView portText = authority.sliced(colon + 1);
        bool ok = false;
        const uint p = portText.toByteArray().toUInt(&ok);
        if (portText.isEmpty() || portText.size() > 5 || !ok || p == 0 || p > 65535 ||
            portText.front() == '+')
            return false;
        port = quint16(p);
    }
    if (host.endsWith('.'))
        host.chop(1);
    if (!viaProxy && port != policy.port)
        return false;
    const QString name = QString::fromLatin1(host).toLower();
    return !name.isEmpty() && policy.names.contains(name);
}

bool isOwnOrigin(QByteArrayView origin, const FrontPolicy& policy, bool viaProxy) {
    FrontPolicy asOrigin = policy;
    QByteArrayView rest;
    if (origin.startsWith("https://")) {
        asOrigin.tls = true;
        rest = origin.sliced(8);
    } else if (origin.startsWith("http://")) {
        asOrigin.tls = false;
        rest = origin.sliced(7);
    } else {
        return false;
    }
    // A direct caller uses the scheme the gateway serves; a proxy may put
    // https in front of plain http.
    if (!viaProxy && asOrigin.tls != policy.tls)
        return false;
    // The port of an origin without one is its scheme's default.
    return !rest.contains('/') && namesGateway(rest, asOrigin, viaProxy);
}

QByteArray resourceForPath(QByteArrayView path) {
    for (const PagePath& p : kPages) {
        if (p.path == path)
            return p.resource.toByteArray();
    }
    return {};
}

Verdict judgeRequest(const RequestHead& head, const FrontPolicy& policy, const QHostAddress& peer) {
    Verdict v;
    v.browser = peer;
    if (head.method != "GET" && head.method != "HEAD") {
        v.status = 405;
        return v;
    }
    // No request carries a body here.
    if (head.has("transfer-encoding") ||
        (head.has("content-length") && head.value("content-length") != "0")) {
        v.status = 413;
        return v;
    }
    const bool viaProxy = inNetworks(peer, policy.trustedProxies);
    const auto browser = browserAddress(peer, head.value("x-forwarded-for"), policy.trustedProxies);
    if (!browser) {
        v.status = 400;
        return v;
    }
    v.browser = *browser;
    if (!policy.allowed.isEmpty() && !inNetworks(v.browser, policy.allowed)) {
        v.status = 403;
        return v;
    }
    if (head.count("host") != 1) {
        v.status = 400;
        return v;
    }
    const QByteArray host = head.value("host");
    if (!namesGateway(host, policy, viaProxy)) {
        v.status = 421;
        return v;
    }
    const qsizetype query = head.target.indexOf('?');
    const QByteArrayView path =
        QByteArrayView(head.target).first(query < 0 ? head.target.size() : query);
    if (path == WebSocketPath) {
        if (head.method != "GET") {
            v.status = 405;
            return v;
        }
        if (!equalsIgnoringCase(head.value("upgrade"), "websocket") ||
            !listHas(head.value("connection"), "upgrade") ||
            head.value("sec-websocket-version") != "13") {
            v.status = 426;
            return v;
        }
        // The key is 16 random bytes in base64; the answer is built from it.
        const auto key = QByteArray::fromBase64Encoding(head.value("sec-websocket-key"),
                                                        QByteArray::AbortOnBase64DecodingErrors);
        if (head.count("sec-websocket-key") != 1 || !key || key.decoded.size() != 16 ||
            head.count("origin") != 1) {
            v.status = 400;
            return v;
        }
        if (!isOwnOrigin(head.value("origin"), policy, viaProxy)) {
            v.status = 403;
            return v;
        }
        v.status = 101;
        return v;
    }
    v.resource = resourceForPath(path);
    if (v.resource.isEmpty()) {
        v.status = 404;
        return v;
    }
    // Behind a trusted proxy that speaks https to the browser, the page's
    // socket is wss: as well.
    const bool secure =
        policy.tls || (viaProxy && equalsIgnoringCase(head.value("x-forwarded-proto"), "https"));
    v.webSocketOrigin = (secure ? QByteArrayLiteral("wss://") : QByteArrayLiteral("ws://")) + host;
    v.status = 200;
    return v;
}

} // namespace palaverix::web
