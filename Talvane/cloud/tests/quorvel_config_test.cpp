#include "cloud/quorvel_config.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "cloud/quorvel_call.hpp"
#include "named_pipe.hpp"

namespace talvane {
namespace {

class QuorvelConfigFiles : public ::testing::Test {
  protected:
    void write(const char* name, const QByteArray& entries) {
        QFile file(folder.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + entries + "</dict></plist>");
    }
    QuorvelConfig load() const { return QuorvelConfig::load(folder.path()); }

    QTemporaryDir folder;
};

TEST_F(QuorvelConfigFiles, WithNeitherListTheDefaultAddressAndNoKeys) {
    EXPECT_EQ(load(), (QuorvelConfig{QuorvelConfig::defaultServerURL(), {}, {}}));
    EXPECT_EQ(QuorvelConfig::defaultServerURL().scheme(), "https");
    EXPECT_EQ(QuorvelConfig::defaultServerURL().path(), "/prod");
}

TEST_F(QuorvelConfigFiles, TheLocalListOverridesWithNonEmptyTextsOnly) {
    write("Config.plist",
          "<key>ParseServerURL</key><string>https://a.example/prod</string>"
          "<key>ParseAppId</key><string>from-config</string>"
          "<key>ParseClientKey</key><string>key-from-config</string>");
    write("Config.local.plist",
          "<key>ParseAppId</key><string></string>"
          "<key>ParseClientKey</key><string>local-key</string>"
          "<key>Unrelated</key><string>x</string>");
    EXPECT_EQ(load(), (QuorvelConfig{QUrl("https://a.example/prod"), "from-config", "local-key"}));
}

TEST_F(QuorvelConfigFiles, EitherListAloneDecides) {
    write("Config.local.plist", "<key>ParseAppId</key><string>local-only</string>");
    EXPECT_EQ(load().appId, "local-only");

    QFile::remove(folder.filePath("Config.local.plist"));
    write("Config.plist", "<key>ParseAppId</key><string>config-only</string>");
    EXPECT_EQ(load().appId, "config-only");
}

TEST_F(QuorvelConfigFiles, ValuesThatAreNotTextAreIgnored) {
    write("Config.plist", "<key>ParseClientKey</key><string>text-key</string>");
    write("Config.local.plist",
          "<key>ParseClientKey</key><integer>12</integer><key>ParseAppId</key><true/>");
    const QuorvelConfig config = load();
    EXPECT_EQ(config.clientKey, "text-key");
    EXPECT_EQ(config.appId, "");
}

TEST_F(QuorvelConfigFiles, AnUnreadableListIsSkipped) {
    write("Config.plist", "<key>ParseAppId</key><string>kept</string>");
    QFile broken(folder.filePath("Config.local.plist"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<plist><dict><key>ParseAppId</key><string>lost");
    broken.close();
    EXPECT_EQ(load().appId, "kept");
}

// Nothing writes to a named pipe in a list's place: reading it would hold the application
// before its first window. The other list still counts.
TEST_F(QuorvelConfigFiles, ANamedPipeInPlaceOfEitherListIsSkippedWithoutWaiting) {
    for (const char* pipeName : {"Config.plist", "Config.local.plist"}) {
        SCOPED_TRACE(pipeName);
        const QString other =
            QLatin1String(pipeName) == "Config.plist" ? "Config.local.plist" : "Config.plist";
        QFile::remove(folder.filePath("Config.plist"));
        QFile::remove(folder.filePath("Config.local.plist"));
        write(other.toLatin1().constData(), "<key>ParseAppId</key><string>from-the-other</string>");
        test_support::NamedPipeInTheWay pipe(folder.filePath(pipeName).toStdString());
        ASSERT_TRUE(pipe.made());
        EXPECT_EQ(load().appId, "from-the-other");
        EXPECT_FALSE(pipe.released_a_reader()) << "the list was waited on";
    }
}

TEST_F(QuorvelConfigFiles, AnAddressThatWouldSendTheKeysInTheClearIsNotUsed) {
    const struct {
        const char* configured;
        const char* used;
    } cases[] = {
        {"https://service.example/prod/", "https://service.example/prod/"},
        {"http://127.0.0.1:8080/parse", "http://127.0.0.1:8080/parse"},
        {"http://localhost:8080/parse", "http://localhost:8080/parse"},
        {"http://service.example/prod", nullptr},
        {"ftp://service.example/prod", nullptr},
        {"https://", nullptr},
        {"not a url at all", nullptr},
        {"https://user:secret@service.example/prod", nullptr},
    };
    for (const auto& c : cases) {
        write("Config.plist", QByteArray("<key>ParseServerURL</key><string>") + c.configured + "</string>");
        const QUrl expected = c.used ? QUrl(c.used) : QuorvelConfig::defaultServerURL();
        EXPECT_EQ(load().serverURL, expected) << c.configured;
    }
}

TEST(QuorvelFunctionURL, OneSlashWhetherOrNotTheAddressEndsWithOne) {
    const struct {
        const char* server;
        const char* expected;
    } cases[] = {
        {"https://s.example/prod", "https://s.example/prod/functions/talvaneState"},
        {"https://s.example/prod/", "https://s.example/prod/functions/talvaneState"},
        {"https://s.example", "https://s.example/functions/talvaneState"},
        {"https://s.example/", "https://s.example/functions/talvaneState"},
        {"http://127.0.0.1:9/a/b", "http://127.0.0.1:9/a/b/functions/talvaneState"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(functionURL(QUrl(c.server), "talvaneState"), QUrl(c.expected)) << c.server;
}

}  // namespace
}  // namespace talvane
