/*
 * Owns the feed runners, keeps their configs in the user defaults and passes server changes on to
 * them. Saved configs become runners at construction, but a runner starts only through setServer,
 * or through add once a server is recorded. add and remove announce the changed list before they
 * save it.
 */
#include "feeds/feed_store.hpp"

#include <QUuid>
#include <algorithm>

#include "platform/user_defaults.hpp"

namespace talvane {

FeedStore::FeedStore(UserDefaults& defaults, FeedEnvironment environment, QObject* parent)
    : QObject(parent), defaults_(defaults), environment_(std::move(environment)) {
    const QVariant stored = defaults_.value(feedsKey);
    if (!stored.isValid()) return;
    // The decoder takes bytes, so a value stored as a string is converted to UTF-8 first.
    const QByteArray data =
        stored.typeId() == QMetaType::QString ? stored.toString().toUtf8() : stored.toByteArray();
    // A list that does not read whole is ignored; the stored data stays until the next save.
    const auto configs = decodeFeedConfigs(data);
    if (!configs) return;
    for (const FeedConfig& config : *configs)
        runners_.push_back(std::make_unique<FeedRunner>(config, environment_));
    emit runnersChanged();
}

FeedStore::~FeedStore() = default;

// The pointers are borrowed: the store still owns the runners, and the returned list does not
// follow later adds or removes.
std::vector<FeedRunner*> FeedStore::runners() const {
    std::vector<FeedRunner*> list;
    list.reserve(runners_.size());
    for (const auto& runner : runners_) list.push_back(runner.get());
    return list;
}

FeedRunner* FeedStore::add(const std::optional<AudioInput>& input) {
    std::optional<AudioInput> device = input;
    if (!device) {
        const auto inputs = environment_.inputs->all();
        if (inputs.empty()) return nullptr;
        device = inputs.front();
    }
    const bool programTaken = std::any_of(runners_.begin(), runners_.end(), [](const auto& runner) {
        return runner->config().name == QLatin1String("Program");
    });
    FeedConfig config;
    config.id = QUuid::createUuid();
    // The number comes from the list's size: with "Program" and one other feed present, the next
    // is "Feed 3".
    config.name = programTaken ? QStringLiteral("Feed %1").arg(runners_.size() + 1)
                               : QStringLiteral("Program");
    config.deviceUID = device->uid;
    config.deviceName = device->name;
    config.leftChannel = 0;
    // A device with two or more channels starts as the pair 0 and 1, one with a single channel as
    // mono.
    if (device->channels > 1) config.rightChannel = 1;
    config.enabled = true;

    runners_.push_back(std::make_unique<FeedRunner>(config, environment_));
    FeedRunner* runner = runners_.back().get();
    emit runnersChanged();
    save();
    if (server_) runner->start(*server_);
    return runner;
}

// Writes the whole list in runner order over the stored one. A runner's setConfig does not save,
// so an edited config is stored at the next call here.
void FeedStore::save() {
    std::vector<FeedConfig> configs;
    configs.reserve(runners_.size());
    for (const auto& runner : runners_) configs.push_back(runner->config());
    defaults_.setValue(feedsKey, encodeFeedConfigs(configs));
}

void FeedStore::remove(FeedRunner* runner) {
    if (!runner) return;
    runner->stop();
    // Holds the runner past the erase, so it is still alive while listeners react to the changed
    // list.
    std::vector<std::unique_ptr<FeedRunner>> removed;
    for (auto it = runners_.begin(); it != runners_.end();) {
        if (it->get() == runner) {
            removed.push_back(std::move(*it));
            it = runners_.erase(it);
        } else {
            ++it;
        }
    }
    emit runnersChanged();
    save();
    // A view may still be inside a call from this runner's row; let it go on a later turn.
    for (auto& gone : removed) gone.release()->deleteLater();
}

// Every runner restarts even when the server is the same; only the signal depends on a difference.
void FeedStore::setServer(const QString& server) {
    const bool differs = server_ != server;
    server_ = server;
    if (differs) emit serverChanged();
    for (const auto& runner : runners_) runner->start(server);
}

void FeedStore::rejoin() {
    for (const auto& runner : runners_) runner->rejoin();
}

// Runners keep their own copy of the server and go on; feeds added from now on stay unstarted.
void FeedStore::clearServer() {
    if (!server_) return;
    server_.reset();
    emit serverChanged();
}

void FeedStore::stop() {
    for (const auto& runner : runners_) runner->stop();
}

void FeedStore::addHeldJoins(HeldJoins& holds) {
    for (const auto& runner : runners_) holds.add(runner->capture().engine());
}

}  // namespace talvane
