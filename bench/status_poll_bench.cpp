// One status-poll round of the supervisor: decode the answer, compare it with the last document,
// store it and run the callbacks, with 60 stations and 20 join requests in the document.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/fake_child_process.hpp"
#include "platform/fake_http_client.hpp"
#include "platform/fake_power_activity.hpp"
#include "server/server_controller.hpp"

namespace {

using namespace std::chrono_literals;

QByteArray document(qint64 uptime) {
    QJsonArray stations;
    for (int i = 1; i <= 60; ++i) {
        stations.append(QJsonObject{
            {"id", i},
            {"name", QString("Crew member %1").arg(i)},
            {"role", i % 3 ? "Camera" : "Audio"},
            {"feed", i > 57},
            {"audio_connected", true},
            {"talking", QJsonArray{"stage"}},
            {"listening", QJsonArray{"stage", "program", "lights"}},
            {"report", QJsonObject{{"rtt_ms", 12.5 + i}, {"jitter_ms", 3.25}, {"route", "Wired"}}},
            {"connected_secs", uptime - i},
            {"camera", i % 8},
            {"guest", i % 5 == 0},
            {"photo", QString("https://example.invalid/p/%1.png").arg(i)},
            {"color", "teal"}});
    }
    QJsonArray requests;
    for (int i = 1; i <= 20; ++i) {
        requests.append(QJsonObject{{"id", 1000 + i},
                                    {"name", QString("Guest %1").arg(i)},
                                    {"verified", i % 2 == 0},
                                    {"asked_secs", 30 + i}});
    }
    QJsonArray parties;
    for (const char* id : {"stage", "program", "lights", "video"})
        parties.append(QJsonObject{{"id", id}, {"name", id}, {"color", "blue"}, {"program", false}});
    const QJsonObject status{{"name", "Main Hall"},
                             {"version", "1.0"},
                             {"uptime_secs", uptime},
                             {"addresses", QJsonArray{"10.0.0.5:7700", "192.168.1.20:7700"}},
                             {"parties", parties},
                             {"stations", stations},
                             {"calls_ringing", 1},
                             {"tally_connected", true},
                             {"tally", QJsonArray{}},
                             {"relay", "ready"},
                             {"requests", requests}};
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

void BM_StatusPollRound(benchmark::State& state) {
    talvane::testing::FakeHttpClient http;
    talvane::testing::FakePowerActivity power;
    talvane::ServerController::Options options;
    options.executable = QCoreApplication::applicationFilePath();
    options.dataFolder = "/nonexistent";
    options.timings.pollInterval = 1h;
    options.power = &power;
    options.processes = [] { return std::make_unique<talvane::testing::FakeChildProcess>(); };
    options.killStale = [](const QString&, const std::vector<qint64>&) {};
    talvane::ServerController controller(talvane::LocalServer(http), options);
    int callbacks = 0;
    controller.onStatus = [&] { ++callbacks; };
    controller.onRunning = [&] { ++callbacks; };
    controller.start("Main Hall");
    // Every round brings a changed document (the uptime moves on), as a running server's does.
    const talvane::HttpResponse answers[2] = {talvane::HttpResponse::answer(200, document(100)),
                                              talvane::HttpResponse::answer(200, document(101))};
    http.answerNext(answers[1]);
    std::size_t round = 0;
    for (auto _ : state) {
        controller.pollStatus();
        http.answerNext(answers[round++ % 2]);
        // The answered request's deadline timer is let go, as the event loop would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    benchmark::DoNotOptimize(callbacks);
    if (!controller.state().isRunning() || controller.status()->stations.size() != 60)
        state.SkipWithError("the documents were not taken");
    state.counters["bytes"] = static_cast<double>(answers[0].body.size());
}
BENCHMARK(BM_StatusPollRound)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
