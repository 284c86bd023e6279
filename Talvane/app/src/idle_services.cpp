/*
 * Fills the place of a cloud link without contacting anything: each operation ignores its
 * arguments and only reports completion. The callback runs on a later turn of the event loop, so
 * callers can finish their own work before it arrives.
 */
#include "app/idle_services.hpp"

#include <QCoreApplication>
#include <QTimer>

namespace talvane {

namespace {

// Completions come later on the main thread, as the real link's would.
void answerLater(CloudLinkApi::Done done) {
    // An empty callback is dropped here, so an operation may be started without one.
    if (done) QTimer::singleShot(0, QCoreApplication::instance(), std::move(done));
}

}  // namespace

void UnlinkedCloudLink::heartbeat(const QString&, const QStringList&, int, const ShowConfig&,
                                  const QString&, const QString&, Done done) {
    answerLater(std::move(done));
}
void UnlinkedCloudLink::refreshState(const QString&, Done done) {
    answerLater(std::move(done));
}
void UnlinkedCloudLink::link(const QString&, const QString&, const QString&, Done done) {
    answerLater(std::move(done));
}
void UnlinkedCloudLink::pushAuth(const QString&, Done done) {
    answerLater(std::move(done));
}
void UnlinkedCloudLink::pushRelay(std::nullopt_t, const QString&, Done done) {
    answerLater(std::move(done));
}

}  // namespace talvane
