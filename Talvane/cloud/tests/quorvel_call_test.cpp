#include <gtest/gtest.h>

#include "cloud_fixture.hpp"
#include "platform/fake_http_client.hpp"

namespace talvane {
namespace {

using testing::CannedResponse;
using testing::result;

using StateOutcome = std::variant<QuorvelLink::TalvaneState, QuorvelFailure>;

class QuorvelCall : public testing::CloudFixture {
  protected:
    StateOutcome callState(QuorvelLink& link) {
        std::optional<StateOutcome> outcome;
        link.call<QuorvelLink::TalvaneState>("talvaneState", {}, [&](const StateOutcome& o) { outcome = o; });
        EXPECT_TRUE(testing::waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(QuorvelFailure{QuorvelError{"no outcome"}});
    }
};

TEST_F(QuorvelCall, PostsTheParametersWithTheServiceHeaders) {
    answers["talvaneRegister"] = result(R"({"server":{"id":"s"},"publicKey":"k"})");
    auto link = makeLink();
    bool answered = false;
    link->call<QuorvelLink::Registered>("talvaneRegister", QJsonObject{{"name", "Booth"}},
                                        [&](const auto&) { answered = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return answered; }));

    ASSERT_EQ(service.received.size(), 1u);
    const auto& request = service.received[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/prod/functions/talvaneRegister");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("X-Parse-Application-Id"), "app-1");
    EXPECT_EQ(request.header("X-Parse-Client-Key"), "client-1");
    EXPECT_EQ(request.header("X-Parse-Installation-Id"), link->installationId().toUtf8());
    EXPECT_EQ(request.body, R"({"name":"Booth"})");
}

TEST_F(QuorvelCall, NoClientKeyHeaderWithoutAClientKey) {
    testing::FakeHttpClient fake;
    QuorvelConfig noKey = config();
    noKey.clientKey.clear();
    QuorvelLink link(defaults, fake, folder.path(), noKey);
    link.call<QuorvelLink::Beat>("talvaneHeartbeat", {}, [](const auto&) {});
    ASSERT_EQ(fake.sent.size(), 1u);
    for (const auto& [name, value] : fake.sent[0].headers) EXPECT_NE(name, "X-Parse-Client-Key");
    EXPECT_EQ(fake.sent[0].timeout, std::chrono::milliseconds(20000));
    EXPECT_EQ(fake.sent[0].maxBodyBytes, 4 * 1024 * 1024);
}

TEST_F(QuorvelCall, AnswersBecomeResultsOrTheExactTexts) {
    const QByteArray validState = R"({"result":{"publicKey":"k","teams":[],"more":true},"other":1})";
    const struct {
        const char* name;
        CannedResponse answer;
        std::optional<QString> serviceText;  // a QuorvelError with this text
        bool decodingError;
    } cases[] = {
        {"404 with a service text", CannedResponse::with(404, R"({"error":"This Talvane was removed.","code":141})"),
         QString("This Talvane was removed."), false},
        {"500 with an HTML page", CannedResponse::with(500, "<html><body>Bad gateway</body></html>"),
         quorvel_texts::somethingWrong, false},
        {"400 with an empty text", CannedResponse::with(400, R"({"error":""})"), QString(""), false},
        {"400 with null", CannedResponse::with(400, R"({"error":null})"), quorvel_texts::somethingWrong, false},
        {"400 with a number", CannedResponse::with(400, R"({"error":7})"), quorvel_texts::somethingWrong, false},
        {"400 with a list", CannedResponse::with(400, R"(["error"])"), quorvel_texts::somethingWrong, false},
        {"200 without result", CannedResponse::with(200, R"({"ok":true})"), std::nullopt, true},
        {"200 with garbage", CannedResponse::with(200, "\x01\xff garbage"), std::nullopt, true},
        {"200 with a team without positions",
         result(R"({"publicKey":"k","teams":[{"id":"t","name":"T"}]})"), std::nullopt, true},
        {"200 nested past the reader's depth",
         CannedResponse::with(200, "{\"result\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"),
         std::nullopt, true},
        {"399 is a success", CannedResponse::with(399, validState), std::nullopt, false},
        {"200 is a success", CannedResponse::with(200, validState), std::nullopt, false},
    };
    auto link = makeLink();
    for (const auto& c : cases) {
        answers["talvaneState"] = c.answer;
        const StateOutcome outcome = callState(*link);
        if (c.serviceText) {
            EXPECT_EQ(outcome, StateOutcome(QuorvelFailure{QuorvelError{*c.serviceText, true}})) << c.name;
        } else if (c.decodingError) {
            ASSERT_TRUE(std::holds_alternative<QuorvelFailure>(outcome)) << c.name;
            EXPECT_TRUE(std::holds_alternative<QuorvelDecodingError>(std::get<QuorvelFailure>(outcome))) << c.name;
        } else {
            EXPECT_EQ(outcome, StateOutcome(QuorvelLink::TalvaneState{"k", {}})) << c.name;
        }
    }
}

TEST_F(QuorvelCall, WithoutAnApplicationIdNothingIsSent) {
    testing::FakeHttpClient fake;
    QuorvelConfig unset = config();
    unset.appId.clear();
    QuorvelLink link(defaults, fake, folder.path(), unset);
    std::optional<StateOutcome> outcome;
    link.call<QuorvelLink::TalvaneState>("talvaneState", {}, [&](const StateOutcome& o) { outcome = o; });
    ASSERT_TRUE(testing::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, StateOutcome(QuorvelFailure{QuorvelError{quorvel_texts::notSetUp}}));
    EXPECT_TRUE(fake.sent.empty());
}

TEST_F(QuorvelCall, AnUnreachableServiceIsATransportFailure) {
    quint16 closedPort = 0;
    {
        testing::LocalHttpServer gone([](const testing::ReceivedRequest&) { return CannedResponse::with(200); });
        closedPort = gone.port();
    }
    QuorvelConfig closed = config();
    closed.serverURL = QUrl(QStringLiteral("http://127.0.0.1:%1/prod").arg(closedPort));
    QuorvelLink link(defaults, http, folder.path(), closed);
    EXPECT_EQ(callState(link), StateOutcome(QuorvelFailure{QuorvelError{quorvel_texts::unreachable}}));
}

TEST_F(QuorvelCall, AnOversizedAnswerIsATransportFailure) {
    // Five megabytes of an otherwise valid answer.
    QByteArray padding(5 * 1024 * 1024, 'x');
    answers["talvaneState"] = CannedResponse::with(
        200, R"({"result":{"publicKey":"k","teams":[]},"padding":")" + padding + "\"}");
    auto link = makeLink();
    EXPECT_EQ(callState(*link), StateOutcome(QuorvelFailure{QuorvelError{quorvel_texts::unreachable}}));
}

TEST_F(QuorvelCall, AnAnswerThatNeverEndsIsCutByTheDeadline) {
    answers["talvaneState"] = CannedResponse::silence();
    QuorvelLink::Timings timings;
    timings.callDeadline = std::chrono::milliseconds(100);
    auto link = makeLink(timings);
    EXPECT_EQ(callState(*link), StateOutcome(QuorvelFailure{QuorvelError{quorvel_texts::unreachable}}));
}

TEST_F(QuorvelCall, ASlowAnswerWithinTheDeadlineIsTaken) {
    testing::FakeHttpClient fake;
    QuorvelLink link(defaults, fake, folder.path(), config());
    std::optional<StateOutcome> outcome;
    link.call<QuorvelLink::TalvaneState>("talvaneState", {}, [&](const StateOutcome& o) { outcome = o; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome);
    fake.answerNext(HttpResponse::answer(200, R"({"result":{"publicKey":"k","teams":[]}})"));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, StateOutcome(QuorvelLink::TalvaneState{"k", {}}));
}

}  // namespace
}  // namespace talvane
