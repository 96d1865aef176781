// palaverix_loadgen: drives a running chat server with many clients over
// loopback and reports what it delivered and what that cost the server.

#include "LoadCoordinator.h"
#include "LoadOptions.h"

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using palaverix::bench::LoadOptions;
    std::string error;
    const auto options = LoadOptions::parse(argc, argv, &error);
    if (!options) {
        if (error.empty()) {
            std::fputs(LoadOptions::usage(), stdout);
            return 0;
        }
        std::fprintf(stderr, "palaverix_loadgen: %s\n\n%s", error.c_str(), LoadOptions::usage());
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    palaverix::bench::LoadCoordinator coordinator(*options);
    return coordinator.run();
}
