// intercom-server: a stand-in media server for development and tests. It
// speaks the stations' signalling protocol on ws://<host>:<port>/ws.
//
// A line that ends the server starts with its level, "ERROR", which is how the application's
// supervisor tells the cause of an exit from the rest of the output.

#include <iostream>

#include "rtc/session.hpp"
#include "server.hpp"

namespace {

// The show used when no show file is given.
stand_in::Show default_show() {
    stand_in::Show show;
    show.parties = {{"stage", "Stage", "blue", false, std::nullopt},
                    {"program", "Program", "gray", true, std::nullopt}};
    proto::RolePreset director;
    director.name = "Director";
    director.listen = {"stage"};
    proto::RolePreset crew;
    crew.name = "Crew";
    crew.listen = {"stage"};
    show.roles = {director, crew};
    return show;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = stand_in::parse_options(argc, argv);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "ERROR intercom-server: " << *error << "\n";
        return 2;
    }
    auto options = std::get<stand_in::Options>(std::move(parsed));
    stand_in::Show show = default_show();
    if (options.config_path) {
        auto loaded = stand_in::load_show(*options.config_path);
        if (auto* error = std::get_if<std::string>(&loaded)) {
            // A show file that cannot be read leaves the default show running.
            std::cerr << "intercom-server: " << *error << "\n";
        } else {
            show = std::get<stand_in::Show>(std::move(loaded));
        }
    }
    // Loaded now, not on the loop at the first station's handshake.
    if (auto ready = rtc::initialize(); !ready) std::cerr << "intercom-server: " << ready.error().text << "\n";
    stand_in::Server server(options, std::move(show));
    auto bound = server.listen();
    if (auto* error = std::get_if<std::string>(&bound)) {
        std::cerr << "ERROR can't listen on port " << options.http_port << " (" << *error << ")\n";
        return 1;
    }
    std::cout << "intercom-server " << options.name << " listening on port "
              << std::get<std::uint16_t>(bound) << std::endl;
    server.run();
    return 0;
}
