/*
 * Runs a private PulseAudio or PipeWire server in a temporary folder and lets tests load devices,
 * move streams and listen to what was played. start() forks the server, waits until it answers and
 * gives it a default output and microphone; the destructor ends its process group and deletes the
 * folder. Most controls go through withContext(), which opens a new client connection for a single
 * request, so no connection is kept between calls. Two helpers at the end estimate the pitch of
 * recorded samples.
 */
#include "audio/pulse_daemon.hpp"

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace talvane::testing {

namespace {

// What a request's callback reports.
struct Reply {
    // Stays false unless a callback sets it, so a lost connection or a request never sent reads as
    // a failure.
    bool ok = false;
    std::uint32_t index = PA_INVALID_INDEX;
};

// Runs one request against the daemon on a blocking main loop of its own.
Reply withContext(const std::string& server,
                  const std::function<pa_operation*(pa_context*, Reply*)>& request) {
    // The loop is turned by this thread alone, so callbacks run inside this call. That is why
    // requests may hand them pointers to the caller's locals.
    pa_mainloop* mainloop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(mainloop), "talvane-test");
    Reply reply;
    pa_operation* operation = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // NOAUTOSPAWN keeps libpulse from starting a server itself: only the one under test may
    // answer.
    if (pa_context_connect(context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        while (std::chrono::steady_clock::now() < deadline) {
            const auto state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            // The request goes out once, as soon as the context is ready; a null operation means
            // it hasn't been sent yet.
            if (state == PA_CONTEXT_READY && operation == nullptr) {
                operation = request(context, &reply);
                if (operation == nullptr) break;
            }
            // A listing keeps running until its last entry is delivered, so its callback may be
            // called many times before this.
            if (operation != nullptr && pa_operation_get_state(operation) != PA_OPERATION_RUNNING) {
                break;
            }
            pa_mainloop_iterate(mainloop, 1, nullptr);
        }
    }
    // The context works through the loop's API, so the loop is freed last.
    if (operation != nullptr) pa_operation_unref(operation);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(mainloop);
    return reply;
}

void onSuccess(pa_context*, int success, void* reply) {
    static_cast<Reply*>(reply)->ok = success != 0;
}

void onIndex(pa_context*, std::uint32_t index, void* reply) {
    static_cast<Reply*>(reply)->index = index;
    // The server reports a module it couldn't load with the invalid index.
    static_cast<Reply*>(reply)->ok = index != PA_INVALID_INDEX;
}

// Whether a stream of `direction` on the default device opens: on PipeWire only once the session
// manager links it. A stream the server neither readies nor refuses in time counts as not open.
bool streamOpens(const std::string& server, pa_stream_direction_t direction) {
    // A stream has states of its own rather than an operation to wait for, so withContext()
    // doesn't fit here.
    pa_mainloop* mainloop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(mainloop), "talvane-test");
    pa_stream* stream = nullptr;
    bool opened = false;
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, 48000, 1};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    if (pa_context_connect(context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        while (std::chrono::steady_clock::now() < deadline) {
            const auto state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            if (state == PA_CONTEXT_READY && stream == nullptr) {
                stream = pa_stream_new(context, "probe", &format, nullptr);
                if (stream == nullptr) break;
                // The null device name leaves the choice to the server, which is what is being
                // probed: whether there is a default device it can link.
                const int connected =
                    direction == PA_STREAM_RECORD
                        ? pa_stream_connect_record(stream, nullptr, nullptr, PA_STREAM_NOFLAGS)
                        : pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS,
                                                     nullptr, nullptr);
                if (connected < 0) break;
            }
            if (stream != nullptr) {
                const auto streamState = pa_stream_get_state(stream);
                // A stream still being created is neither ready nor bad, and the loop goes on.
                // Failed or terminated ends it with `opened` false.
                opened = streamState == PA_STREAM_READY;
                if (opened || !PA_STREAM_IS_GOOD(streamState)) break;
            }
            pa_mainloop_iterate(mainloop, 1, nullptr);
        }
    }
    if (stream != nullptr) {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(mainloop);
    return opened;
}

}  // namespace

