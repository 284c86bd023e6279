// The sound server's sources, listed over a short-lived connection of its own.

#include "audio/pulse_device_source.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "pulse_sources.hpp"

namespace talvane {

namespace {

// Lists the server's sources and finds one by name, with a limit on how long a caller waits.
// Callers asking for the same server share one PendingListing: the first starts a detached thread,
// and the rest wait for its result. That thread runs listNow, which drives a main loop of its own
// while onSource fills a Listing. Nothing returned means that the listing failed or took too long,
// which differs from an empty list.
struct Listing {
    std::vector<PulseSourceInfo> sources;
    bool done = false;
};

// Called once for each source and once more with a non-zero eol to end the list. The strings are
// copied because info is valid only during the call.
void onSource(pa_context*, const pa_source_info* info, int eol, void* context) {
    auto* listing = static_cast<Listing*>(context);
    if (eol != 0 || info == nullptr) {
        listing->done = true;
        return;
    }
    PulseSourceInfo source;
    source.index = info->index;
    source.name = info->name != nullptr ? info->name : "";
    source.description = info->description != nullptr ? info->description : "";
    source.sampleFormat = info->sample_spec;
    source.channelMap = info->channel_map;
    // A source that monitors no sink carries the invalid index here.
    source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    listing->sources.push_back(std::move(source));
}

class PulseDeviceSource final : public AudioDeviceSource {
  public:
    explicit PulseDeviceSource(std::string server) : server_(std::move(server)) {}

    std::optional<std::vector<AudioSourceRecord>> sources() override {
        auto listed = listPulseSources(server_);
        if (!listed) return std::nullopt;
        std::vector<AudioSourceRecord> records;
        for (const auto& source : *listed) {
            records.push_back(AudioSourceRecord{
                source.index, QString::fromStdString(source.name),
                QString::fromStdString(source.description), source.sampleFormat.channels,
                static_cast<double>(source.sampleFormat.rate), source.isMonitor});
        }
        return records;
    }

  private:
    std::string server_;
};

}  // namespace

namespace {

// One listing over a short-lived connection of its own; it gives up after a few seconds.
std::optional<std::vector<PulseSourceInfo>> listNow(const std::string& server) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pa_mainloop* mainloop = pa_mainloop_new();
    if (mainloop == nullptr) return std::nullopt;
    pa_context* context = pa_context_new(pa_mainloop_get_api(mainloop), "Talvane inputs");
    std::optional<std::vector<PulseSourceInfo>> result;
    Listing listing;
    pa_operation* operation = nullptr;
    // An empty name becomes null, which lets the client library choose its default server. The
    // flag keeps a mere listing from starting a server.
    if (context != nullptr && pa_context_connect(context, server.empty() ? nullptr : server.c_str(),
                                                 PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        while (std::chrono::steady_clock::now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            // The loop passes here many times once the context is ready; the check on operation
            // sends the request only once.
            if (state == PA_CONTEXT_READY && operation == nullptr) {
                operation = pa_context_get_source_info_list(context, &onSource, &listing);
                if (operation == nullptr) break;
            }
            if (listing.done) {
                result = std::move(listing.sources);
                break;
            }
            // The wait is in microseconds, so a silent server still gives control back every 100
            // ms and the deadline is tested again. onSource runs inside the dispatch, on this same
            // thread.
            if (pa_mainloop_prepare(mainloop, 100'000) < 0 || pa_mainloop_poll(mainloop) < 0 ||
                pa_mainloop_dispatch(mainloop) < 0) {
                break;
            }
        }
    }
    // Cancelled first, so no late answer writes to the local listing. The context goes next and
    // the main loop last, since the context uses its API.
    if (operation != nullptr) {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (context != nullptr) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(mainloop);
    return result;
}

// A listing under way on its own thread, shared by everyone who asks the same server meanwhile.
struct PendingListing {
    // Guards done and result. started is written before the job is visible to others and does not
    // change afterwards.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::optional<std::vector<PulseSourceInfo>> result;
    std::chrono::steady_clock::time_point started;
};

// Kept for the whole process: a listing thread may still run while the process ends.
struct Listings {
    std::mutex lock;
    // Holds only listings under way, one for each server name.
    std::map<std::string, std::shared_ptr<PendingListing>> pending;
};
Listings& listings() {
    static auto* const all = new Listings();
    return *all;
}

}  // namespace

std::optional<std::vector<PulseSourceInfo>> listPulseSources(const std::string& server) {
    std::shared_ptr<PendingListing> job;
    {
        Listings& all = listings();
        std::lock_guard guard(all.lock);
        auto& slot = all.pending[server];
        if (!slot) {
            slot = std::make_shared<PendingListing>();
            slot->started = std::chrono::steady_clock::now();
            // The server name and the job are captured by value, because the caller may give up
            // and return while the thread still runs.
            std::thread([server, job = slot] {
                auto result = listNow(server);
                {
                    // A finished listing is not shared any more: the next caller asks afresh.
                    Listings& registry = listings();
                    // This lock is released before the job's own is taken, so the two are never
                    // held together.
                    std::lock_guard forget(registry.lock);
                    const auto it = registry.pending.find(server);
                    // Comparing the job itself makes sure a thread removes only its own entry.
                    if (it != registry.pending.end() && it->second == job) {
                        registry.pending.erase(it);
                    }
                }
                {
                    std::lock_guard done(job->lock);
                    job->result = std::move(result);
                    job->done = true;
                }
                job->finished.notify_all();
            }).detach();
        }
        // This reference keeps the job alive after the thread has taken it out of the map.
        job = slot;
    }
    // Whoever asks waits only until the listing is a short while old: a server that hangs
    // costs the caller that much once, and nothing more while it keeps hanging.
    std::unique_lock wait(job->lock);
    // The limit counts from the start of the listing, not from this call: whoever joins halfway
    // waits at most the remaining half, and whoever joins after it returns at once unless the job
    // is done.
    job->finished.wait_until(wait, job->started + listingPatience, [&] { return job->done; });
    if (!job->done) return std::nullopt;
    // Copied rather than moved out, as other callers may be reading the same job.
    return job->result;
}

std::optional<PulseSourceInfo> findPulseSource(const std::string& server, const std::string& name) {
    auto sources = listPulseSources(server);
    if (!sources) return std::nullopt;
    for (auto& source : *sources) {
        // The name must match exactly. The list is this call's own copy, so the entry can be moved
        // out of it.
        if (source.name == name) return std::move(source);
    }
    return std::nullopt;
}

std::unique_ptr<AudioDeviceSource> makePulseDeviceSource(const std::string& server) {
    return std::make_unique<PulseDeviceSource>(server);
}

}  // namespace talvane
