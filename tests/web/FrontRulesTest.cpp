/*
 * Checks the web front's two steps on a request: measuring and parsing its head, then judging the
 * parsed head against a policy of host names, one port, allowed networks and trusted proxies.
 * Every table case carries a behaviour that names it and is printed by that name, so a failing
 * case shows which rule broke. Head cases give raw bytes to headLength and, when it finds a
 * complete head, give exactly those bytes to parseHead. Judge cases parse a head built by head()
 * and pass it, with a peer address, to judgeRequest, comparing the status and, where given, the
 * address the browser was judged as.
 */
#include "FrontRules.h"
#include "HttpRequest.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace palaverix::web;

namespace {

// Adds the blank line that ends a head: lines that each end in CRLF come out ending in CRLF CRLF,
// as a complete head must.
QByteArray head(const char* lines) {
    return QByteArray(lines) + "\r\n";
}

// The names and the one port the front answers to; a Host header is compared with these, so a name
// not listed, or "localhost:8080", is misdirected in the judge table.
FrontPolicy policy() {
    FrontPolicy p;
    p.names = {QStringLiteral("localhost"), QStringLiteral("192.168.1.5"),
               QStringLiteral("chat.office.lan")};
    p.port = 8316;
    return p;
}

QList<palaverix::Ipv4Network> networks(std::initializer_list<const char*> texts) {
    QList<palaverix::Ipv4Network> out;
    for (const char* t : texts)
        out.append(palaverix::parseNetwork(u"--allow", QString::fromLatin1(t)).value);
    return out;
}

} // namespace

// ---- reading the head ------------------------------------------------------

struct HeadCase {
    const char* behaviour;
    QByteArray received;
    // For "GET / HTTP/1.1\r\nHost: a\r\n" plus the final CRLF this is 16 + 9 + 2 = 27; it is 0
    // while the blank line has not come yet and -1 once the head is refused.
    qsizetype length; // headLength()
    // 0 means the head parsed; any other value is the HTTP status it is answered with, such as 505
    // for an unknown version or 400 for a malformed head.
    int status;       // parseHead() on a complete head
};

void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class HeadReading : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadReading, MeasuresThenParses) {
    const HeadCase& c = GetParam();
    EXPECT_EQ(headLength(c.received), c.length);
    // Only a positive length means a complete head, so incomplete or refused input is never
    // parsed; parsing only the first length bytes keeps anything after the head, such as "body",
    // out of it.
    if (c.length > 0) {
        RequestHead h;
        EXPECT_EQ(parseHead(QByteArrayView(c.received).first(c.length), h), c.status);
    }
}

// The prefix "GET / HTTP/1.1\r\nX: " is 19 bytes and the end is 4, so 19 + (MaxHeadBytes - 23) + 4
// is exactly MaxHeadBytes; the case after it uses one more 'a' and is one byte over.
const QByteArray kAtLimit =
    "GET / HTTP/1.1\r\nX: " + QByteArray(MaxHeadBytes - 23, 'a') + "\r\n\r\n";