const char* PulseDaemon::name(Kind kind) {
    switch (kind) {
        case Kind::bare:
            return "bare PulseAudio";
        case Kind::packaged:
            return "PulseAudio as packaged";
        case Kind::pipewire:
            return "PipeWire";
        case Kind::pipewireWithoutDummyOutput:
            return "PipeWire without a dummy output";
    }
    // Reached only by a value outside the enum. With no default case, a compiler can warn about a
    // kind that was left out.
    return "";
}

// The same kinds as in name(), but in letters only, for places that take no spaces.
const char* PulseDaemon::identifier(Kind kind) {
    switch (kind) {
        case Kind::bare:
            return "BarePulseAudio";
        case Kind::packaged:
            return "PackagedPulseAudio";
        case Kind::pipewire:
            return "PipeWire";
        case Kind::pipewireWithoutDummyOutput:
            return "PipeWireWithoutDummyOutput";
    }
    return "";
}

// On failure returns null with the reason in `error`. The daemon object takes over the folder and
// then the process as they come into being, so each early return cleans up through its destructor.
std::unique_ptr<PulseDaemon> PulseDaemon::start(std::string& error, Kind kind) {
    // An array and not a literal, because mkdtemp writes the name it chose over the X's.
    char pattern[] = "/tmp/talvane-pulse-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error = "no temporary folder";
        return nullptr;
    }
    std::unique_ptr<PulseDaemon> daemon(new PulseDaemon());
    daemon->kind_ = kind;
    daemon->folder_ = pattern;
    const std::string& folder = daemon->folder_;
    // PulseAudio puts its socket where PULSE_RUNTIME_PATH says; PipeWire's pulse server in
    // XDG_RUNTIME_DIR's "pulse".
    const std::string socket = folder + (isPipeWire(kind) ? "/pulse/native" : "/runtime/native");
    daemon->server_ = "unix:" + socket;
    // The pulse server's packaged configuration without the line that keeps a dummy output.
    std::string pulseConfig = "pipewire-pulse.conf";
    if (kind == Kind::pipewireWithoutDummyOutput) {
        pulseConfig = folder + "/pipewire-pulse.conf";
        std::ifstream packaged("/usr/share/pipewire/pipewire-pulse.conf");
        std::ofstream edited(pulseConfig);
        std::string line;
        while (std::getline(packaged, line)) {
            if (line.find("module-always-sink") == std::string::npos) edited << line << '\n';
        }
        // A file that can't be opened fails the first read without reaching its end, so eof()
        // tells a full copy from none.
        if (!packaged.eof() || !edited) {
            error = "no configuration for the pulse server";
            return nullptr;
        }
    }
    // The session manager and the pulse server need the core's socket; give it ten seconds at
    // most.
    const std::string launch =
        "pipewire & i=0; "
        "while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ] && [ $i -lt 200 ]; do "
        "sleep 0.05; i=$((i+1)); done; "
        "wireplumber & exec pipewire-pulse -c '" +
        pulseConfig + "'";

    const pid_t pid = fork();
    if (pid < 0) {
        error = "fork failed";
        return nullptr;
    }
    if (pid == 0) {
        // A group of its own, so that every process of the server goes with it.
        setpgid(0, 0);
        // Home, configuration, state and runtime all point into the temporary folder, so the
        // user's own settings don't shape the test and nothing is carried over to the next one.
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
        setenv("PULSE_STATE_PATH", (folder + "/state").c_str(), 1);
        // Addresses inherited from the desktop would lead to its own bus and sound server.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("PULSE_SERVER");
        if (isPipeWire(kind)) {
            // With this set the socket could land somewhere other than the "/pulse/native" the
            // parent waits for.
            unsetenv("PULSE_RUNTIME_PATH");
            // dbus-run-session gives the server a bus of its own. The shell ends in an exec, so
            // when the pulse server exits, dbus-run-session exits as well and the parent sees it.
            execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c", launch.c_str(),
                   static_cast<char*>(nullptr));
            // Reached only if the program couldn't be run. _exit skips the exit handlers and
            // buffered output copied from the test process; the parent reports status 127.
            _exit(127);
        }
        // Has to match the "/runtime/native" in `socket`.
        setenv("PULSE_RUNTIME_PATH", (folder + "/runtime").c_str(), 1);
        if (kind == Kind::packaged) {
            // Without -n the server runs its default startup script, as it would on a desktop. The
            // idle time of -1 keeps it up between requests, when no client is connected.
            execlp("pulseaudio", "pulseaudio", "--system=false", "--exit-idle-time=-1",
                   "--daemonize=no", "--use-pid-file=no", "--log-target=stderr",
                   "--log-level=error", static_cast<char*>(nullptr));
            _exit(127);
        }
        // -n below skips the startup script, so this module is the one thing loaded at first.
        // Anonymous access spares the clients the cookie file.
        const std::string native =
            "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
        execlp("pulseaudio", "pulseaudio", "--system=false", "--exit-idle-time=-1", "-n",
               "--daemonize=no", "--use-pid-file=no", "--log-target=stderr", "--log-level=error",
               "-L", native.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // From here on the destructor stops and reaps the server.
    daemon->pid_ = pid;

    // Ready once it answers a request; give a loaded machine plenty of time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // The child has just been reaped and its number may be given to another process, so
            // the destructor must not signal it.
            daemon->pid_ = -1;
            error = std::string(name(kind)) + " exited with status " +
                    std::to_string(WEXITSTATUS(status));
            return nullptr;
        }
        // The socket can be there before the server answers on it. An empty list means no answer,
        // since a running server has at least the module that serves the socket.
        if (std::filesystem::exists(socket) && !daemon->modules().empty()) {
            if (!daemon->addHeadset(kind)) {
                error = std::string(name(kind)) + " took no test devices";
                return nullptr;
            }
            return daemon;
        }
        usleep(20'000);  // polling for the daemon's socket, not synchronising the test
    }
    error = std::string(name(kind)) + " did not answer";
    return nullptr;
}

