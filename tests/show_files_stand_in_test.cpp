// A show file that did not load, whatever kept it from loading, against both writers of the
// show folder: the application's store at start and at a save, and the stand-in media server,
// which stores every show the application sends it. Neither may write over what the director
// (or a restore done by another account) left there; it is moved aside and said, or kept.

// Before any Qt header: Qt's `slots` keyword would rename a member of the stand-in's room.
#include "http_api.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/fake_http_client.hpp"
#include "platform/qt_print.hpp"
#include "show/show_config_store.hpp"
#include "show/show_template.hpp"

namespace talvane {
namespace {

constexpr qint64 now = 1'700'000'000;

ShowConfig someSetup(const QString& partyName) {
    ShowConfig c;
    ShowConfig::Party p;
    p.id = ShowConfig::partyId(partyName);
    p.name = partyName;
    c.parties = {p};
    return c;
}

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Why a file did not load.
enum class Kind {
    // Another account's, mode 0600, as after a restore done as root: this user reads nothing.
    Unreadable,
    // A show the media server would refuse, while a directory holds the name it would be moved to.
    RefusedAsideTaken,
    // A directory in its place, holding the user's file.
    NotAFile,
};

struct Case {
    const char* why;
    Kind kind;
    bool show;
    bool backup;
};

// The user's bytes for one file, told apart by the file they stood for.
QByteArray usersBytes(Kind kind, const QString& name) {
    if (kind == Kind::RefusedAsideTaken)
        return R"({"parties":[],"roles":[{"name":"Crew"},{"name":"crew"}],"was":")" +
               name.toUtf8() + "\"}";
    return someSetup("Mine in " + name).encodeIndented();
}

class ShowFilesKept : public ::testing::Test {
  protected:
    // Places the user's file for `name`; returns its bytes.
    QByteArray place(Kind kind, const QString& name) {
        const QByteArray bytes = usersBytes(kind, name);
        switch (kind) {
            case Kind::Unreadable:
                put(path(name), bytes);
                unreadable.push_back(bytes);
                break;
            case Kind::RefusedAsideTaken: {
                put(path(name), bytes);
                QString taken = name;
                taken.replace(".json", QStringLiteral(".unreadable-%1.json").arg(now));
                EXPECT_TRUE(QDir(folder.path()).mkpath(taken + "/earlier"));
                break;
            }
            case Kind::NotAFile:
                EXPECT_TRUE(QDir(folder.path()).mkpath(name));
                put(path(name) + "/kept.json", bytes);
                break;
        }
        return bytes;
    }

    ShowConfigStore::FileAccess files() {
        ShowConfigStore::FileAccess access;
        // This account reads nothing of the other account's files, wherever they are moved.
        access.read = [this](const QString& file) -> std::variant<QByteArray, QString> {
            auto read = readWholeFile(file);
            if (const auto* bytes = std::get_if<QByteArray>(&read);
                bytes &&
                std::find(unreadable.begin(), unreadable.end(), *bytes) != unreadable.end())
                return qt_error_string(EACCES);
            return read;
        };
        return access;
    }

    // The stand-in's answer to the application's PUT /config, as the server launched with the
    // show file would give it.
    HttpResponse sendToStandIn(stand_in::HttpApi& api, const HttpRequest& request) {
        stand_in::HttpRequest put;
        put.method = "PUT";
        put.target = "/config";
        put.headers = {{"Host", "127.0.0.1:7700"}, {"Content-Type", "application/json"}};
        put.body = request.body.toStdString();
        put.loopback = true;
        const stand_in::HttpResponse answer = api.handle(put, stand_in::Clock::now());
        return HttpResponse::answer(answer.status, QByteArray::fromStdString(answer.body));
    }

    // Where `bytes` are in the folder: the entry of the folder that holds them (the file, or the
    // directory it is in); nothing when they are gone.
    std::optional<QString> whereIs(const QByteArray& bytes) {
        QDirIterator it(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (contentOf(file) != bytes) continue;
            const QString inFolder = QDir(folder.path()).relativeFilePath(file).section('/', 0, 0);
            return path(inFolder);
        }
        return std::nullopt;
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    QTemporaryDir folder;
    std::vector<QByteArray> unreadable;
    stand_in::Room room{stand_in::Show{}};
    testing::FakeHttpClient http;
    LocalServer localServer{http};
};

TEST_F(ShowFilesKept, NoFileThatDidNotLoadIsWrittenOverAtStartOrBySaving) {
    const Case cases[] = {
        {"an unreadable show file", Kind::Unreadable, true, false},
        {"an unreadable backup", Kind::Unreadable, false, true},
        {"both unreadable", Kind::Unreadable, true, true},
        {"a refused show file, its aside name taken", Kind::RefusedAsideTaken, true, false},
        {"a refused backup, its aside name taken", Kind::RefusedAsideTaken, false, true},
        {"both refused, their aside names taken", Kind::RefusedAsideTaken, true, true},
        {"a directory for the show file", Kind::NotAFile, true, false},
        {"a directory for the backup", Kind::NotAFile, false, true},
        {"directories for both", Kind::NotAFile, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QDir(folder.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder.path()));
        unreadable.clear();
        http.sent.clear();

        std::vector<QByteArray> users;
        // The file that is fine holds a setup of its own, as a restore would leave it.
        if (c.show)
            users.push_back(place(c.kind, "show.json"));
        else
            put(path("show.json"), someSetup("Other").encodeIndented());
        if (c.backup)
            users.push_back(place(c.kind, "show.backup.json"));
        else
            put(path("show.backup.json"), someSetup("Other").encodeIndented());

        ShowConfigStore store(
            folder.path(), [] { return now; }, files());
        const QString said = store.loadMessage().value_or(QString());
        for (const QByteArray& bytes : users) {
            const std::optional<QString> at = whereIs(bytes);
            EXPECT_TRUE(at) << "gone at start: " << bytes.toStdString();
            if (!at) continue;
            // Said where, and not left where the next save goes.
            EXPECT_TRUE(said.contains(*at + '.'))
                << '"' << said.toStdString() << "\" does not name " << at->toStdString();
            EXPECT_NE(*at, path("show.json"));
            EXPECT_NE(*at, path("show.backup.json"));
        }
        const ShowConfig& broadcast = ShowTemplate::builtIn().front().config;
        EXPECT_EQ(store.config(), c.show && c.backup ? broadcast : someSetup("Other"));

        // The media server launched after loading, given the show file; then a save.
        stand_in::HttpApi api(room, "Kept", 7700,
                              {store.showURL().toStdString(), std::nullopt, std::nullopt},
                              stand_in::Clock::now());
        store.apply(someSetup("Saved"), localServer);
        ASSERT_EQ(http.sent.size(), 1u);
        http.answerNext(sendToStandIn(api, http.sent.back()));
        for (const QByteArray& bytes : users)
            EXPECT_TRUE(whereIs(bytes)) << "gone after a save: " << bytes.toStdString();
        EXPECT_EQ(store.lastError(), std::nullopt);
        EXPECT_EQ(ShowConfig::decode(contentOf(store.showURL())), someSetup("Saved"));
        EXPECT_EQ(contentOf(store.backupURL()), someSetup("Saved").encodeIndented());
    }
}

}  // namespace
}  // namespace talvane
