// One status-poll round of the supervisor: decode the answer, compare it with the last document,
// store it and run the callbacks, with 60 stations and 20 join requests in the document. And what
// checking who holds the server's port and connection costs, once and for a whole request to a
// server that has stopped (it never takes the connection the system made for it).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "platform/fake_child_process.hpp"
#include "platform/fake_http_client.hpp"
#include "platform/fake_power_activity.hpp"
#include "platform/local_server_guard.hpp"
#include "platform/loopback_http_client.hpp"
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

// A loopback listener that never takes a connection, as a stopped server's, and `others`
// established loopback connections beside it, as a busy computer has in its socket tables.
class StoppedListener {
  public:
    explicit StoppedListener(int others) {
        port_ = listenOn(listener_);
        int side = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const quint16 sidePort = listenOn(side);
        for (int i = 0; i < others; ++i) {
            const int client = connectTo(sidePort);
            fds_.push_back(client);
            fds_.push_back(::accept4(side, nullptr, nullptr, SOCK_CLOEXEC));
        }
        ::close(side);
    }
    ~StoppedListener() {
        for (int fd : fds_) ::close(fd);
        ::close(listener_);
    }
    quint16 port() const { return port_; }
    bool ok() const { return port_ != 0; }

    // A connection the system completed and the listener never took; its local port.
    quint16 connect() {
        const int client = connectTo(port_);
        fds_.push_back(client);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(client, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

  private:
    static quint16 listenOn(int fd) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd, 1024) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }
    static int connectTo(quint16 port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }

    int listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    quint16 port_ = 0;
    std::vector<int> fds_;
};

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The check made before every request to the server: who holds its listening port.
void BM_PortCheck(benchmark::State& state) {
    StoppedListener server(static_cast<int>(state.range(0)));
    if (!server.ok()) state.SkipWithError("no listener");
    for (auto _ : state) {
        if (!talvane::processListensOn(getpid(), server.port()))
            state.SkipWithError("the listener was not found");
    }
}
BENCHMARK(BM_PortCheck)->Arg(0)->Arg(400)->Unit(benchmark::kMicrosecond);

// One look at a connection the listener has not taken yet.
void BM_ConnectionCheckNotAccepted(benchmark::State& state) {
    StoppedListener server(static_cast<int>(state.range(0)));
    if (!server.ok()) state.SkipWithError("no listener");
    const quint16 client = server.connect();
    for (auto _ : state) {
        if (!(talvane::acceptedBy(getpid(), server.port(), client) ==
              talvane::PeerVerdict::NotAccepted))
            state.SkipWithError("the connection was not found waiting");
    }
}
BENCHMARK(BM_ConnectionCheckNotAccepted)->Arg(0)->Arg(400)->Unit(benchmark::kMicrosecond);

// A whole status request to a stopped server, to its 2 s limit: the CPU time it takes (all of
// it on the main thread) and how often it looked at the connection.
void BM_StatusRequestToAStoppedServer(benchmark::State& state) {
    StoppedListener server(static_cast<int>(state.range(0)));
    if (!server.ok()) state.SkipWithError("no listener");
    int checks = 0;
    talvane::LoopbackHttpClient client([&](quint16 serverPort, quint16 clientPort) {
        ++checks;
        return talvane::acceptedBy(getpid(), serverPort, clientPort);
    });
    talvane::HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/status").arg(server.port()));
    request.timeout = std::chrono::milliseconds(2000);
    double cpu = 0;
    for (auto _ : state) {
        QEventLoop loop;
        bool timedOut = false;
        const double before = processCpuSeconds();
        client.send(request, nullptr, [&](const talvane::HttpResponse& response) {
            timedOut = response.failure == talvane::HttpFailure::TimedOut;
            loop.quit();
        });
        loop.exec();
        cpu += processCpuSeconds() - before;
        if (!timedOut) state.SkipWithError("the request ended before its limit");
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_request"] = 1000 * cpu / n;
    state.counters["checks_per_request"] = checks / n;
}
BENCHMARK(BM_StatusRequestToAStoppedServer)
    ->Arg(0)
    ->Arg(400)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