bool PulseDaemon::addHeadset(Kind kind) {
    // The module and its arguments are kept, so that plugIn() can bring back the same device after
    // unplug(). The empty index means it isn't loaded.
    output_ = {"module-null-sink", std::string("rate=48000 sink_name=") + sinkName, {}};
    // PipeWire's pulse server has no tone source; a null node of the source class stands in.
    microphone_ =
        isPipeWire(kind)
            ? Plug{"module-null-sink",
                   std::string("rate=48000 media.class=Audio/Source/Virtual sink_name=") + toneName,
                   {}}
            : Plug{"module-sine-source",
                   std::string("rate=48000 frequency=440 source_name=") + toneName,
                   {}};
    if (!plugIn(Device::output) || !plugIn(Device::microphone)) return false;
    // PipeWire's session manager takes a moment to make a new device the default, and on a busy
    // machine it may still be starting after the pulse server answers: a stream it hasn't looked
    // at yet is refused as if there were no device. Ready once both kinds of stream open; beside
    // a full machine (24 busy processes and a sanitizer build's tests) that took over 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        // The defaults are set again in each round, and the streams are probed only once both are
        // accepted. PulseAudio is ready without the probe.
        if (setDefaultSource(toneName) && setDefaultSink(sinkName) &&
            (!isPipeWire(kind) ||
             (streamOpens(server_, PA_STREAM_RECORD) && streamOpens(server_, PA_STREAM_PLAYBACK))))
            return true;
        usleep(20'000);
    }
    return false;
}