// Cases without their final blank line show that headLength waits (0) rather than refusing, until
// the limit: a single endless line of MaxHeadBytes gives -1 just as a complete head over the limit
// does. Malformed heads are still measured first, so their length is positive and their status
// comes from parseHead.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadReading,
    ::testing::Values(
        HeadCase{"incomplete_head_waits", "GET / HTTP/1.1\r\nHost: a\r\n", 0, 0},
        HeadCase{"complete_head_parses", head("GET / HTTP/1.1\r\nHost: a\r\n"), 27, 0},
        HeadCase{"bytes_after_the_head_are_not_part_of_it",
                 head("GET / HTTP/1.1\r\nHost: a\r\n") + "body", 27, 0},
        HeadCase{"head_of_exactly_8_KiB_is_read", kAtLimit, MaxHeadBytes, 0},
        HeadCase{"head_over_8_KiB_is_refused",
                 "GET / HTTP/1.1\r\nX: " + QByteArray(MaxHeadBytes - 22, 'a') + "\r\n\r\n", -1, 0},
        HeadCase{"endless_line_is_refused_at_8_KiB", QByteArray(MaxHeadBytes, 'a'), -1, 0},
        HeadCase{"http_1_0_is_read", head("GET / HTTP/1.0\r\n"), 18, 0},
        HeadCase{"http_2_gets_505", head("GET / HTTP/2.0\r\n"), 18, 505},
        HeadCase{"garbled_version_is_malformed", head("GET / HTTQ/1.1\r\n"), 18, 400},
        HeadCase{"double_blank_in_request_line_is_malformed", head("GET  / HTTP/1.1\r\n"), 19, 400},
        HeadCase{"absolute_target_is_malformed", head("GET http://a/ HTTP/1.1\r\n"), 26, 400},
        HeadCase{"header_without_colon_is_malformed", head("GET / HTTP/1.1\r\nHost a\r\n"), 26,
                 400},
        HeadCase{"blank_before_colon_is_malformed", head("GET / HTTP/1.1\r\nHost : a\r\n"), 28,
                 400},
        HeadCase{"folded_header_is_malformed", head("GET / HTTP/1.1\r\nX: a\r\n b\r\n"), 28, 400},
        HeadCase{"bare_line_feed_is_malformed", head("GET / HTTP/1.1\nHost: a\r\n"), 26, 400},
        HeadCase{"control_byte_in_value_is_malformed",
                 head("GET / HTTP/1.1\r\nX: a\x01"
                      "b\r\n"),
                 26, 400},
        HeadCase{"empty_head_is_malformed", "\r\n\r\n", 4, 400}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// Header names are found in lower case whatever case they came in, a value loses the blanks around
// it ("  a:1 " becomes "a:1"), and a header sent twice counts 2 and reads as its values joined by
// ", " in the order they came; the target keeps its query.
TEST(HeadReading, KeepsHeadersInOrderWithLowerCaseNames) {
    RequestHead h;
    ASSERT_EQ(
        parseHead(head("GET /app.js?x=1 HTTP/1.1\r\nHOST:  a:1 \r\nX-Forwarded-For: 1.2.3.4\r\n"
                       "x-forwarded-for: 5.6.7.8\r\n"),
                  h),
        0);
    EXPECT_EQ(h.method, "GET");
    EXPECT_EQ(h.target, "/app.js?x=1");
    EXPECT_EQ(h.value("host"), "a:1");
    EXPECT_EQ(h.count("x-forwarded-for"), 2);
    EXPECT_EQ(h.value("x-forwarded-for"), "1.2.3.4, 5.6.7.8");
}

// ---- judging the request ---------------------------------------------------

struct JudgeCase {
    const char* behaviour;
    QByteArray request;
    // The address the connection came from; when it lies inside the trusted proxies,
    // X-Forwarded-For decides the browser's address instead.
    const char* peer;
    int status;
    const char* browser = nullptr; // the address it is judged for, when it matters
};

void PrintTo(const JudgeCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class Judging : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judging, AnswersWithTheStatus) {
    const JudgeCase& c = GetParam();
    FrontPolicy p = policy();
    p.allowed = networks({"192.168.0.0/16", "127.0.0.0/8", "10.9.0.1"});
    p.trustedProxies = networks({"10.9.0.0/24"});
    RequestHead h;
    // Every case's request must parse, so each status below comes from judgeRequest alone.
    ASSERT_EQ(parseHead(head(c.request.constData()), h), 0);
    const Verdict v = judgeRequest(h, p, QHostAddress(QString::fromLatin1(c.peer)));
    EXPECT_EQ(v.status, c.status);
    // Compared only for the cases that name the address.
    if (c.browser) {
        EXPECT_EQ(v.browser, QHostAddress(QString::fromLatin1(c.browser)));
    }
}

// The upgrade part every WebSocket case shares, without Host and Origin; Upgrade stands among
// other tokens in Connection and still counts as an upgrade.
#define WS_HEAD                                                                                    \
    "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"                \
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"

INSTANTIATE_TEST_SUITE_P(
    Cases, Judging,
    ::testing::Values(
        JudgeCase{"page_by_address_and_port", "GET / HTTP/1.1\r\nHost: 192.168.1.5:8316\r\n",
                  "192.168.1.20", 200},
        JudgeCase{"head_of_a_module", "HEAD /app.js HTTP/1.1\r\nHost: localhost:8316\r\n",
                  "127.0.0.1", 200},
        JudgeCase{"query_is_ignored", "GET /style.css?v=2 HTTP/1.1\r\nHost: localhost:8316\r\n",
                  "127.0.0.1", 200},
        JudgeCase{"host_name_any_case_with_final_dot",
                  "GET / HTTP/1.1\r\nHost: Chat.Office.LAN.:8316\r\n", "192.168.1.20", 200},
        JudgeCase{"post_is_not_allowed", "POST / HTTP/1.1\r\nHost: localhost:8316\r\n", "127.0.0.1",
                  405},
        JudgeCase{"options_is_not_allowed", "OPTIONS / HTTP/1.1\r\nHost: localhost:8316\r\n",
                  "127.0.0.1", 405},
        JudgeCase{"body_is_refused",
                  "GET / HTTP/1.1\r\nHost: localhost:8316\r\nContent-Length: 5\r\n", "127.0.0.1",
                  413},
        JudgeCase{"empty_body_length_is_fine",
                  "GET / HTTP/1.1\r\nHost: localhost:8316\r\nContent-Length: 0\r\n", "127.0.0.1",
                  200},
        JudgeCase{"chunked_body_is_refused",
                  "GET / HTTP/1.1\r\nHost: localhost:8316\r\nTransfer-Encoding: chunked\r\n",
                  "127.0.0.1", 413},
        JudgeCase{"unknown_path_is_not_found",
                  "GET /etc/passwd HTTP/1.1\r\nHost: localhost:8316\r\n", "127.0.0.1", 404},
        JudgeCase{"dot_segments_are_not_found",
                  "GET /../app.js HTTP/1.1\r\nHost: localhost:8316\r\n", "127.0.0.1", 404},
        JudgeCase{"missing_host_is_malformed", "GET / HTTP/1.1\r\n", "127.0.0.1", 400},
        JudgeCase{"two_hosts_are_malformed",
                  "GET / HTTP/1.1\r\nHost: localhost:8316\r\nHost: localhost:8316\r\n", "127.0.0.1",
                  400},
        JudgeCase{"foreign_host_is_misdirected", "GET / HTTP/1.1\r\nHost: evil.example:8316\r\n",
                  "127.0.0.1", 421},
        JudgeCase{"rebinding_name_without_port_is_misdirected",
                  "GET / HTTP/1.1\r\nHost: evil.example\r\n", "127.0.0.1", 421},
        JudgeCase{"own_name_on_another_port_is_misdirected",
                  "GET / HTTP/1.1\r\nHost: localhost:8080\r\n", "127.0.0.1", 421},
        JudgeCase{"own_name_without_port_means_80_and_is_misdirected",
                  "GET / HTTP/1.1\r\nHost: localhost\r\n", "127.0.0.1", 421},
        JudgeCase{"ipv6_literal_is_misdirected", "GET / HTTP/1.1\r\nHost: [::1]:8316\r\n",
                  "127.0.0.1", 421},
        JudgeCase{"browser_outside_allowed_networks_is_forbidden",
                  "GET / HTTP/1.1\r\nHost: 192.168.1.5:8316\r\n", "172.16.0.4", 403},
        JudgeCase{"forwarded_for_from_untrusted_caller_is_ignored",
                  "GET / HTTP/1.1\r\nHost: localhost:8316\r\nX-Forwarded-For: 172.16.0.4\r\n",
                  "127.0.0.1", 200, "127.0.0.1"},
        JudgeCase{"trusted_proxy_forwards_the_browser",
                  "GET / HTTP/1.1\r\nHost: chat.office.lan\r\nX-Forwarded-For: 192.168.3.3\r\n",
                  "10.9.0.1", 200, "192.168.3.3"},
        JudgeCase{"trusted_proxy_forwards_a_browser_outside_allowed_networks",
                  "GET / HTTP/1.1\r\nHost: chat.office.lan\r\nX-Forwarded-For: 172.16.0.4\r\n",
                  "10.9.0.1", 403, "172.16.0.4"},
        JudgeCase{"browser_may_not_forge_the_hop_before_the_proxy",
                  "GET / HTTP/1.1\r\nHost: chat.office.lan\r\n"
                  "X-Forwarded-For: 192.168.3.3, 172.16.0.4\r\n",
                  "10.9.0.1", 403, "172.16.0.4"},
        JudgeCase{"chained_trusted_proxies_are_passed",
                  "GET / HTTP/1.1\r\nHost: chat.office.lan\r\n"
                  "X-Forwarded-For: 192.168.3.3, 10.9.0.7\r\n",
                  "10.9.0.1", 200, "192.168.3.3"},
        JudgeCase{"garbage_from_a_trusted_proxy_is_malformed",
                  "GET / HTTP/1.1\r\nHost: chat.office.lan\r\nX-Forwarded-For: unknown\r\n",
                  "10.9.0.1", 400},
        JudgeCase{"network_from_a_trusted_proxy_is_malformed",
                  "GET / HTTP/1.1\r\nHost: chat.office.lan\r\nX-Forwarded-For: 192.168.3.0/24\r\n",
                  "10.9.0.1", 400},
        JudgeCase{"octal_hop_from_a_trusted_proxy_is_malformed",
                  "GET / HTTP/1.1\r\nHost: chat.office.lan\r\nX-Forwarded-For: 0300.168.3.3\r\n",
                  "10.9.0.1", 400},
        JudgeCase{"websocket_from_own_origin",
                  WS_HEAD "Host: localhost:8316\r\n"
                          "Origin: http://localhost:8316\r\n",
                  "127.0.0.1", 101},
        JudgeCase{"websocket_from_own_address_origin",
                  WS_HEAD "Host: 192.168.1.5:8316\r\nOrigin: http://192.168.1.5:8316\r\n",
                  "192.168.1.20", 101},
        JudgeCase{"websocket_from_foreign_origin_is_forbidden",
                  WS_HEAD "Host: localhost:8316\r\nOrigin: http://evil.example\r\n", "127.0.0.1",
                  403},
        JudgeCase{"websocket_from_own_name_on_another_port_is_forbidden",
                  WS_HEAD "Host: localhost:8316\r\nOrigin: http://localhost:8080\r\n", "127.0.0.1",
                  403},
        JudgeCase{"websocket_from_https_origin_to_plain_gateway_is_forbidden",
                  WS_HEAD "Host: localhost:8316\r\nOrigin: https://localhost:8316\r\n", "127.0.0.1",
                  403},
        JudgeCase{"websocket_from_null_origin_is_forbidden",
                  WS_HEAD "Host: localhost:8316\r\nOrigin: null\r\n", "127.0.0.1", 403},
        // The answer is built from the key: 16 bytes in base64, nothing else.
        JudgeCase{"websocket_key_of_the_wrong_length_is_malformed",
                  "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: c2hvcnQ=\r\n"
                  "Host: localhost:8316\r\nOrigin: http://localhost:8316\r\n",
                  "127.0.0.1", 400},
        JudgeCase{"websocket_key_not_base64_is_malformed",
                  "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ!!\r\n"
                  "Host: localhost:8316\r\nOrigin: http://localhost:8316\r\n",
                  "127.0.0.1", 400},
        JudgeCase{"websocket_without_origin_is_malformed", WS_HEAD "Host: localhost:8316\r\n",
                  "127.0.0.1", 400},
        JudgeCase{"websocket_with_rebinding_host_is_misdirected",
                  WS_HEAD "Host: evil.example:8316\r\nOrigin: http://evil.example:8316\r\n",
                  "127.0.0.1", 421},
        JudgeCase{"websocket_through_proxy_with_https_origin",
                  WS_HEAD "Host: chat.office.lan\r\nOrigin: https://chat.office.lan\r\n"
                          "X-Forwarded-For: 192.168.3.3\r\n",
                  "10.9.0.1", 101, "192.168.3.3"},
        JudgeCase{"websocket_path_without_upgrade_needs_upgrade",
                  "GET /ws HTTP/1.1\r\nHost: localhost:8316\r\n", "127.0.0.1", 426},
        JudgeCase{
            "websocket_of_another_version_needs_upgrade",
            "GET /ws HTTP/1.1\r\nHost: localhost:8316\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Version: 8\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://localhost:8316\r\n",
            "127.0.0.1", 426},
        JudgeCase{"head_of_websocket_path_is_not_allowed",
                  "HEAD /ws HTTP/1.1\r\nHost: localhost:8316\r\n", "127.0.0.1", 405}),
    [](const auto& info) { return std::string(info.param.behaviour); });

TEST(Judging, PageMayConnectOnlyToItsOwnSocketOrigin) {
    RequestHead h;
    ASSERT_EQ(parseHead(head("GET / HTTP/1.1\r\nHost: Chat.office.lan:8316\r\n"), h), 0);
    EXPECT_EQ(judgeRequest(h, policy(), QHostAddress::LocalHost).webSocketOrigin,
              "ws://Chat.office.lan:8316");
    FrontPolicy tls = policy();
    tls.tls = true;
    EXPECT_EQ(judgeRequest(h, tls, QHostAddress::LocalHost).webSocketOrigin,
              "wss://Chat.office.lan:8316");
}
