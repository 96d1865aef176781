#include "RefusedOptions.h"

#include <gtest/gtest.h>

namespace {

class PalvoWebOptions : public ::testing::TestWithParam<RefusedOptions> {};

} // namespace

// A value the gateway cannot use stops it before it listens or dials, with
// status 2 and one line that says what is wrong; the address options read
// as the chat server reads them.
TEST_P(PalvoWebOptions, AreRefusedAtStartWithAClearMessage) {
    expectRefused(QStringLiteral(PALVOWEB_PATH), "PalvoWeb",
                  {QStringLiteral("--port"), QStringLiteral("0")}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PalvoWebOptions,
    ::testing::Values(
        RefusedOptions{
            "port_over_the_range",
            {"--port", "65536"},
            "invalid --port \"65536\": a port is a decimal number 0-65535 without leading zeros"},
        RefusedOptions{"listen_twice",
                       {"--listen", "127.0.0.1", "--listen", "127.0.0.1"},
                       "--listen 127.0.0.1 is given twice"},
        RefusedOptions{"listen_everywhere_and_on_one",
                       {"--listen", "127.0.0.1", "--listen", "0.0.0.0"},
                       "--listen 0.0.0.0 (every address) overlaps --listen 127.0.0.1; give either "
                       "0.0.0.0 alone or the addresses"},
        RefusedOptions{"listen_partial_address",
                       {"--listen", "127.1"},
                       "invalid --listen \"127.1\": not an IPv4 address (four decimal numbers "
                       "0-255, e.g. 192.168.1.10)"},
        RefusedOptions{"allow_octal",
                       {"--allow", "0177.0.0.1"},
                       "invalid --allow \"0177.0.0.1\": \"0177\" has a leading zero, which some "
                       "programs read as octal; write the decimal number without it"},
        RefusedOptions{"trusted_proxy_host_bits_set",
                       {"--trusted-proxy", "10.9.0.1/24"},
                       "invalid --trusted-proxy \"10.9.0.1/24\": host bits are set; did you mean "
                       "10.9.0.0/24?"},
        RefusedOptions{"server_port_zero",
                       {"--server", "127.0.0.1:0"},
                       "invalid --server \"127.0.0.1:0\": an address or host name, optionally "
                       "with :port (1-65535)"},
        RefusedOptions{"no_connections_per_address",
                       {"--connections-per-address", "0"},
                       "invalid --connections-per-address \"0\": a whole number of at least 1"},
        RefusedOptions{"certificate_without_key",
                       {"--cert", "/nonexistent/cert.pem"},
                       "--cert and --key go together"}),
    [](const auto& info) { return std::string(info.param.behaviour); });
