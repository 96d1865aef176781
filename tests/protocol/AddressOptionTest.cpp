/*
 * Checks the command-line option readers for ports, listen addresses, allowed networks and flood
 * limits against one table of texts. Each text comes with either the value the program should make
 * of it or a fragment of the refusal message. read() turns every parse result into a pair of
 * strings so that one parameterised test can compare all four kinds alike, and a refused text must
 * give an empty value and an error that quotes the text. The plain tests then cover lists of
 * values: duplicate or overlapping listen addresses, stopping at the first bad value, and
 * describing the listening addresses in words.
 */
#include "AddressOption.h"

#include <gtest/gtest.h>

using namespace palaverix;

namespace {

// Selects which parser read() calls for a case, and so which option name appears in the error.
enum class Kind { Port, Listen, Allow, FloodLimit };

struct OptionCase {
    // Becomes the test name through the generator lambda at the end of the instantiation, so it
    // must hold only letters, digits and underscores, and no two cases may share it.
    const char* behaviour;
    Kind kind;
    // Given as UTF-8 and decoded with fromUtf8, so a case such as the Arabic-Indic digits reaches
    // the parser as non-ASCII characters rather than as raw bytes.
    const char* text;
    // The value as the program then uses it ("a.b.c.d/n" for a network), or
    // empty when the text is refused.
    const char* value;
    // A part of the error message when refused.
    const char* error;
};

// Found by gtest when it prints a failing parameter, so a failure shows the behaviour name instead
// of the struct's raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.behaviour;
}

// What the program makes of the text: its value in a comparable form, or the
// error message.
std::pair<QString, QString> read(const OptionCase& c) {
    const QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
    case Kind::Port: {
        // A port that is read is turned back into decimal text, so "3160" compares directly with
        // the table, and any refused text compares as an empty string.
        const auto r = parsePortOption(u"--port", text);
        return {r.ok() ? QString::number(r.value) : QString(), r.error};
    }
    case Kind::Listen: {
        const auto r = parseListenAddress(u"--listen", text);
        return {r.ok() ? r.value.toString() : QString(), r.error};
    }
    case Kind::Allow: {
        const auto r = parseNetwork(u"--allow", text);
        return {r.ok() ? QStringLiteral("%1/%2").arg(r.value.first.toString()).arg(r.value.second)
                       : QString(),
                r.error};
    }
    case Kind::FloodLimit: {
        const auto r = parseFloodLimit(u"--flood-limit", text);
        return {r.ok() ? QString::number(r.value) : QString(), r.error};
    }
    }
    // Reached only if kind holds a value outside the four enumerators, and then yields two empty
    // strings.
    return {};
}

// Carries no state. It exists only so that TEST_P can receive an OptionCase through GetParam.
class AddressOption : public ::testing::TestWithParam<OptionCase> {};

} // namespace

