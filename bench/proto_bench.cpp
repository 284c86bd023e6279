// Reading and writing typical signalling messages, beside a general-purpose
// JSON library parsing and dumping the same texts in the same run.

#include <benchmark/benchmark.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

#include "proto/proto.hpp"

namespace {

// Times turning three sample messages, a welcome, a roster and a key state, into JSON and back,
// once with proto's own code and once with nlohmann. The typical_ builders make the messages, and
// their to_json output, produced before main runs, is the input for both parsers, so each pair of
// reading benchmarks works on identical bytes. The read_ and write_ wrappers only pick the message
// type for the shared templates. Reading benchmarks also report bytes per second, while writing
// ones report time alone.
proto::ServerMsg typical_welcome() {
    proto::ServerMsg::Welcome w;
    w.station_id = 17;
    const char* names[] = {"Stage",    "Cameras",  "Audio",   "Lighting",
                           "Graphics", "Security", "Program", "Directors"};
    for (const char* name : names) {
        proto::Party p;
        p.name = name;
        p.id = p.name;
        // The id is the lower-cased name, so "Stage" becomes "stage", the form the role lists
        // below use. The cast matters because tolower is undefined for negative char values.
        for (auto& c : p.id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        p.color = "blue";
        p.program = p.id == "program";
        if (p.id == "security") p.group = "Security";
        w.parties.push_back(p);
    }
    const char* roles[] = {"Director", "Camera", "Audio", "Lighting", "Graphics", "Stage manager"};
    for (const char* role : roles) {
        proto::RolePreset r;
        r.name = role;
        r.listen = {"stage", "cameras", "program", "directors"};
        // Director keeps the default talk value while the other five roles get a list, so the text
        // covers both cases.
        if (std::string(role) != "Director") r.talk = std::vector<std::string>{"stage", "cameras"};
        w.roles.push_back(r);
    }
    w.role = "Director";
    w.session = "5f0c2a9e-61b4-4c55-9d1e-2b7f3a9c8d10";
    w.can_manage = true;
    return w;
}

proto::ServerMsg typical_roster() {
    proto::ServerMsg::Roster r;
    for (std::uint32_t i = 1; i <= 20; ++i) {
        proto::StationInfo s;
        s.id = i;
        s.name = "Camera " + std::to_string(i);
        // Ids divisible by 3 become Audio: 3, 6, 9, 12, 15 and 18, six of the twenty.
        s.role = i % 3 ? "Camera" : "Audio";
        s.talking = {"stage"};
        if (i % 2) s.camera = static_cast<std::uint16_t>(i);
        s.face.color = "#3a7bd5";
        s.face.photo = "https://example.org/people/" + std::to_string(i) + ".jpg";
        r.stations.push_back(s);
    }
    return r;
}

proto::ClientMsg typical_keys() {
    return proto::ClientMsg::Keys{{"stage", "cameras"}, {"stage", "cameras", "program", "audio"}};
}

// Msg can't be deduced from the text, so callers have to name it.
template <class Msg>
void read_ours(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto msg = Msg::from_json(text);
        benchmark::DoNotOptimize(msg);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class Msg>
void write_ours(benchmark::State& state, const Msg& msg) {
    for (auto _ : state) {
        auto text = msg.to_json();
        benchmark::DoNotOptimize(text);
    }
}

void parse_nlohmann(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void dump_nlohmann(benchmark::State& state, const std::string& text) {
    // Parsed once outside the loop, so only the dump is timed. nlohmann::json sorts object keys by
    // default, so the output may order them differently from the text.
    const auto doc = nlohmann::json::parse(text);
    for (auto _ : state) {
        auto out = doc.dump();
        benchmark::DoNotOptimize(out);
    }
}

void read_server(benchmark::State& state, const std::string& text) {
    read_ours<proto::ServerMsg>(state, text);
}
void read_client(benchmark::State& state, const std::string& text) {
    read_ours<proto::ClientMsg>(state, text);
}
void write_server(benchmark::State& state, const proto::ServerMsg& msg) {
    write_ours(state, msg);
}
void write_client(benchmark::State& state, const proto::ClientMsg& msg) {
    write_ours(state, msg);
}

const std::string welcome_text = typical_welcome().to_json();
const std::string roster_text = typical_roster().to_json();
const std::string keys_text = typical_keys().to_json();

}  // namespace

BENCHMARK_CAPTURE(read_server, welcome, welcome_text);
BENCHMARK_CAPTURE(parse_nlohmann, welcome, welcome_text);
// The argument is evaluated before write_server enters its loop, so building the message is not
// part of the measured time.
BENCHMARK_CAPTURE(write_server, welcome, typical_welcome());
BENCHMARK_CAPTURE(dump_nlohmann, welcome, welcome_text);

BENCHMARK_CAPTURE(read_server, roster, roster_text);
BENCHMARK_CAPTURE(parse_nlohmann, roster, roster_text);
BENCHMARK_CAPTURE(write_server, roster, typical_roster());
BENCHMARK_CAPTURE(dump_nlohmann, roster, roster_text);

BENCHMARK_CAPTURE(read_client, keys, keys_text);
BENCHMARK_CAPTURE(parse_nlohmann, keys, keys_text);
BENCHMARK_CAPTURE(write_client, keys, typical_keys());
BENCHMARK_CAPTURE(dump_nlohmann, keys, keys_text);