bool PulseDaemon::unplug(Device device) {
    Plug& p = plug(device);
    // If the server refuses, the index stays, so the device still counts as plugged in and can be
    // tried again.
    if (!p.index || !unloadModule(*p.index)) return false;
    p.index.reset();
    return true;
}

bool PulseDaemon::plugIn(Device device) {
    Plug& p = plug(device);
    // Loading it twice would overwrite the first index, and that module could no longer be
    // unloaded.
    if (p.index) return false;
    // A failed load leaves the index empty, so the device stays unplugged.
    p.index = loadModule(p.module, p.arguments);
    return p.index.has_value();
}

PulseDaemon::~PulseDaemon() {
    // After a reaped child pid_ is -1: kill(-pid_) would then aim at process 1, and kill(pid_) at
    // every process the user may signal.
    if (pid_ > 0) {
        // The whole group: PipeWire's three processes and their bus go with it.
        kill(-pid_, SIGTERM);
        // Reaches the child even if it hasn't yet moved into its own group.
        kill(pid_, SIGTERM);
        kill(-pid_, SIGCONT);  // a server held up takes its signal once it goes on
        int status = 0;
        // Reaps the child, and holds back the deletion of the folder until it has ended.
        waitpid(pid_, &status, 0);
    }
    // With an error code remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::optional<std::uint32_t> PulseDaemon::loadModule(const std::string& name,
                                                     const std::string& arguments) {
    // The reply carries the new module's index, the handle that unloadModule() takes.
    const Reply reply = withContext(server_, [&](pa_context* context, Reply* out) {
        return pa_context_load_module(context, name.c_str(), arguments.c_str(), &onIndex, out);
    });
    if (!reply.ok) return std::nullopt;
    return reply.index;
}

std::vector<PulseDaemon::Module> PulseDaemon::modules() {
    // Stays empty when the server doesn't answer, which start() takes as not ready yet.
    std::vector<Module> found;
    withContext(server_, [&](pa_context* context, Reply*) {
        return pa_context_get_module_info_list(
            context,
            [](pa_context*, const pa_module_info* info, int, void* list) {
                // libpulse ends a list with a call that has no entry.
                if (info == nullptr) return;
                // The strings are copied because libpulse lends them only for the length of the
                // callback.
                static_cast<std::vector<Module>*>(list)->push_back(
                    {info->index, info->name != nullptr ? info->name : "",
                     info->argument != nullptr ? info->argument : ""});
            },
            &found);
    });
    return found;
}

bool PulseDaemon::unloadModule(std::uint32_t index) {
    return withContext(server_,
                       [&](pa_context* context, Reply* out) {
                           return pa_context_unload_module(context, index, &onSuccess, out);
                       })
        .ok;
}

bool PulseDaemon::setDefaultSource(const std::string& name) {
    return withContext(server_,
                       [&](pa_context* context, Reply* out) {
                           return pa_context_set_default_source(context, name.c_str(), &onSuccess,
                                                                out);
                       })
        .ok;
}

bool PulseDaemon::setDefaultSink(const std::string& name) {
    return withContext(server_,
                       [&](pa_context* context, Reply* out) {
                           return pa_context_set_default_sink(context, name.c_str(), &onSuccess,
                                                              out);
                       })
        .ok;
}

bool PulseDaemon::suspendSink(const std::string& name, bool suspend) {
    return withContext(server_,
                       [&](pa_context* context, Reply* out) {
                           return pa_context_suspend_sink_by_name(context, name.c_str(),
                                                                  suspend ? 1 : 0, &onSuccess, out);
                       })
        .ok;
}

bool PulseDaemon::holdUp(bool held) {
    // SIGSTOP can't be caught, so the whole group freezes with its sockets open. Requests get no
    // answer until it is let go again with `held` false.
    return pid_ > 0 && kill(-pid_, held ? SIGSTOP : SIGCONT) == 0;
}

