// Joins a number of stations to a media server and keeps them on until stopped, for measuring
// what a running application costs with crew on. Usage: join_stations <server address> <count>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "station_harness.hpp"

namespace {

std::atomic<bool> stopping{false};

extern "C" void stop(int) { stopping = true; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: join_stations <server address> <count>\n");
        return 2;
    }
    const std::string server = argv[1];
    const int count = std::atoi(argv[2]);
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);

    std::vector<std::unique_ptr<station_test::Station>> stations;
    for (int i = 0; i < count; ++i) {
        stations.push_back(std::make_unique<station_test::Station>());
        stations.back()->engine().connect(server, "Crew " + std::to_string(i + 1), "Crew", std::nullopt,
                                          std::nullopt);
    }
    std::printf("joined %d stations\n", count);
    std::fflush(stdout);
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