// An accepted text must give exactly the expected value and an empty error. A refused one must
// give an empty value, an error holding the expected fragment, and the text itself in double
// quotes.
TEST_P(AddressOption, ReadsOnlyTheOneSpelling) {
    const OptionCase& c = GetParam();
    const auto [value, error] = read(c);
    EXPECT_EQ(value.toStdString(), c.value);
    // Tests the first character, so an empty fragment in the table means the text must be
    // accepted.
    if (*c.error) {
        // The fragment is matched as a substring, so only the part of the message that the table
        // names is pinned down.
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
        // The message names the option and the text as given.
        EXPECT_TRUE(error.contains(QStringLiteral("\"%1\"").arg(QString::fromUtf8(c.text))))
            << error.toStdString();
    } else {
        // A text that is read must leave no message behind, not even a warning.
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressOption,
    ::testing::Values(
        OptionCase{"port_decimal", Kind::Port, "3160", "3160", ""},
        OptionCase{"port_zero_lets_the_system_pick", Kind::Port, "0", "0", ""},
        OptionCase{"port_highest", Kind::Port, "65535", "65535", ""},
        OptionCase{"port_over_the_range", Kind::Port, "65536", "", "0-65535"},
        OptionCase{"port_huge", Kind::Port, "99999999999999999999", "", "0-65535"},
        OptionCase{"port_empty", Kind::Port, "", "", "0-65535"},
        OptionCase{"port_signed", Kind::Port, "+316", "", "0-65535"},
        OptionCase{"port_negative", Kind::Port, "-1", "", "0-65535"},
        OptionCase{"port_with_space", Kind::Port, " 316", "", "0-65535"},
        OptionCase{"port_leading_zero", Kind::Port, "0316", "", "0-65535"},
        OptionCase{"port_hexadecimal", Kind::Port, "0x13c", "", "0-65535"},
        OptionCase{"port_other_script_digits", Kind::Port, "٣١٦", "", "0-65535"},

        OptionCase{"listen_address", Kind::Listen, "192.168.1.10", "192.168.1.10", ""},
        OptionCase{"listen_every_address", Kind::Listen, "0.0.0.0", "0.0.0.0", ""},
        OptionCase{"listen_loopback", Kind::Listen, "127.0.0.1", "127.0.0.1", ""},
        OptionCase{"listen_empty", Kind::Listen, "", "", "no address given"},
        OptionCase{"listen_partial", Kind::Listen, "127.1", "", "not an IPv4 address"},
        OptionCase{"listen_three_parts", Kind::Listen, "10.0.1", "", "not an IPv4 address"},
        OptionCase{"listen_five_parts", Kind::Listen, "1.2.3.4.5", "", "not an IPv4 address"},
        OptionCase{"listen_empty_part", Kind::Listen, "1..3.4", "", "not an IPv4 address"},
        OptionCase{"listen_trailing_dot", Kind::Listen, "1.2.3.4.", "", "not an IPv4 address"},
        OptionCase{"listen_integer", Kind::Listen, "2130706433", "", "not an IPv4 address"},
        OptionCase{"listen_hexadecimal", Kind::Listen, "0x7f.0.0.1", "", "not an IPv4 address"},
        OptionCase{"listen_octal", Kind::Listen, "0177.0.0.1", "", "\"0177\" has a leading zero"},
        OptionCase{"listen_part_over_255", Kind::Listen, "10.0.0.256", "", "\"256\" is over 255"},
        OptionCase{"listen_name", Kind::Listen, "localhost", "", "not an IPv4 address"},
        OptionCase{"listen_with_space", Kind::Listen, "127.0.0.1 ", "", "not an IPv4 address"},
        OptionCase{"listen_ipv6", Kind::Listen, "::1", "", "not an IPv4 address"},
        OptionCase{"listen_network", Kind::Listen, "10.0.0.1/8", "", "no prefix length"},
        OptionCase{"listen_multicast_lowest", Kind::Listen, "224.0.0.1", "", "multicast"},
        OptionCase{"listen_multicast_highest", Kind::Listen, "239.255.255.255", "", "multicast"},
        OptionCase{"listen_just_above_multicast", Kind::Listen, "240.0.0.1", "240.0.0.1", ""},
        OptionCase{"listen_broadcast", Kind::Listen, "255.255.255.255", "", "broadcast"},

        OptionCase{"allow_network", Kind::Allow, "192.168.0.0/16", "192.168.0.0/16", ""},
        OptionCase{"allow_bare_address_is_a_network_of_one", Kind::Allow, "10.1.2.3", "10.1.2.3/32",
                   ""},
        OptionCase{"allow_everybody", Kind::Allow, "0.0.0.0/0", "0.0.0.0/0", ""},
        OptionCase{"allow_one_address_as_network", Kind::Allow, "10.1.2.3/32", "10.1.2.3/32", ""},
        OptionCase{"allow_multicast_is_only_a_network", Kind::Allow, "224.0.0.0/4", "224.0.0.0/4",
                   ""},
        OptionCase{"allow_empty", Kind::Allow, "", "", "no network given"},
        OptionCase{"allow_partial", Kind::Allow, "127", "", "not an IPv4 address"},
        OptionCase{"allow_partial_network", Kind::Allow, "10.0/8", "", "not an IPv4 address"},
        OptionCase{"allow_prefix_only", Kind::Allow, "/8", "", "no address before the \"/\""},
        OptionCase{"allow_slash_without_prefix", Kind::Allow, "10.0.0.0/", "", "0-32"},
        OptionCase{"allow_prefix_over_32", Kind::Allow, "10.0.0.0/33", "", "0-32"},
        OptionCase{"allow_prefix_leading_zero", Kind::Allow, "10.0.0.0/08", "", "0-32"},
        OptionCase{"allow_prefix_as_mask", Kind::Allow, "10.0.0.0/255.0.0.0", "", "0-32"},
        OptionCase{"allow_two_slashes", Kind::Allow, "10.0.0.0/8/8", "", "0-32"},
        OptionCase{"allow_host_bits_set", Kind::Allow, "10.0.0.1/8", "",
                   "host bits are set; did you mean 10.0.0.0/8?"},
        OptionCase{"allow_host_bits_set_everybody", Kind::Allow, "1.2.3.4/0", "",
                   "did you mean 0.0.0.0/0?"},
        OptionCase{"allow_host_bits_set_odd_prefix", Kind::Allow, "192.168.1.130/25", "",
                   "did you mean 192.168.1.128/25?"},
        OptionCase{"allow_octal", Kind::Allow, "0177.0.0.1", "", "\"0177\" has a leading zero"},
        OptionCase{"allow_hexadecimal", Kind::Allow, "0x7f.0.0.1/32", "", "not an IPv4 address"},

        OptionCase{"flood_limit_default", Kind::FloodLimit, "65536", "65536", ""},
        OptionCase{"flood_limit_zero_is_off", Kind::FloodLimit, "0", "0", ""},
        OptionCase{"flood_limit_one_byte", Kind::FloodLimit, "1", "1", ""},
        OptionCase{"flood_limit_highest", Kind::FloodLimit, "1073741824", "1073741824", ""},
        // Past the highest, and past what fits in 32 bits: no wrap-around.
        OptionCase{"flood_limit_over_the_range", Kind::FloodLimit, "1073741825", "",
                   "0-1073741824"},
        OptionCase{"flood_limit_ten_times_the_highest", Kind::FloodLimit, "10737418240", "",
                   "0-1073741824"},
        OptionCase{"flood_limit_huge", Kind::FloodLimit, "99999999999999999999", "",
                   "0-1073741824"},
        OptionCase{"flood_limit_empty", Kind::FloodLimit, "", "", "bytes per second"},
        OptionCase{"flood_limit_negative", Kind::FloodLimit, "-1", "", "bytes per second"},
        OptionCase{"flood_limit_leading_zero", Kind::FloodLimit, "065536", "", "bytes per second"},
        OptionCase{"flood_limit_with_unit", Kind::FloodLimit, "64k", "", "bytes per second"},
        OptionCase{"flood_limit_fraction", Kind::FloodLimit, "1.5", "", "bytes per second"}),
    [](const auto& info) { return std::string(info.param.behaviour); });

TEST(ListenAddresses, DuplicatesAndOverlapsAreRefusedWithTheAddressNamed) {
    const QHostAddress any(QHostAddress::AnyIPv4);
    const QHostAddress one(QStringLiteral("127.0.0.1"));
    const QHostAddress two(QStringLiteral("10.0.0.5"));
    EXPECT_EQ(conflictingListenAddresses(u"--listen", {}), QString());
    EXPECT_EQ(conflictingListenAddresses(u"--listen", {any}), QString());
    EXPECT_EQ(conflictingListenAddresses(u"--listen", {one, two}), QString());
    // The repeat need not be adjacent: the first address here comes back as the third and is the
    // one named.
    EXPECT_EQ(conflictingListenAddresses(u"--listen", {one, two, one}),
              QStringLiteral("--listen 127.0.0.1 is given twice"));
    EXPECT_EQ(conflictingListenAddresses(u"--listen", {any, any}),
              QStringLiteral("--listen 0.0.0.0 is given twice"));
    const QString overlap = QStringLiteral("--listen 0.0.0.0 (every address) overlaps --listen "
                                           "10.0.0.5; give either 0.0.0.0 alone or the addresses");
    EXPECT_EQ(conflictingListenAddresses(u"--listen", {two, any}), overlap);
    EXPECT_EQ(conflictingListenAddresses(u"--listen", {any, two}), overlap);
}

// Each list reader parses every value in order and returns the parsed list, or the message for the
// first value that fails.
TEST(OptionLists, ReadEveryValueAndStopAtTheFirstBadOne) {
    const auto listen = parseListenAddresses(
        u"--listen", {QStringLiteral("10.0.0.5"), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(listen.ok()) << listen.error.toStdString();
    EXPECT_EQ(listen.value, (QList<QHostAddress>{QHostAddress(QStringLiteral("10.0.0.5")),
                                                 QHostAddress(QStringLiteral("127.0.0.1"))}));
    // A bad value is named before any conflict between the values.
    EXPECT_EQ(
        parseListenAddresses(u"--listen", {QStringLiteral("0.0.0.0"), QStringLiteral("127.0.0.1"),
                                           QStringLiteral("300.0.0.1")})
            .error,
        QStringLiteral("invalid --listen \"300.0.0.1\": \"300\" is over 255"));
    // When every value parses, the overlap check between them still runs and its message is
    // returned as the error.
    EXPECT_EQ(
        parseListenAddresses(u"--listen", {QStringLiteral("127.0.0.1"), QStringLiteral("0.0.0.0")})
            .error,
        QStringLiteral("--listen 0.0.0.0 (every address) overlaps --listen 127.0.0.1; give "
                       "either 0.0.0.0 alone or the addresses"));

    const auto networks = parseNetworks(
        u"--trusted-proxy", {QStringLiteral("10.9.0.0/24"), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(networks.ok()) << networks.error.toStdString();
    EXPECT_EQ(networks.value,
              (QList<Ipv4Network>{{QHostAddress(QStringLiteral("10.9.0.0")), 24},
                                  {QHostAddress(QStringLiteral("127.0.0.1")), 32}}));
    // Errors from a list carry the form "invalid <option> \"<text>\": <reason>", using the option
    // name passed in.
    EXPECT_EQ(parseNetworks(u"--trusted-proxy",
                            {QStringLiteral("10.9.0.0/24"), QStringLiteral("10.9.0.1/24")})
                  .error,
              QStringLiteral("invalid --trusted-proxy \"10.9.0.1/24\": host bits are set; did you "
                             "mean 10.9.0.0/24?"));
    // An empty list is read without error into an empty list.
    EXPECT_TRUE(parseNetworks(u"--allow", {}).value.isEmpty());
}

TEST(OptionLists, EveryAddressIsDescribedAlikeWhetherGivenOrNot) {
    const QString all = QStringLiteral("all IPv4 addresses");
    EXPECT_EQ(describeAddresses({}), all);
    EXPECT_EQ(describeAddresses({QHostAddress(QHostAddress::AnyIPv4)}), all);
    EXPECT_EQ(describeAddresses({QHostAddress(QStringLiteral("10.0.0.5")),
                                 QHostAddress(QStringLiteral("127.0.0.1"))}),
              QStringLiteral("10.0.0.5, 127.0.0.1"));
}