bool PulseDaemon::forceQuantum(std::uint32_t frames) {
    // The quantum, the frames per cycle of the graph, is a PipeWire setting. At 48000 Hz, 480
    // frames make a cycle of 10 ms.
    if (!isPipeWire(kind_)) return false;
    const std::string value = std::to_string(frames);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // pw-metadata looks for the server's socket in this folder. The two variables removed
        // below would take precedence and could lead it to the desktop's PipeWire.
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        unsetenv("PIPEWIRE_RUNTIME_DIR");
        unsetenv("PIPEWIRE_REMOTE");
        // It prints the metadata it changed; the test's output has no use for that.
        if (const int quiet = open("/dev/null", O_WRONLY); quiet >= 0) dup2(quiet, STDOUT_FILENO);
        execlp("pw-metadata", "pw-metadata", "-n", "settings", "0", "clock.force-quantum",
               value.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // The exit status means something only for a process that exited by itself, so one ended by a
    // signal counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// First collects the application's recording streams, then moves them one request at a time.
// Returns false if it has none, or at the first refusal, which leaves the streams before it moved.
bool PulseDaemon::moveRecordingOf(const std::string& application, const std::string& name) {
    std::vector<std::uint32_t> streams;
    // A callback gets a single pointer, so what to look for and where to put it travel together.
    struct Listing {
        const std::string* application;
        std::vector<std::uint32_t>* streams;
    } listing{&application, &streams};
    withContext(server_, [&](pa_context* context, Reply*) {
        return pa_context_get_source_output_info_list(
            context,
            [](pa_context*, const pa_source_output_info* info, int, void* out) {
                auto* found = static_cast<Listing*>(out);
                const char* owner = info != nullptr
                                        ? pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME)
                                        : nullptr;
                // `owner` is null at the end of the list and also for a stream that doesn't name
                // its application.
                if (owner != nullptr && *found->application == owner)
                    found->streams->push_back(info->index);
            },
            &listing);
    });
    if (streams.empty()) return false;
    for (auto index : streams) {
        const bool moved = withContext(server_, [&](pa_context* context, Reply* out) {
                               return pa_context_move_source_output_by_name(
                                   context, index, name.c_str(), &onSuccess, out);
                           }).ok;
        if (!moved) return false;
    }
    return true;
}

namespace {

// A recording stream of its own client, driven on a blocking main loop of its own.
class LookAlikeRecording {
  public:
    // Leaves ready_ false at the first thing that fails, and the destructor copes with whatever
    // was made by then. The application name and the role are what make the stream resemble
    // another program's to the server.
    LookAlikeRecording(const std::string& server, const std::string& application,
                       const std::string& role)
        : mainloop_(pa_mainloop_new()),
          context_(pa_context_new(pa_mainloop_get_api(mainloop_), application.c_str())) {
        if (pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            !until([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; })) {
            return;
        }
        pa_sample_spec format{PA_SAMPLE_FLOAT32NE, 48000, 1};
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, role.c_str());
        stream_ = pa_stream_new_with_proplist(context_, "look-alike", &format, nullptr, properties);
        // The stream has its own copy of the properties.
        pa_proplist_free(properties);
        // No source is named, so the server picks one, be it the default or a remembered place.
        // Naming one would defeat the probe in rememberRecordingPlace().
        if (stream_ == nullptr ||
            pa_stream_connect_record(stream_, nullptr, nullptr, PA_STREAM_NOFLAGS) < 0) {
            return;
        }
        ready_ = until([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; });
    }
    ~LookAlikeRecording() {
        if (stream_ != nullptr) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_mainloop_free(mainloop_);
    }
    // A copy would release the same stream, context and loop a second time.
    LookAlikeRecording(const LookAlikeRecording&) = delete;
    LookAlikeRecording& operator=(const LookAlikeRecording&) = delete;

    bool ready() const { return ready_; }

    bool moveTo(const std::string& source) {
        Reply reply;
        pa_operation* op = pa_context_move_source_output_by_name(
            context_, pa_stream_get_index(stream_), source.c_str(), &onSuccess, &reply);
        if (op == nullptr) return false;
        until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        pa_operation_unref(op);
        return reply.ok;
    }

    // The name of the source the server has the stream on now.
    std::string source() {
        // Filled in two steps: the stream's entry gives only the index of its source, and a second
        // request turns that into a name.
        struct Answer {
            std::uint32_t index = PA_INVALID_INDEX;
            std::string name;
        } answer;
        // Whether the wait worked is not looked at here: a request that brought nothing leaves
        // `answer` at its defaults, and source() returns an empty name.
        auto ask = [&](pa_operation* op) {
            if (op == nullptr) return;
            until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
            pa_operation_unref(op);
        };
        ask(pa_context_get_source_output_info(
            context_, pa_stream_get_index(stream_),
            [](pa_context*, const pa_source_output_info* info, int, void* out) {
                if (info != nullptr) static_cast<Answer*>(out)->index = info->source;
            },
            &answer));
        if (answer.index == PA_INVALID_INDEX) return {};
        ask(pa_context_get_source_info_by_index(
            context_, answer.index,
            [](pa_context*, const pa_source_info* info, int, void* out) {
                if (info != nullptr && info->name != nullptr)
                    static_cast<Answer*>(out)->name = info->name;
            },
            &answer));
        return answer.name;
    }

  private:
    template <class Done>
    bool until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // Asked before each wait, so a condition that already holds returns at once.
            if (done()) return true;
            // Once the connection is lost nothing more will arrive, so waiting on would be
            // pointless.
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
            pa_mainloop_iterate(mainloop_, 1, nullptr);
        }
        return false;
    }

    pa_mainloop* mainloop_;
    pa_context* context_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;
};

}  // namespace

