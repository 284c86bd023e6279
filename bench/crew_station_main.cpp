// A crew station on this computer's sound server, for listening to the intercom or measuring it
// by hand. It joins as "Crew", talks and listens on the given party until stopped, and then says
// what the audio went through.
//
// Usage: crew_station <server address> [--name N] [--party P] [--capture-ms C] [--playback-ms P]
//                     [--clock microphone|output] [--pulse-server S] [--source NAME]
//                     [--sink NAME]

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "crew_station.hpp"
#include "engine_bindings/engine.hpp"

namespace {

// Turns the command line into stream options, joins an engine to the server and hands the engine's
// audio handle to CrewAudio, which runs the cycles while main only sleeps. A signal sets the flag
// below, and that ends the wait. The way down then runs in a fixed order: audio counts, audio,
// engine statistics, connection.
std::atomic<bool> stopping{false};

// Only sets an atomic flag, as little else may be done inside a signal handler; main notices it
// within about 100 ms.
extern "C" void stop(int) { stopping = true; }

int usage() {
    std::fprintf(stderr,
                 "usage: crew_station <server address> [--name N] [--party P] [--capture-ms C]\n"
                 "                    [--playback-ms P] [--clock microphone|output]\n"
                 "                    [--pulse-server S] [--source NAME] [--sink NAME]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string server = argv[1];
    std::string name = "Crew";
    std::string party = "stage";
    bench::CrewAudioOptions options;
    for (int i = 2; i < argc; ++i) {
        // Options come in pairs, so a last flag without a value is refused whatever its name.
        if (i + 1 >= argc) return usage();
        const std::string flag = argv[i];
        const std::string value = argv[++i];
        if (flag == "--name") {
            name = value;
        } else if (flag == "--party") {
            party = value;
        } else if (flag == "--capture-ms") {
            options.streams.captureMs = static_cast<std::uint32_t>(std::atoi(value.c_str()));
        } else if (flag == "--playback-ms") {
            options.streams.playbackMs = static_cast<std::uint32_t>(std::atoi(value.c_str()));
        } else if (flag == "--clock") {
            if (value != "microphone" && value != "output") return usage();
            options.streams.clock =
                value == "output" ? bench::CrewClock::output : bench::CrewClock::microphone;
        } else if (flag == "--pulse-server") {
            options.pulseServer = value;
        } else if (flag == "--source") {
            options.source = value;
        } else if (flag == "--sink") {
            options.sink = value;
        } else {
            return usage();
        }
    }
    // atoi gives 0 for text that is not a number, so "--capture-ms abc" ends here too. A zero
    // capture length must not get further: the streams divide 1000 by it.
    if (options.streams.captureMs == 0 || options.streams.playbackMs == 0) return usage();
    // Installed before connecting, so a signal during startup still leads through the orderly
    // shutdown.
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);

    intercom_engine::Engine engine;
    engine.connect(server, name, "Crew", std::nullopt, std::nullopt);
    engine.setKeys({party}, {party});
    std::string error;
    auto audio = bench::CrewAudio::start(engine.audioHandle(), options, error);
    if (!audio) {
        std::fprintf(stderr, "crew_station: %s\n", error.c_str());
        return 1;
    }
    std::printf("talking and listening on %s with %u ms capture and %u ms playback\n",
                party.c_str(), options.streams.captureMs, options.streams.playbackMs);
    // Into a pipe or file stdout is buffered, and the line would otherwise not show until exit.
    std::fflush(stdout);
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // Read first, because the counters live in the streams that the reset destroys.
    const auto counts = audio->counts();
    // Ends the cycles while the engine is still there, since each of them calls into it through
    // the handle.
    audio.reset();
    const auto stats = engine.snapshot().stats;
    engine.disconnect();
    // Blocks are cycles but drops are frames: at 10 ms capture, one unplayed block adds 480.
    std::printf("blocks %llu, underflows %llu, dropped frames %llu, late packets %llu, "
                "concealed frames %llu\n",
                static_cast<unsigned long long>(counts.blocks),
                static_cast<unsigned long long>(counts.underflows),
                static_cast<unsigned long long>(counts.dropped),
                static_cast<unsigned long long>(stats.latePackets),
                static_cast<unsigned long long>(stats.concealedFrames));
    return 0;
}
