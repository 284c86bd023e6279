// The guest and relay settings as the media server receives them: the files it is started with
// and the PUT requests to the running server.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

#include <functional>

#include "cloud_fixture.hpp"
#include "platform/file_size_limit.hpp"

namespace talvane {
namespace {

using testing::CannedResponse;
using testing::jsonObject;
using Link = QuorvelLink::Link;
using RelayGrant = QuorvelLink::RelayGrant;

// A file that can't be opened and an empty one both give empty bytes, so tests that need to know
// whether a file is there ask QFile::exists.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT leaves only this function, which must return void for it, and the calling test
// goes on. The bytes are flushed when file is destroyed on return.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Pushes report through a completion callback. These wrappers supply it through run(), so the
// tests can check files and requests on the next line.
class QuorvelPush : public testing::CloudFixture {
  protected:
    void pushAuth(QuorvelLink& link, const LocalServer& server) {
        run([&](auto done) { link.pushAuth(server, done); });
    }
    void pushRelay(QuorvelLink& link, const std::optional<RelayGrant>& grant, const LocalServer& server) {
        run([&](auto done) { link.pushRelay(grant, server, done); });
    }
    // The listener lives only inside this function. Its port is read while it is up, so the
    // returned LocalServer points at a port it no longer serves.
    LocalServer closedServer() {
        testing::LocalHttpServer gone([](const testing::ReceivedRequest&) { return CannedResponse::with(200); });
        return LocalServer(http, gone.port());
    }
};

TEST_F(QuorvelPush, AuthWhileLinkedIsWrittenSortedAndPrivateAndSentCompact) {
    auto link = makeLink();
    link->setLink(Link{"srv/1", "Grace", "pk+/="});
    link->setGuestsAllowed(false);
    // An old file with wider permissions is put in place first, so the 0600 checked below shows
    // that a push doesn't inherit the mode it finds.
    writeFile(link->authPath(), "stale");
    ::chmod(QFile::encodeName(link->authPath()).constData(), 0644);
    pushAuth(*link, mediaServer());

    const QByteArray file = readBytes(link->authPath());
    EXPECT_EQ(jsonObject(file), jsonObject(R"({"guests":false,"public_key":"pk+/=","server_id":"srv/1"})"));
    EXPECT_TRUE(file.contains('\n'));
    EXPECT_LT(file.indexOf("guests"), file.indexOf("public_key"));
    EXPECT_LT(file.indexOf("public_key"), file.indexOf("server_id"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(link->authPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"auth.json"});

    ASSERT_EQ(media.received.size(), 1u);
    EXPECT_EQ(media.received[0].method, "PUT");
    EXPECT_EQ(media.received[0].path, "/auth");
    EXPECT_EQ(media.received[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(media.received[0].body.contains('\n'));
    EXPECT_EQ(jsonObject(media.received[0].body), jsonObject(file));
}

// Being unlinked is a missing file on disk but an explicit JSON null in the request.
TEST_F(QuorvelPush, AuthWhileNotLinkedDeletesTheFileAndSendsNull) {
    auto link = makeLink();
    writeFile(link->authPath(), "{}");
    pushAuth(*link, mediaServer());
    EXPECT_FALSE(QFile::exists(link->authPath()));
    pushAuth(*link, mediaServer());  // already absent: fine
    ASSERT_EQ(mediaPuts("/auth").size(), 2u);
    EXPECT_EQ(mediaPuts("/auth")[0].body, "null");
    EXPECT_EQ(mediaPuts("/auth")[1].body, "null");
}

// Unlike a relay push, an auth push equal to the last one is sent again: two calls, two requests.
TEST_F(QuorvelPush, AuthHasNoSkipRule) {
    auto link = makeLink();
    link->setLink(Link{"s", "o", "k"});
    pushAuth(*link, mediaServer());
    pushAuth(*link, mediaServer());
    EXPECT_EQ(mediaPuts("/auth").size(), 2u);
}

TEST_F(QuorvelPush, TheFirstRelayPushAfterAStartAlwaysGoesThrough) {
    auto link = makeLink();
    pushRelay(*link, std::nullopt, mediaServer());
    ASSERT_EQ(mediaPuts("/relay").size(), 1u);
    EXPECT_EQ(mediaPuts("/relay")[0].body, "null");
    // Two optionals are nested here: the outer one says whether anything has been handed over, the
    // inner one what it was. A null that was handed over thus differs from nothing known, and only
    // the former lets the next null push be skipped.
    EXPECT_TRUE(link->serverRelay().has_value());
    EXPECT_FALSE(link->serverRelay()->grant);

    pushRelay(*link, std::nullopt, mediaServer());
    EXPECT_EQ(mediaPuts("/relay").size(), 1u);

    // A new start knows nothing of what was handed over before.
    auto restarted = makeLink();
    // media still holds the request from the first link, so a count of 2 means one new PUT.
    pushRelay(*restarted, std::nullopt, mediaServer());
    EXPECT_EQ(mediaPuts("/relay").size(), 2u);
}

TEST_F(QuorvelPush, AGrantIsPushedOnceUntilItChanges) {
    auto link = makeLink();
    const RelayGrant grant{"wss://relay.example/r/1", "tok-1"};
    pushRelay(*link, grant, mediaServer());
    pushRelay(*link, grant, mediaServer());
    ASSERT_EQ(mediaPuts("/relay").size(), 1u);
    EXPECT_EQ(jsonObject(mediaPuts("/relay")[0].body), jsonObject(R"({"url":"wss://relay.example/r/1","token":"tok-1"})"));
    EXPECT_EQ(jsonObject(readBytes(link->relayPath())), jsonObject(mediaPuts("/relay")[0].body));

    // The token is compared as well as the url, so this counts as a change and the total goes from
    // 1 to 2. Dropping the grant below is another change and makes it 3.
    pushRelay(*link, RelayGrant{"wss://relay.example/r/1", "tok-2"}, mediaServer());
    EXPECT_EQ(mediaPuts("/relay").size(), 2u);
    EXPECT_EQ(link->serverRelay()->grant, (RelayGrant{"wss://relay.example/r/1", "tok-2"}));

    pushRelay(*link, std::nullopt, mediaServer());
    EXPECT_EQ(mediaPuts("/relay").size(), 3u);
    EXPECT_FALSE(QFile::exists(link->relayPath()));
}

// A 500 reply still means the request arrived, and that is what the link remembers. The equal push
// after it is skipped, leaving one request.
TEST_F(QuorvelPush, AnErrorStatusStillCountsAsHandedOver) {
    mediaAnswer = CannedResponse::with(500, "oops");
    auto link = makeLink();
    const RelayGrant grant{"wss://r", "t"};
    pushRelay(*link, grant, mediaServer());
    EXPECT_TRUE(link->serverRelay().has_value());
    EXPECT_EQ(link->serverRelay()->grant, grant);
    pushRelay(*link, grant, mediaServer());
    EXPECT_EQ(mediaPuts("/relay").size(), 1u);
}

// The files the server starts with: a disk that refuses the new one leaves the old one whole
// (never an empty file in its place), and the running server is still told.
TEST_F(QuorvelPush, AFullDiskKeepsTheStoredFileWholeAndStillHandsTheSettingOver) {
    auto link = makeLink();
    // Without a link the auth push would delete its file instead of trying to write a new one, so
    // the auth case depends on this.
    link->setLink(Link{"srv/1", "Grace", "pk-1"});
    const struct {
        const char* name;
        QString path;
        std::function<void()> push;
    } cases[] = {
        {"auth", link->authPath(), [&] { pushAuth(*link, mediaServer()); }},
        {"relay", link->relayPath(),
         [&] { pushRelay(*link, RelayGrant{"wss://relay.example/r/2", "tok-2"}, mediaServer()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = "{\"stored\": \"before the disk filled\"}";
        writeFile(c.path, before);
        const std::size_t sent = mediaPuts(QByteArray("/") + c.name).size();
        {
            // The limit covers the push alone. It has to end before the next case writes its own
            // starting file.
            testing::FileSizeLimit fullDisk(8);
            c.push();
        }
        EXPECT_EQ(readBytes(c.path), before);
        EXPECT_EQ(QDir(QFileInfo(c.path).path()).entryList({QStringLiteral("*.tmp-*")}, QDir::Files),
                  QStringList());
        EXPECT_EQ(mediaPuts(QByteArray("/") + c.name).size(), sent + 1);
    }
}

TEST_F(QuorvelPush, WithTheServerDownTheFileIsWrittenAndThePushRepeated) {
    auto link = makeLink();
    const RelayGrant grant{"wss://r", "t"};
    const LocalServer down = closedServer();
    pushRelay(*link, grant, down);
    EXPECT_TRUE(QFile::exists(link->relayPath()));
    // The file is written although the handover fails, but nothing is remembered, so the same
    // grant isn't skipped next time.
    EXPECT_FALSE(link->serverRelay().has_value());

    // With the file removed, its return shows that the repeated push writes it again besides
    // sending the request.
    QFile::remove(link->relayPath());
    pushRelay(*link, grant, mediaServer());
    EXPECT_TRUE(QFile::exists(link->relayPath()));
    EXPECT_EQ(mediaPuts("/relay").size(), 1u);
    EXPECT_TRUE(link->serverRelay().has_value());
}

}  // namespace
}  // namespace talvane