// Moves a look-alike stream to the source, closes it, and opens a second one to see whether the
// server puts it there unasked. Repeats the whole round until it does or the time is up.
bool PulseDaemon::rememberRecordingPlace(const std::string& application, const std::string& role,
                                         const std::string& name) {
    // The server files the place away in its own time; a fresh stream shows when it has.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            // Lives only in this block, so it is closed before the probe opens; `continue` closes
            // it too.
            LookAlikeRecording moved(server_, application, role);
            if (!moved.ready()) return false;
            // PipeWire's pulse server may not know a stream it has just made ready as one it can
            // move yet (later still on a busy machine): it refuses, and is asked again.
            if (!moved.moveTo(name)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            // Until the server says the stream is there, it has nothing to remember.
            const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // The empty body is no idle spin: source() makes a round trip to the server at each
            // turn. Running out of time isn't a failure here, as the probe decides.
            while (moved.source() != name && std::chrono::steady_clock::now() < settle) {
            }
        }
        LookAlikeRecording probe(server_, application, role);
        if (!probe.ready()) return false;
        // A server may place a new stream a moment after it is ready.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // If the probe hasn't turned up on the source by the end, the next round moves a new
        // stream.
        while (std::chrono::steady_clock::now() < settle) {
            if (probe.source() == name) return true;
        }
    }
    return false;
}

