/*
 * Drives the show store against temporary folders and a fake HTTP client, and pins down which
 * setup is loaded, what happens to files that can't be used, and the exact sentences shown. Files
 * are laid out first, because the store reads its folder while it is being constructed. An apply
 * then saves and sends, and the fake holds its answer until a test gives one, so the state in
 * between can be examined. The clock is fixed, which makes the names of moved files predictable.
 * The last test repeats an apply over a real loopback connection.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <filesystem>

#include "platform/fake_http_client.hpp"
#include "platform/file_size_limit.hpp"
#include "platform/local_http_server.hpp"
#include "named_pipe.hpp"
#include "platform/network_http_client.hpp"
#include "platform/qt_wait.hpp"
#include "platform/qt_print.hpp"
#include "show/show_config_store.hpp"
#include "show/show_template.hpp"

namespace talvane {
namespace {

using testing::FakeHttpClient;

// The fixed time shows up as the number in the names of files moved aside, as in
// "show.unreadable-1700000000.json".
constexpr qint64 now = 1'700'000'000;

// A file that can't be opened reads as empty bytes, the same as an empty file. Tests that care
// whether a file is there at all ask `QFile::exists` instead.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file is closed when `f` goes out of scope, so the bytes are on disk before a store is
// opened. A failed ASSERT leaves just this helper: the failure is recorded, but the calling test
// goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The smallest setup that passes the rules: one party and no roles. Different party names give
// setups that compare unequal, which is how the tests tell the show, the backup and an edit apart.
ShowConfig someSetup(const QString& partyName) {
    ShowConfig c;
    ShowConfig::Party p;
    p.id = ShowConfig::partyId(partyName);
    p.name = partyName;
    c.parties = {p};
    return c;
}

// Relies on Broadcast being the first built-in template, the one the store falls back to.
const ShowConfig& broadcast() {
    return ShowTemplate::builtIn().front().config;
}

// `localServer` is built from `http`, so `http` has to be declared before it. Stores that tests
// open are locals of the test body and are gone before the folder is removed.
class ShowConfigStoreTest : public ::testing::Test {
  protected:
    std::unique_ptr<ShowConfigStore> open() {
        // Loading happens in the constructor, so whatever the folder should hold must be written
        // before this is called.
        return std::make_unique<ShowConfigStore>(folder.path(), [] { return now; });
    }
    QString path(const QString& name) const { return folder.filePath(name); }

    QTemporaryDir folder;
    FakeHttpClient http;
    LocalServer localServer{http};
};

TEST_F(ShowConfigStoreTest, FirstStartWritesBroadcastToBothFilesSilently) {
    const auto store = open();
    // An empty folder counts as a first start and not as a failure, so no error is set. Saving at
    // start is local: nothing goes to the server until a setup is applied.
    EXPECT_EQ(store->config(), broadcast());
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(store->showURL(), path("show.json"));
    EXPECT_EQ(store->backupURL(), path("show.backup.json"));
    EXPECT_EQ(readFile(store->showURL()), broadcast().encodeIndented());
    EXPECT_EQ(readFile(store->backupURL()), readFile(store->showURL()));
    EXPECT_TRUE(http.sent.empty());
}

TEST_F(ShowConfigStoreTest, CreatesAMissingFolder) {
    const QString nested = path("a/b/Talvane");
    ShowConfigStore store(nested, [] { return now; });
    EXPECT_TRUE(QFile::exists(nested + "/show.json"));
    namespace fs = std::filesystem;
    // `owner_all` is mode 0700, so group and others get no access to a folder the store creates.
    EXPECT_EQ(fs::status(nested.toStdString()).permissions() & fs::perms::all,
              fs::perms::owner_all);
}

TEST_F(ShowConfigStoreTest, AValidShowFileIsLoadedAndNothingIsWritten) {
    // The spacing is unlike what either encoder writes, so a needless rewrite would show up as
    // changed bytes. The missing backup must stay missing too: loading a good show file does not
    // create one.
    const QByteArray odd = R"({ "roles": [], "parties": [ {"name": "Desk", "id": "desk"} ] })";
    writeFile(path("show.json"), odd);
    const auto store = open();
    EXPECT_EQ(store->config().parties.at(0).id, "desk");
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(readFile(path("show.json")), odd);
    EXPECT_FALSE(QFile::exists(path("show.backup.json")));
}

TEST_F(ShowConfigStoreTest, AMissingShowFileFallsBackToTheBackupWithoutAMessage) {
    // The backup is written compact and the show file is expected indented, which shows that the
    // setup is encoded anew and not copied byte for byte.
    writeFile(path("show.backup.json"), someSetup("Backup").encodeCompact());
    const auto store = open();
    EXPECT_EQ(store->config(), someSetup("Backup"));
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(readFile(path("show.json")), someSetup("Backup").encodeIndented());
}

// A directory in the show file's place may hold what someone meant to keep: it is moved aside
// whole, and the backup saved where it stood.
TEST_F(ShowConfigStoreTest, ADirectoryInPlaceOfTheShowFileIsMovedAsideForTheBackup) {
    ASSERT_TRUE(QDir(folder.path()).mkdir("show.json"));
    // A file inside the directory makes the move visible: it must turn up unchanged under the new
    // name.
    writeFile(path("show.json/kept.json"), "the user's");
    writeFile(path("show.backup.json"), someSetup("Backup").encodeCompact());
    const auto store = open();
    const QString aside = path("show.unreadable-1700000000.json");
    EXPECT_EQ(store->config(), someSetup("Backup"));
    EXPECT_EQ(store->lastError(),
              "Your saved setup couldn't be read, so the last backup is loaded. The unreadable "
              "file is at " +
                  aside + ".");
    EXPECT_EQ(readFile(aside + "/kept.json"), "the user's");
    EXPECT_TRUE(store->showFileCurrent());
    EXPECT_EQ(readFile(path("show.json")), someSetup("Backup").encodeIndented());
}

// Named pipes where the show file and its backup belong are never waited on: they count as
// files that cannot be read, moved aside like them, and the next usable setup is loaded and
// saved in their place.
TEST_F(ShowConfigStoreTest, NamedPipesInPlaceOfTheFilesAreNotWaitedOn) {
    {
        // The pipe lives until the end of this block, so it is in place while the store loads. The
        // usable backup is an ordinary file, which makes the show file the single obstacle in this
        // half.
        test_support::NamedPipeInTheWay pipe(path("show.json").toStdString());
        ASSERT_TRUE(pipe.made());
        writeFile(path("show.backup.json"), someSetup("Backup").encodeCompact());
        const auto store = open();
        EXPECT_FALSE(pipe.released_a_reader()) << "the show file was waited on";
        EXPECT_EQ(store->config(), someSetup("Backup"));
        EXPECT_EQ(store->loadMessage(),
                  "Your saved setup couldn't be read, so the last backup is loaded. The "
                  "unreadable file is at " +
                      path("show.unreadable-1700000000.json") + ".");
        EXPECT_EQ(readFile(path("show.json")), someSetup("Backup").encodeIndented());
    }
    // The second half needs an empty folder again, without the files and the moved pipe of the
    // first. The folder is made anew under the same path because the fixture still refers to it.
    QDir(folder.path()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    test_support::NamedPipeInTheWay pipe(path("show.backup.json").toStdString());
    ASSERT_TRUE(pipe.made());
    const auto store = open();
    EXPECT_FALSE(pipe.released_a_reader()) << "the backup was waited on";
    // With no show file and a pipe for a backup there is nothing left to load, so the template is
    // used.
    EXPECT_EQ(store->config(), broadcast());
    EXPECT_TRUE(QFileInfo(path("show.backup.json")).isFile());
    // Not a regular file, yet present, as the next line checks: the pipe itself was moved aside,
    // not replaced by a copy.
    EXPECT_EQ(QFileInfo(path("show.backup.unreadable-1700000000.json")).isFile(), false);
    EXPECT_TRUE(QFileInfo::exists(path("show.backup.unreadable-1700000000.json")));
}

TEST_F(ShowConfigStoreTest, AnUndecodableShowFileIsMovedAsideAndTheBackupLoaded) {
    // "{}" is valid JSON but not a setup, so this file fails at decoding and not at parsing.
    writeFile(path("show.json"), "{}");
    writeFile(path("show.backup.json"), someSetup("Backup").encodeCompact());
    const auto store = open();
    const QString aside = path("show.unreadable-1700000000.json");
    EXPECT_EQ(readFile(aside), "{}");
    EXPECT_EQ(store->config(), someSetup("Backup"));
    EXPECT_EQ(store->lastError(),
              "Your saved setup couldn't be read, so the last backup is loaded. The unreadable "
              "file is at " +
                  aside + ".");
    EXPECT_EQ(readFile(path("show.json")), someSetup("Backup").encodeIndented());
}

// Neither file is usable: each may be the last copy of a show, so both are moved aside as they
// were, under names that cannot take each other's place, and only then is the template saved.
TEST_F(ShowConfigStoreTest, AShowFileAndABackupThatAreBothUnusableAreBothMovedAside) {
    // The two fail in different ways. The first has a party without a name and can't be decoded,
    // so the sentence says "couldn't be read". The second decodes but has "Crew" and "crew", which
    // a rule refuses, so it says "can't be used" and gives the rule.
    const QByteArray refusedShow = R"({"parties":[{"id":"x"}]})";
    const QByteArray refusedBackup = R"({"parties":[],"roles":[{"name":"Crew"},{"name":"crew"}]})";
    const QString showAside = path("show.unreadable-1700000000.json");
    const QString backupAside = path("show.backup.unreadable-1700000000.json");
    const QString rule =
        "Two roles are named \u201CCrew\u201D and \u201Ccrew\u201D: role names must differ in more "
        "than letter case.";
    // A case without a show file has no `show`. The sentence then speaks of the backup alone, as
    // there is no old show file to point to.
    const struct {
        const char* why;
        std::optional<QByteArray> show;
        QByteArray backup;
        QString message;
    } cases[] = {
        {"both refused", refusedShow, refusedBackup,
         "Your saved setup couldn't be read, so the Broadcast template is loaded. The old file is "
         "at " +
             showAside + ". Its backup can't be used either; it is at " + backupAside + "."},
        {"a show breaking a rule, a backup that is no setup", refusedBackup, "not json",
         "Your saved setup can't be used, so the Broadcast template is loaded. " + rule +
             " The old file is at " + showAside + ". Its backup can't be used either; it is at " +
             backupAside + "."},
        {"no show file, a refused backup", std::nullopt, refusedBackup,
         "The backup of your setup can't be used, so the Broadcast template is loaded. The old "
         "backup is at " +
             backupAside + "."},
    };
    for (const auto& c : cases) {
        QTemporaryDir each;
        if (c.show) writeFile(each.filePath("show.json"), *c.show);
        writeFile(each.filePath("show.backup.json"), c.backup);
        // The expected sentences were built with the fixture's folder in their paths, while each
        // case runs in a folder of its own, so the folder part is swapped before comparing.
        const QString message = QString(c.message).replace(folder.path(), each.path());
        ShowConfigStore store(each.path(), [] { return now; });
        EXPECT_EQ(store.config(), broadcast()) << c.why;
        // Both must carry the sentence: `lastError` is replaced by the next apply, while
        // `loadMessage` outlasts it as long as the setup stays the same.
        EXPECT_EQ(store.lastError(), message) << c.why;
        EXPECT_EQ(store.loadMessage(), message) << c.why;
        if (c.show) {
            EXPECT_EQ(readFile(each.filePath("show.unreadable-1700000000.json")), *c.show) << c.why;
        }
        // The moved files are compared byte for byte, because either could be the last copy of
        // someone's show.
        EXPECT_EQ(readFile(each.filePath("show.backup.unreadable-1700000000.json")), c.backup)
            << c.why;
        // With both old files out of the way, the template is saved to both places, so the next
        // start finds a usable show and a usable backup.
        EXPECT_EQ(readFile(each.filePath("show.json")), broadcast().encodeIndented()) << c.why;
        EXPECT_EQ(readFile(each.filePath("show.backup.json")), broadcast().encodeIndented())
            << c.why;
        EXPECT_TRUE(store.showFileCurrent()) << c.why;
    }
}

// A backup that can be neither used nor moved aside (as in a folder where nothing can be
// renamed) stays as it is, and loading says so, as every save after it does; the show file is
// saved.
TEST_F(ShowConfigStoreTest, AnUnusableBackupThatCannotBeMovedIsNeverOverwritten) {
    writeFile(path("show.json"), "{}");
    writeFile(path("show.backup.json"), "not json");
    // This file already has the name the backup would be moved to. It must survive as well, which
    // the test checks after loading.
    writeFile(path("show.backup.unreadable-1700000000.json"), "already here");
    ShowConfigStore::FileAccess files;
    // Fails for the backup alone and passes the show file on to the real function. That is why the
    // show can still be saved here while the backup can't.
    files.moveAside = [](const QString& file, qint64 seconds) -> std::optional<QString> {
        if (file.endsWith("show.backup.json")) return std::nullopt;
        return moveAsideUnreadable(file, seconds);
    };
    const auto store = std::make_unique<ShowConfigStore>(
        folder.path(), [] { return now; }, files);
    // The shorter sentence that a later apply leaves in `lastError`; the one from loading also
    // explains what was loaded and why.
    const QString kept = "Couldn't save the backup of the setup (the unusable backup " +
                         path("show.backup.json") + " is kept).";
    EXPECT_EQ(store->config(), broadcast());
    EXPECT_EQ(store->loadMessage(),
              "Your saved setup couldn't be read, so the Broadcast template is loaded. The old "
              "file is at " +
                  path("show.unreadable-1700000000.json") +
                  ". Its backup can't be used either and couldn't be moved aside; it is kept at " +
                  path("show.backup.json") + ", so your changes are saved without a backup.");
    EXPECT_EQ(store->lastError(), store->loadMessage());
    EXPECT_EQ(readFile(path("show.json")), broadcast().encodeIndented());
    EXPECT_TRUE(store->showFileCurrent());
    EXPECT_EQ(readFile(path("show.backup.json")), "not json");
    EXPECT_EQ(readFile(path("show.backup.unreadable-1700000000.json")), "already here");

    // The server accepts the setup and the show file is written, so the single thing left to
    // report is the backup that was skipped. The old backup must still hold its bytes.
    store->apply(someSetup("New"), localServer);
    http.answerNext(HttpResponse::answer(200));
    EXPECT_EQ(readFile(path("show.json")), someSetup("New").encodeIndented());
    EXPECT_EQ(readFile(path("show.backup.json")), "not json");
    EXPECT_EQ(store->lastError(), kept);
}

// Role names an earlier editor saved with white space at an end: the show is loaded with them
// trimmed and saved so, for the media server refuses such names; the director is told once.
TEST_F(ShowConfigStoreTest, RoleNamesWithWhiteSpaceAtAnEndAreTrimmedOnceAndSaid) {
    const QString told =
        "Your saved setup is loaded with the spaces at the ends of its role names removed.";
    // The samples are a plain space at the end, a no-break space at the end, and an ideographic
    // space in front with a line separator behind. Trimming therefore has to know Unicode white
    // space and work at both ends.
    for (const QString& saved : {QStringLiteral("Crew "), QStringLiteral("Crew\u00A0"),
                                 QStringLiteral("\u3000Crew\u2028")}) {
        QTemporaryDir each;
        ShowConfig setup = someSetup("Stage");
        ShowConfig::Role director;
        director.name = "Director";
        ShowConfig::Role crew;
        crew.name = saved;
        crew.listen = {"stage"};
        crew.talk = QStringList{};
        setup.roles = {director, crew};
        // Both files start with the same untrimmed bytes, so the checks below also prove that the
        // backup is rewritten and does not keep the old name.
        const QByteArray bytes = setup.encodeCompact();
        writeFile(each.filePath("show.json"), bytes);
        writeFile(each.filePath("show.backup.json"), bytes);

        ShowConfig trimmed = setup;
        trimmed.roles[1].name = "Crew";
        {
            // The block ends this store before a second one opens the same folder, as a restart
            // would.
            ShowConfigStore store(each.path(), [] { return now; });
            EXPECT_EQ(store.config(), trimmed) << saved.toStdString();
            EXPECT_EQ(store.lastError(), told) << saved.toStdString();
            EXPECT_EQ(store.loadMessage(), told) << saved.toStdString();
            EXPECT_TRUE(store.showFileCurrent());
            EXPECT_EQ(readFile(each.filePath("show.json")), trimmed.encodeIndented());
            EXPECT_EQ(readFile(each.filePath("show.backup.json")), trimmed.encodeIndented());
            // Two files means no copy was set aside: names that can be repaired by trimming don't
            // make a file unusable.
            EXPECT_EQ(QDir(each.path()).entryList(QDir::Files).size(), 2)
                << "something moved aside";
        }
        // The files on disk now hold the trimmed names, so a second start finds nothing to repair
        // and has nothing to say.
        ShowConfigStore again(each.path(), [] { return now; });
        EXPECT_EQ(again.config(), trimmed);
        EXPECT_FALSE(again.lastError());
        EXPECT_FALSE(again.loadMessage());
    }
}

TEST_F(ShowConfigStoreTest, ABackupWithRoleNamesToTrimIsLoadedTrimmed) {
    ShowConfig setup = someSetup("Backup");
    setup.roles = {ShowConfig::Role{}};
    // The tab is the one fault in the backup. The show file is unreadable at the same time, so the
    // sentence has to report the fallback and the trimming together.
    setup.roles[0].name = "Crew\t";
    writeFile(path("show.json"), "{}");
    writeFile(path("show.backup.json"), setup.encodeIndented());
    const auto store = open();
    // From here on `setup` serves as the expected result: the same setup with "Crew" in place of
    // "Crew" and a tab.
    setup.roles[0].name = "Crew";
    EXPECT_EQ(store->config(), setup);
    EXPECT_EQ(store->lastError(),
              "Your saved setup couldn't be read, so the last backup is loaded. The unreadable "
              "file is at " +
                  path("show.unreadable-1700000000.json") +
                  ". The spaces at the ends of its role names are removed.");
    EXPECT_EQ(readFile(path("show.backup.json")), setup.encodeIndented());
}

// The windows say what loading put in place of the saved show until the director makes another
// setup current; an apply of the same setup (the model's, when the file could not be saved)
// leaves it, whatever the server answers.
TEST_F(ShowConfigStoreTest, TheLoadMessageLastsUntilAnotherSetupIsApplied) {
    writeFile(path("show.json"), "{}");
    writeFile(path("show.backup.json"), someSetup("Backup").encodeIndented());
    const auto store = open();
    ASSERT_TRUE(store->loadMessage());
    const QString loaded = *store->loadMessage();
    // Attached after loading, so the message set while the store was opened is not counted.
    QSignalSpy changed(store.get(), &ShowConfigStore::loadMessageChanged);

    // This is where the two messages part: the accepted apply clears `lastError`, but the setup is
    // the one that was loaded, so `loadMessage` still holds true.
    store->apply(store->config(), localServer);
    http.answerNext(HttpResponse::answer(200));
    EXPECT_EQ(store->loadMessage(), loaded);
    EXPECT_FALSE(store->lastError());

    ShowConfig broken = someSetup("Backup");
    // A second copy of the party repeats its id, which the naming rules refuse. Nothing is sent,
    // so there is no answer to give afterwards.
    broken.parties.append(broken.parties.front());
    store->apply(broken, localServer);  // refused by the rules: nothing becomes current
    EXPECT_EQ(store->loadMessage(), loaded);
    EXPECT_EQ(changed.count(), 0);

    // The message is gone as soon as the new setup becomes current, before the server has
    // answered. The failed answer that follows must not bring it back.
    store->apply(someSetup("Edited"), localServer);
    EXPECT_FALSE(store->loadMessage());
    EXPECT_EQ(changed.count(), 1);
    http.answerNext(HttpResponse::failed(HttpFailure::CannotConnect, "refused"));
    EXPECT_FALSE(store->loadMessage());
}

// Files the media server cannot read as a show, though this reader could: moved aside as
// unreadable, the backup loaded.
TEST_F(ShowConfigStoreTest, AShowFileTheServerCannotReadIsMovedAsideAsUnreadable) {
    // The first file nests 79 arrays inside its object, 80 levels in all, under a key that is not
    // part of a setup. The second has a party name that ends in half a surrogate pair; in a raw
    // string the escape reaches the file as written, so the JSON reader is the one to meet it.
    const QByteArray files[] = {
        R"({"parties":[],"unknown":)" + QByteArray(79, '[') + QByteArray(79, ']') + "}",
        R"({"parties":[{"id":"a","name":"A \ud83c"}]})",
    };
    for (const QByteArray& bytes : files) {
        QTemporaryDir each;
        writeFile(each.filePath("show.json"), bytes);
        writeFile(each.filePath("show.backup.json"), someSetup("Backup").encodeCompact());
        ShowConfigStore store(each.path(), [] { return now; });
        const QString aside = each.filePath("show.unreadable-1700000000.json");
        EXPECT_EQ(readFile(aside), bytes);
        EXPECT_EQ(store.config(), someSetup("Backup"));
        // The wording is "couldn't be read", as for a broken file, and no rule is quoted, because
        // neither file gets as far as the rules.
        EXPECT_EQ(store.lastError(),
                  "Your saved setup couldn't be read, so the last backup is loaded. The unreadable "
                  "file is at " +
                      aside + ".");
    }
}

// Show files the media server refuses: it would run its built-in show while the window showed
// the file's parties.
struct RefusedFile {
    // `why` labels the case in failure output. `rule` is the bare sentence of the broken rule,
    // which the tests place between their own expected words.
    const char* why;
    QByteArray bytes;
    QString rule;
};

// Other tests take the first entry for a typical refused file, so it has to stay one that decodes
// but breaks a rule. The name made of white space is expected to give "has no name" and not the
// sentence about spaces at the ends, which shows that trimming runs before the rules.
std::vector<RefusedFile> refusedFiles() {
    QByteArray large = R"({"parties":[{"id":"a","name":"A"}],"roles":[],"pad":")";
    // 1 << 20 is 1,048,576, so the padding alone fills the whole 1 MiB and the JSON around it
    // takes the file over the limit.
    large += QByteArray(1 << 20, 'x') + "\"}";
    return {
        {"roles differing only in case",
         R"({"parties":[],"roles":[{"name":"Crew"},{"name":"crew"}]})",
         "Two roles are named \u201CCrew\u201D and \u201Ccrew\u201D: role names must differ in "
         "more than letter case."},
        {"a party id twice", R"({"parties":[{"id":"a","name":"A"},{"id":"a","name":"B"}]})",
         "Two parties have the id \u201Ca\u201D."},
        {"an empty party id", R"({"parties":[{"id":"","name":"A"}]})", "Party 1 has no id."},
        // Trimmed, the names are one: which role the director meant is not guessed.
        {"role names differing in a no-break space",
         "{\"parties\":[],\"roles\":[{\"name\":\"Crew\"},{\"name\":\"Crew\u00A0\"}]}",
         "Two roles are named \u201CCrew\u201D."},
        {"a role name of white space only", R"({"parties":[],"roles":[{"name":" \t"}]})",
         "Role 1 has no name."},
        {"over 1 MiB", large, "The setup is larger than the media server takes (1 MiB)."},
    };
}

TEST_F(ShowConfigStoreTest, AShowFileTheServerWouldRefuseIsMovedAsideForTheBackup) {
    for (const RefusedFile& refused : refusedFiles()) {
        QTemporaryDir each;
        const QString show = each.filePath("show.json");
        writeFile(show, refused.bytes);
        // The backup is usable in each case, so whatever is reported comes from the show file.
        writeFile(each.filePath("show.backup.json"), someSetup("Backup").encodeCompact());
        ShowConfigStore store(each.path(), [] { return now; });
        const QString aside = each.filePath("show.unreadable-1700000000.json");
        // The file is moved as it was, even when it is over the size limit, so it can still be
        // repaired by hand.
        EXPECT_EQ(readFile(aside), refused.bytes) << refused.why;
        EXPECT_EQ(store.config(), someSetup("Backup")) << refused.why;
        EXPECT_EQ(store.lastError(), "Your saved setup can't be used, so the last backup is "
                                     "loaded. " +
                                         refused.rule + " The file is at " + aside + ".")
            << refused.why;
        // What the media server reads at its next launch is what the window shows.
        EXPECT_EQ(readFile(show), someSetup("Backup").encodeIndented()) << refused.why;
    }
}

TEST_F(ShowConfigStoreTest, ABackupTheServerWouldRefuseIsNotLoadedEither) {
    const RefusedFile refused = refusedFiles().front();
    writeFile(path("show.json"), refused.bytes);
    // The same bytes break the same rule twice, but the expected sentence quotes the rule once,
    // for the show file, and says of the backup just that it can't be used.
    writeFile(path("show.backup.json"), refused.bytes);
    const auto store = open();
    EXPECT_EQ(store->config(), broadcast());
    EXPECT_EQ(store->lastError(),
              "Your saved setup can't be used, so the Broadcast template is "
              "loaded. " +
                  refused.rule + " The old file is at " + path("show.unreadable-1700000000.json") +
                  ". Its backup can't be used either; it is at " +
                  path("show.backup.unreadable-1700000000.json") + ".");
    EXPECT_EQ(readFile(path("show.json")), broadcast().encodeIndented());
}

TEST_F(ShowConfigStoreTest, ASetupTheServerWouldRefuseIsNeitherKeptNorSavedNorSent) {
    const auto store = open();
    const QByteArray before = readFile(path("show.json"));
    ShowConfig clash = broadcast();
    // A copy of the first role, Director, renamed DIRECTOR. The two differ in letter case alone,
    // which is enough for the server to take them for one role.
    clash.roles.append(clash.roles.front());
    clash.roles.back().name = clash.roles.front().name.toUpper();
    QSignalSpy changed(store.get(), &ShowConfigStore::configChanged);
    bool done = false;
    store->apply(clash, localServer, [&] { done = true; });
    // The callback runs although nothing was sent. A caller waiting for the apply to settle would
    // otherwise wait for an answer that can't come.
    EXPECT_TRUE(done);
    EXPECT_EQ(store->config(), broadcast());
    EXPECT_EQ(changed.count(), 0);
    // The refusal has to come before saving: the file on disk and the setup in memory both stay
    // what they were, and no request goes out.
    EXPECT_EQ(readFile(path("show.json")), before);
    EXPECT_TRUE(http.sent.empty());
    EXPECT_EQ(store->lastError(),
              "Not applied. Two roles are named \u201CDirector\u201D and \u201CDIRECTOR\u201D: "
              "role names must differ in more than letter case.");
    EXPECT_FALSE(store->applying());
}

TEST_F(ShowConfigStoreTest, ApplyingLastsUntilTheServerAnswers) {
    const auto store = open();
    QSignalSpy applying(store.get(), &ShowConfigStore::applyingChanged);
    store->apply(someSetup("Stage"), localServer);
    EXPECT_TRUE(store->applying());
    http.answerNext(HttpResponse::answer(200));
    EXPECT_FALSE(store->applying());
    // One signal when applying starts and one when the answer ends it.
    EXPECT_EQ(applying.count(), 2);
}

// A file that could neither load nor be moved aside (as in a folder where nothing can be renamed)
// stays where it is, and the windows say so at start with its path and what can no longer be
// saved; a save then does no more than that says.
TEST_F(ShowConfigStoreTest, AFileThatCannotBeMovedAsideIsSaidWithWhatCannotBeSaved) {
    // The bytes and the rule come from the same entry, so the expected sentence always fits the
    // file.
    const QByteArray refused = refusedFiles().front().bytes;
    const QString rule = refusedFiles().front().rule;
    const QByteArray usable = someSetup("Backup").encodeCompact();
    // A role name with a space at its end, for the case where trimming and a kept backup have to
    // be reported in one message.
    ShowConfig toTrim = someSetup("Show");
    toTrim.roles = {ShowConfig::Role{}};
    toTrim.roles[0].name = "Crew ";
    // Begins with a space because it follows directly on the path in the sentences below.
    const QString nothingSaved =
        " couldn't be moved aside, so it is kept and nothing you change can be saved.";
    const QString noBackup = ", so your changes are saved without a backup.";
    const struct {
        const char* why;
        // Absent means the file is not written at all, which differs from a file that is there but
        // unusable.
        std::optional<QByteArray> show;
        std::optional<QByteArray> backup;
        bool keepShow;    // moving it aside fails
        bool keepBackup;  // moving it aside fails
        // The setup expected to be current after loading, whether it comes from the show, the
        // backup or the template.
        ShowConfig loaded;
        // With {show}, {backup}, and where they were moved: {show aside}, {backup aside}.
        QString message;
    } cases[] = {
        {"an unreadable show, the backup loaded", "{}", usable, true, false, someSetup("Backup"),
         "Your saved setup couldn't be read, so the last backup is loaded. The file at {show}" +
             nothingSaved},
        {"a refused show, the backup loaded", refused, usable, true, false, someSetup("Backup"),
         "Your saved setup can't be used, so the last backup is loaded. " + rule +
             " The file at {show}" + nothingSaved},
        {"an unreadable show, no backup", "{}", std::nullopt, true, false, broadcast(),
         "Your saved setup couldn't be read, so the Broadcast template is loaded. The file at "
         "{show}" +
             nothingSaved},
        {"a refused show, no backup", refused, std::nullopt, true, false, broadcast(),
         "Your saved setup can't be used, so the Broadcast template is loaded. " + rule +
             " The file at {show}" + nothingSaved},
        {"a kept show, its unusable backup moved aside", "{}", "not json", true, false, broadcast(),
         "Your saved setup couldn't be read, so the Broadcast template is loaded. The file at "
         "{show}" +
             nothingSaved + " Its backup can't be used either; it is at {backup aside}."},
        {"both kept", refused, "not json", true, true, broadcast(),
         "Your saved setup can't be used, so the Broadcast template is loaded. " + rule +
             " The file at {show}" + nothingSaved +
             " Its backup can't be used either and couldn't be moved aside; it is kept at "
             "{backup}."},
        {"a show moved aside, its backup kept", "{}", "not json", false, true, broadcast(),
         "Your saved setup couldn't be read, so the Broadcast template is loaded. The old file is "
         "at {show aside}. Its backup can't be used either and couldn't be moved aside; it is kept "
         "at {backup}" +
             noBackup},
        {"no show file, the backup kept", std::nullopt, refused, false, true, broadcast(),
         "The backup of your setup can't be used, so the Broadcast template is loaded. It "
         "couldn't be moved aside; it is kept at {backup}" +
             noBackup},
        {"the show loaded, its backup kept", someSetup("Show").encodeCompact(), "not json", false,
         true, someSetup("Show"),
         "The backup of your setup can't be used and couldn't be moved aside; it is kept at "
         "{backup}" +
             noBackup},
        {"the show loaded trimmed, its backup kept", toTrim.encodeCompact(), "not json", false,
         true,
         [&] {
             // The lambda runs on the spot while the table is built, so the expected setup is
             // `toTrim` with the one name changed to "Crew".
             ShowConfig trimmed = toTrim;
             trimmed.roles[0].name = "Crew";
             return trimmed;
         }(),
         "Your saved setup is loaded with the spaces at the ends of its role names removed. The "
         "backup of your setup can't be used and couldn't be moved aside; it is kept at {backup}" +
             noBackup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QTemporaryDir each;
        const QString show = each.filePath("show.json");
        const QString backup = each.filePath("show.backup.json");
        if (c.show) writeFile(show, *c.show);
        if (c.backup) writeFile(backup, *c.backup);
        ShowConfigStore::FileAccess files;
        files.moveAside = [&](const QString& file, qint64 seconds) -> std::optional<QString> {
            // The flags of the case decide which move fails; a file not held back goes through the
            // real function, so the names in the messages are the true ones.
            if ((file == show && c.keepShow) || (file == backup && c.keepBackup))
                return std::nullopt;
            return moveAsideUnreadable(file, seconds);
        };
        ShowConfigStore store(
            each.path(), [] { return now; }, files);
        // The closing brace keeps "{show}" from matching inside "{show aside}", so the order of
        // the replacements doesn't matter. The text is replaced in a copy, leaving the table as it
        // is.
        const QString message =
            QString(c.message)
                .replace("{show aside}", each.filePath("show.unreadable-1700000000.json"))
                .replace("{backup aside}", each.filePath("show.backup.unreadable-1700000000.json"))
                .replace("{show}", show)
                .replace("{backup}", backup);
        EXPECT_EQ(store.config(), c.loaded);
        EXPECT_EQ(store.loadMessage(), message);
        // Said once: the save at start fails for no other reason than the kept file.
        EXPECT_EQ(store.lastError(), message);
        // The cases that keep a show file have one, so the optional can be read here; the same
        // goes for a kept backup below.
        if (c.keepShow) {
            EXPECT_EQ(readFile(show), *c.show);
        }
        if (c.keepBackup) {
            EXPECT_EQ(readFile(backup), *c.backup);
        }

        // A different setup is applied and accepted by the server, to see what reaches the disk
        // once a file has been kept.
        store.apply(someSetup("Changed"), localServer);
        http.answerNext(HttpResponse::answer(200));
        if (c.keepShow) {
            EXPECT_EQ(readFile(show), *c.show) << "something was saved";
        } else {
            EXPECT_EQ(readFile(show), someSetup("Changed").encodeIndented());
        }
        // A kept show file blocks the backup too, since a backup is made from a show file that was
        // saved. The test is for inequality because the backup may be missing, which reads as
        // empty, or hold older content.
        if (c.keepBackup || c.keepShow) {
            EXPECT_NE(readFile(backup), someSetup("Changed").encodeIndented())
                << "a backup was saved";
        }
        if (c.keepBackup) {
            EXPECT_EQ(readFile(backup), *c.backup);
        }
    }
}

TEST_F(ShowConfigStoreTest, AnUndecodableShowFileThatCannotBeMovedIsNeverOverwritten) {
    writeFile(path("show.json"), "{ half a setup");
    ShowConfigStore::FileAccess files;
    // Fails for whatever file it is given, without touching it.
    files.moveAside = [](const QString&, qint64) { return std::optional<QString>(); };
    const auto store = std::make_unique<ShowConfigStore>(
        folder.path(), [] { return now; }, files);
    EXPECT_EQ(store->config(), broadcast());
    EXPECT_EQ(store->lastError(),
              "Your saved setup couldn't be read, so the Broadcast template is loaded. The file "
              "at " +
                  path("show.json") +
                  " couldn't be moved aside, so it is kept and nothing you change can be saved.");
    EXPECT_EQ(readFile(path("show.json")), "{ half a setup");
    // The backup is only ever a copy of a show file that read back whole.
    EXPECT_FALSE(QFile::exists(path("show.backup.json")));

    // Applying later neither writes over it nor calls the setup saved.
    http.responder = [](const HttpRequest&) {
        // The responder answers requests without being prompted, so the test waits for the
        // callback where others call `answerNext`.
        return HttpResponse::failed(HttpFailure::CannotConnect, "refused");
    };
    bool done = false;
    store->apply(someSetup("New"), localServer, [&] { done = true; });
    // The callback has to come even when both the save and the sending fail.
    ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    EXPECT_EQ(readFile(path("show.json")), "{ half a setup");
    ASSERT_TRUE(store->lastError());
    // The server can't be reached either, but the sentence must be about the save: "Saved. It
    // applies when the server is running." would be untrue here. The reason in the parentheses is
    // left open.
    EXPECT_TRUE(store->lastError()->startsWith("Couldn't save the setup ("))
        << store->lastError()->toStdString();
    EXPECT_FALSE(QFile::exists(path("show.backup.json")));
}

TEST_F(ShowConfigStoreTest, ApplySavesThenPutsTheSetupToTheServer) {
    const auto store = open();
    QSignalSpy changed(store.get(), &ShowConfigStore::configChanged);
    bool done = false;
    store->apply(someSetup("Stage"), localServer, [&] { done = true; });

    // Everything down to the request is checked before any answer is given, which shows that the
    // setup becomes current and both files are written without waiting for the server.
    EXPECT_EQ(store->config(), someSetup("Stage"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(readFile(path("show.json")), someSetup("Stage").encodeIndented());
    EXPECT_EQ(readFile(path("show.backup.json")), someSetup("Stage").encodeIndented());
    // Stops the test if nothing was sent, since the next line takes the first request by index.
    ASSERT_EQ(http.sent.size(), 1u);
    const HttpRequest& request = http.sent[0];
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.url, QUrl("http://127.0.0.1:7700/config"));
    // The parentheses keep the macro from splitting its argument at the commas, and `decltype`
    // gives the braced list the type of the headers.
    EXPECT_EQ(request.headers, (decltype(request.headers){{"Content-Type", "application/json"}}));
    EXPECT_EQ(request.timeout, std::chrono::seconds(3));
    // No line break in the body: the request carries the compact form, while the files on disk
    // hold the indented one.
    EXPECT_FALSE(request.body.contains('\n'));
    EXPECT_EQ(ShowConfig::decode(request.body), someSetup("Stage"));
    EXPECT_FALSE(done);  // settles only with the answer

    http.answerNext(HttpResponse::answer(200));
    EXPECT_TRUE(done);
    EXPECT_FALSE(store->lastError());
}

TEST_F(ShowConfigStoreTest, LastErrorFollowsTheServersAnswer) {
    const auto store = open();
    // The cases run in order on one store, so they also show that each answer replaces the
    // sentence before it: 204 clears what 400 left. The pair 299 and 300 marks the end of the
    // range that counts as accepted.
    const struct {
        HttpResponse response;
        std::optional<QString> lastError;
    } cases[] = {
        {HttpResponse::failed(HttpFailure::TimedOut, "timed out"),
         "Saved. It applies when the server is running."},
        {HttpResponse::answer(400, "bad"), "The server didn't take the change (400)."},
        {HttpResponse::answer(204), std::nullopt},
        {HttpResponse::answer(503), "The server didn't take the change (503)."},
        {HttpResponse::failed(HttpFailure::CannotConnect, "refused"),
         "Saved. It applies when the server is running."},
        {HttpResponse::answer(299), std::nullopt},
        {HttpResponse::answer(300), "The server didn't take the change (300)."},
    };
    for (const auto& c : cases) {
        // Applying the setup that is already current still sends it, which is how a server that
        // was away can be given the show later.
        store->apply(store->config(), localServer);
        http.answerNext(c.response);
        EXPECT_EQ(store->lastError(), c.lastError) << c.response.status;
    }
    // The same setup each time: saved and sent every time, observers never told of a change.
    EXPECT_EQ(http.sent.size(), std::size(cases));
}

TEST_F(ShowConfigStoreTest, AFailedWriteIsNeverReportedAsSaved) {
    const auto store = open();
    // A directory in the show file's place makes the atomic replace fail.
    ASSERT_TRUE(QFile::remove(path("show.json")));
    // The inner folder keeps the directory from being empty, so it can't simply be taken away to
    // make room for the file.
    ASSERT_TRUE(QDir(folder.path()).mkpath("show.json/occupied"));

    store->apply(someSetup("Lost"), localServer);
    http.answerNext(HttpResponse::failed(HttpFailure::CannotConnect, "refused"));
    ASSERT_TRUE(store->lastError());
    // The server is out of reach as well, yet the failed write is what gets reported, because the
    // setup would be lost at the next start.
    EXPECT_TRUE(store->lastError()->startsWith("Couldn't save the setup ("))
        << store->lastError()->toStdString();
    // The setup is current in memory although it could not be written, so the edit isn't taken
    // away from the director.
    EXPECT_EQ(store->config(), someSetup("Lost"));
    // The last good copy stays what it was.
    EXPECT_EQ(readFile(path("show.backup.json")), broadcast().encodeIndented());

    // Taken by the server, the write failure still stands; a refusal is reported as such.
    store->apply(someSetup("Lost"), localServer);
    // An accepted apply normally clears the sentence; here it must stay, since the file is still
    // not written.
    http.answerNext(HttpResponse::answer(200));
    EXPECT_TRUE(store->lastError()->startsWith("Couldn't save the setup ("));
    store->apply(someSetup("Lost"), localServer);
    http.answerNext(HttpResponse::answer(422));
    // A refusal by the server takes the place of the failed write in the message.
    EXPECT_EQ(store->lastError(), "The server didn't take the change (422).");
}

// A disk that takes the files' creation but refuses their bytes, as a full one does.
TEST_F(ShowConfigStoreTest, AFullDiskKeepsBothFilesAndSaysTheSetupIsNotSaved) {
    writeFile(path("show.json"), someSetup("Saved").encodeIndented());
    writeFile(path("show.backup.json"), someSetup("Saved").encodeIndented());
    const auto store = open();
    // The file was loaded as it is and matches the setup in memory, so it counts as current
    // without having been saved by this store.
    EXPECT_TRUE(store->showFileCurrent());
    {
        // An encoded setup is longer than the limit of 16, so its write fails partway. The limit
        // ends with the block, before the files are read back and compared.
        testing::FileSizeLimit fullDisk(16);
        store->apply(someSetup("Unsaved"), localServer);
    }
    http.answerNext(HttpResponse::answer(200));
    EXPECT_EQ(readFile(path("show.json")), someSetup("Saved").encodeIndented());
    EXPECT_EQ(readFile(path("show.backup.json")), someSetup("Saved").encodeIndented());
    // The reason is built with the same Qt call and error number, so the test doesn't depend on
    // how the platform words the error.
    EXPECT_EQ(store->lastError(),
              QStringLiteral("Couldn't save the setup (%1).").arg(qt_error_string(EFBIG)));
    // The setup in memory is now ahead of the file, even though the server has taken it.
    EXPECT_FALSE(store->showFileCurrent());
    // Hidden files are counted as well, so a temporary file with a leading dot would also be
    // found.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "a half-written file is left behind";

    // Room again: the next apply saves both files and clears the sentence.
    store->apply(someSetup("Unsaved"), localServer);
    http.answerNext(HttpResponse::answer(200));
    EXPECT_EQ(readFile(path("show.json")), someSetup("Unsaved").encodeIndented());
    EXPECT_EQ(readFile(path("show.backup.json")), someSetup("Unsaved").encodeIndented());
    EXPECT_FALSE(store->lastError());
    EXPECT_TRUE(store->showFileCurrent());
}

TEST_F(ShowConfigStoreTest, AFullDiskAtStartKeepsTheBackupThatWasLoaded) {
    writeFile(path("show.json"), "{}");
    writeFile(path("show.backup.json"), someSetup("Backup").encodeIndented());
    // Declared outside the block so that the store outlives the limit, which is meant to cover
    // loading alone.
    std::unique_ptr<ShowConfigStore> store;
    {
        testing::FileSizeLimit fullDisk(16);
        store = open();
    }
    EXPECT_EQ(store->config(), someSetup("Backup"));
    // The backup is the last usable copy at this point. The new show file could not be written, so
    // nothing may be written over the backup either.
    EXPECT_EQ(readFile(path("show.backup.json")), someSetup("Backup").encodeIndented());
    // Moving the unreadable file needs no room and succeeds, but the save that should fill its
    // place fails, so no show file is left.
    EXPECT_FALSE(QFile::exists(path("show.json")));
    // Two sentences in a row: what loading did, then why the loaded setup could not be saved.
    EXPECT_EQ(store->lastError(),
              "Your saved setup couldn't be read, so the last backup is loaded. The unreadable "
              "file is at " + path("show.unreadable-1700000000.json") + ". " +
                  QStringLiteral("Couldn't save the setup (%1).").arg(qt_error_string(EFBIG)));
    EXPECT_FALSE(store->showFileCurrent());
}

TEST_F(ShowConfigStoreTest, ObserversHearOnlyChanges) {
    const auto store = open();
    QSignalSpy config(store.get(), &ShowConfigStore::configChanged);
    QSignalSpy error(store.get(), &ShowConfigStore::lastErrorChanged);
    // Both calls set what is already there, so neither may signal.
    store->setConfig(broadcast());
    store->setLastError(std::nullopt);
    EXPECT_EQ(config.count(), 0);
    EXPECT_EQ(error.count(), 0);
    store->setConfig(someSetup("A"));
    store->setLastError(QStringLiteral("x"));
    // The second "x" equals the first, so three calls with two new values give one signal of each
    // kind.
    store->setLastError(QStringLiteral("x"));
    EXPECT_EQ(config.count(), 1);
    EXPECT_EQ(error.count(), 1);
}

// Against a real HTTP server on loopback: the body arrives as JSON, and a silent server is given
// up on after the request's deadline with the "Saved." sentence.
TEST_F(ShowConfigStoreTest, AppliesOverRealHttp) {
    // Captured by reference, so switching it changes how the running server answers the next
    // request.
    bool silent = false;
    testing::LocalHttpServer server([&](const testing::ReceivedRequest&) {
        return silent ? testing::CannedResponse::silence() : testing::CannedResponse::with(200);
    });
    NetworkHttpClient client;
    ShowConfigStore store(folder.path(), [] { return now; });
    const LocalServer local(client, server.port());

    // Quotes, a backslash and braces have to be escaped or left alone correctly in JSON; decoding
    // the received body must give back the very same name.
    ShowConfig named = someSetup("Name \"quoted\" \\ {braces}");
    bool done = false;
    store.apply(named, local, [&] { done = true; });
    // The answer arrives through the event loop, so the test has to wait for the callback before
    // it looks at what the server received.
    ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    ASSERT_EQ(server.received.size(), 1u);
    EXPECT_EQ(server.received[0].method, "PUT");
    EXPECT_EQ(server.received[0].path, "/config");
    EXPECT_EQ(server.received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(ShowConfig::decode(server.received[0].body), named);
    EXPECT_FALSE(store.lastError());

    // The same setup goes out again, this time to a server that takes the request and says
    // nothing.
    silent = true;
    done = false;
    store.apply(named, local, [&] { done = true; });
    // The wait of 30 seconds is well above the request's own deadline of 3, so it is the deadline
    // that ends the apply. A wait shorter than the deadline would fail the test before the store
    // could give up.
    ASSERT_TRUE(testing::waitUntil([&] { return done; }, std::chrono::seconds(30)));
    // Silence is treated like a server that isn't running: the save succeeded, so the sentence
    // promises that the setup applies later.
    EXPECT_EQ(store.lastError(), "Saved. It applies when the server is running.");
}

}  // namespace
}  // namespace talvane
