// The gateway's HTTP front on any bytes a caller can send: the head is
// measured, read and judged without a socket. Each input holds a request
// head; its first byte picks the caller (a browser, a trusted proxy, one
// outside the allowed networks) and whether the gateway serves https.
// Whatever the bytes, the measure is consistent with every shorter prefix,
// the answer is one of the front's statuses, and only a well-formed
// upgrade from the gateway's own origin is handed to the WebSocket.
#include "FrontRules.h"
#include "HttpFront.h"
#include "HttpRequest.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace palaverix::web;

namespace {

[[noreturn]] void fail(const char* what, long long value = 0) {
    std::fprintf(stderr, "http front: %s (%lld)\n", what, value);
    std::abort();
}

bool knownStatus(int status) {
    switch (status) {
    case 101:
    case 200:
    case 400:
    case 403:
    case 404:
    case 405:
    case 413:
    case 421:
    case 426:
        return true;
    default:
        return false;
    }
}

const FrontPolicy& policyFor(bool tls) {
    static const FrontPolicy plain = [] {
        FrontPolicy p;
        p.names = {QStringLiteral("localhost"), QStringLiteral("192.168.1.5"),
                   QStringLiteral("chat.lan")};
        p.port = 8316;
        p.allowed = {palaverix::parseNetwork(u"--allow", u"192.168.0.0/16").value,
                     palaverix::parseNetwork(u"--allow", u"10.9.0.0/24").value};
        p.trustedProxies = {palaverix::parseNetwork(u"--trusted-proxy", u"10.9.0.0/24").value};
        return p;
    }();
    static const FrontPolicy secure = [] {
        FrontPolicy p = plain;
        p.tls = true;
        return p;
    }();
    return tls ? secure : plain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    const QByteArrayView received(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype length = headLength(received);
    if (length < -1 || length > MaxHeadBytes)
        fail("head length out of range", length);
    if (length == -1 && received.size() < MaxHeadBytes && !received.contains("\r\n\r\n"))
        fail("refused a short incomplete head", received.size());
    if (length <= 0)
        return 0;
    // A head is found where it ends, not earlier: every shorter prefix is
    // still incomplete, so a head split by TCP is read the same.
    if (headLength(received.first(length - 1)) != 0)
        fail("a prefix of the head was taken as complete", length);

    RequestHead head;
    const int malformed = parseHead(received.first(length), head);
    if (malformed != 0) {
        if (malformed != 400 && malformed != 505)
            fail("unexpected status for a malformed head", malformed);
        return 0;
    }
    if (!head.target.startsWith('/') || head.method.isEmpty())
        fail("accepted a head without method or target");

    static const QHostAddress callers[] = {QHostAddress(QStringLiteral("192.168.1.20")),
                                           QHostAddress(QStringLiteral("10.9.0.1")),
                                           QHostAddress(QStringLiteral("172.16.0.4"))};
    const QHostAddress& peer = callers[choice % 3];
    const FrontPolicy& policy = policyFor(choice & 4);
    const Verdict v = judgeRequest(head, policy, peer);
    if (!knownStatus(v.status))
        fail("unknown status", v.status);
    if ((v.status == 200 || v.status == 101) && !inNetworks(v.browser, policy.allowed))
        fail("let in a browser outside the allowed networks");
    if (v.status == 200 && (v.resource.isEmpty() || v.webSocketOrigin.isEmpty()))
        fail("page without file or socket origin");
    if (v.status == 101) {
        if (head.method != "GET" || !isOwnOrigin(head.value("origin"), policy, peer == callers[1]))
            fail("handed over an upgrade that is not the gateway's own");
    }
    const QByteArray answer =
        HttpFront::response(v.status, "text/plain", "x", head.method == "HEAD", v.webSocketOrigin);
    if (!answer.startsWith("HTTP/1.1 " + QByteArray::number(v.status) + ' ') ||
        answer.count("\r\n\r\n") < 1 || answer.contains('\0'))
        fail("malformed answer", v.status);
    return 0;
}