// Asks for the devices first and then for the streams on them, once for playback and once for
// recording. The result has one name per stream, so two streams on one sink list it twice.
PulseDaemon::Placement PulseDaemon::placementOf(const std::string& application) {
    struct Listing {
        std::map<std::uint32_t, std::string> devices;
        std::vector<std::uint32_t> used;
        const std::string* application;
    };
    auto names = [](const Listing& listing) {
        std::vector<std::string> found;
        for (auto index : listing.used) {
            const auto it = listing.devices.find(index);
            // A device that appeared after the listing has no name here: devices {3: "a"} with
            // streams on 3 and 5 give "a" and "?".
            found.push_back(it != listing.devices.end() ? it->second : "?");
        }
        return found;
    };

    Listing sinks{{}, {}, &application};
    withContext(server_, [&](pa_context* context, Reply*) {
        return pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* info, int, void* out) {
                if (info != nullptr) static_cast<Listing*>(out)->devices[info->index] = info->name;
            },
            &sinks);
    });
    withContext(server_, [&](pa_context* context, Reply*) {
        return pa_context_get_sink_input_info_list(
            context,
            [](pa_context*, const pa_sink_input_info* info, int, void* out) {
                auto* listing = static_cast<Listing*>(out);
                const char* name = info != nullptr
                                       ? pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME)
                                       : nullptr;
                if (name != nullptr && *listing->application == name)
                    listing->used.push_back(info->sink);
            },
            &sinks);
    });
    // Sources include the monitors of sinks, so a stream that records a monitor is named as well.
    Listing sources{{}, {}, &application};
    withContext(server_, [&](pa_context* context, Reply*) {
        return pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int, void* out) {
                if (info != nullptr) static_cast<Listing*>(out)->devices[info->index] = info->name;
            },
            &sources);
    });
    withContext(server_, [&](pa_context* context, Reply*) {
        return pa_context_get_source_output_info_list(
            context,
            [](pa_context*, const pa_source_output_info* info, int, void* out) {
                auto* listing = static_cast<Listing*>(out);
                const char* name = info != nullptr
                                       ? pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME)
                                       : nullptr;
                if (name != nullptr && *listing->application == name)
                    listing->used.push_back(info->source);
            },
            &sources);
    });
    return {names(sinks), names(sources)};
}

std::vector<float> PulseDaemon::recordSinkMonitor(double seconds) {
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.rate = 48000;
    sampleFormat.channels = 1;
    int error = 0;
    // The monitor is the source on which the server offers what a sink plays.
    const std::string monitor = std::string(sinkName) + ".monitor";
    pa_simple* stream =
        pa_simple_new(server_.c_str(), "talvane-test", PA_STREAM_RECORD, monitor.c_str(), "monitor",
                      &sampleFormat, nullptr, nullptr, &error);
    if (stream == nullptr) return {};
    // Half a second is 24000 samples. The read below blocks until all of them have come, so the
    // call takes about as long as the sound it records.
    std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
    if (pa_simple_read(stream, samples.data(), samples.size() * sizeof(float), &error) < 0) {
        // An empty result stands for failure, so a caller never gets a partly filled buffer.
        samples.clear();
    }
    pa_simple_free(stream);
    return samples;
}

std::optional<std::uint32_t> PulseDaemon::sourceFrom(const std::string& sink,
                                                     const std::string& source) {
    // What is played into the sink comes out of the new source, which applications see as an input
    // rather than a monitor.
    return loadModule("module-remap-source", "master=" + sink + ".monitor source_name=" + source);
}

std::optional<std::uint32_t> PulseDaemon::microphoneFrom(const std::string& sink,
                                                         const std::string& source) {
    const auto module = sourceFrom(sink, source);
    if (!module) return std::nullopt;
    if (!setDefaultSource(source)) {
        // Without this a failed call would leave a source behind that the caller has no index for.
        unloadModule(*module);
        return std::nullopt;
    }
    return module;
}

// Builds a chain: a thread plays a tone into a null sink, a source made from that sink's monitor
// carries it on, and that source becomes the default microphone. Destroying the result takes it
// all down, so the daemon must outlive it.
std::unique_ptr<PulseDaemon::Microphone> PulseDaemon::speakIntoMicrophone(double frequency) {
    const auto module = loadModule(
        "module-null-sink", std::string("sink_name=") + microphoneSink + " rate=48000 channels=1");
    if (!module) return nullptr;
    std::unique_ptr<Microphone> microphone(new Microphone());
    microphone->daemon_ = this;
    // Recorded at once, so that a return further down unloads the sink through the destructor.
    microphone->module_ = *module;
    const auto voice = microphoneFrom(microphoneSink, voiceName);
    if (!voice) return nullptr;
    microphone->voice_ = *voice;
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.rate = 48000;
    sampleFormat.channels = 1;
    int error = 0;
    pa_simple* stream =
        pa_simple_new(server_.c_str(), "talvane-test", PA_STREAM_PLAYBACK, microphoneSink, "voice",
                      &sampleFormat, nullptr, nullptr, &error);
    if (stream == nullptr) return nullptr;
    // The thread takes over the stream and frees it. The pointer to `running_` stays good when the
    // unique_ptr is moved, as the object itself doesn't move, and the destructor joins before the
    // flag goes.
    microphone->thread_ = std::thread([stream, frequency, running = &microphone->running_] {
        scheduleAsAudioDevice();
        std::vector<float> block(480);
        double phase = 0;
        while (running->load()) {
            for (float& sample : block) {
                // The phase runs on from block to block, so there is no click every 10 ms.
                phase += 2 * M_PI * frequency / 48000;
                sample = static_cast<float>(0.3 * std::sin(phase));
            }
            int ignored = 0;
            // Blocks while the sink's buffer is full, which paces the tone in real time.
            if (pa_simple_write(stream, block.data(), block.size() * sizeof(float), &ignored) < 0) {
                break;
            }
        }
        pa_simple_free(stream);
    });
    return microphone;
}

PulseDaemon::Microphone::~Microphone() {
    running_ = false;
    // There is no thread to join if speakIntoMicrophone() gave up early.
    if (thread_.joinable()) thread_.join();
    // The source goes before the sink whose monitor it reads.
    if (voice_) daemon_->unloadModule(*voice_);
    daemon_->unloadModule(module_);
    // Makes the headset's own microphone the default again, as addHeadset() had it.
    daemon_->setDefaultSource(toneName);
}

void scheduleAsAudioDevice() {
    // Applies to the calling thread. The result is dropped: without the right to real-time
    // scheduling the thread carries on at its ordinary priority. What it starts doesn't inherit
    // the priority.
    sched_param priority{};
    priority.sched_priority = 20;
    (void)sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority);
}

// Counts the upward crossings and divides the periods between the first and the last by the time
// they took.
double dominantFrequency(const std::vector<float>& samples, double rate) {
    if (samples.size() < 2) return 0;
    // Hysteresis keeps noise around zero from counting as crossings.
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    // A fifth of the peak: a tone of 0.3 has to rise above 0.06 and fall below -0.06 to count.
    const float threshold = peak * 0.2f;
    int crossings = 0;
    bool below = samples[0] < 0;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (below && samples[i] > threshold) {
            below = false;
            // Measured from the first crossing, so the part of a period before it doesn't distort
            // the result.
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        } else if (!below && samples[i] < -threshold) {
            below = true;
        }
    }
    // Silence ends here, as nothing exceeds a threshold of 0. Two crossings also guarantee that
    // `last` is past `first`, so the division is sound.
    if (crossings < 2) return 0;
    // Between n crossings lie n - 1 periods: 45 crossings over 4800 samples at 48000 Hz give 44 *
    // 48000 / 4800 = 440 Hz.
    return (crossings - 1) * rate / static_cast<double>(last - first);
}

// Takes the median over windows of a twentieth of a second, so a gap or click spoils the windows
// it falls in and not the result. At 48000 Hz a window has 2400 samples, 22 periods of 440 Hz.
double typicalFrequency(const std::vector<float>& samples, double rate) {
    const auto window = static_cast<std::size_t>(rate / 20);
    std::vector<double> found;
    // A rest shorter than a window is left out, and input shorter than one window gives 0.
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        found.push_back(dominantFrequency(
            std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                               samples.begin() + static_cast<std::ptrdiff_t>(at + window)),
            rate));
    }
    if (found.empty()) return 0;
    std::sort(found.begin(), found.end());
    // With an even number of windows this is the upper of the middle two: of four, the third.
    return found[found.size() / 2];
}

}  // namespace talvane::testing
