// No code of the engine runs after its last release: the connection attempts it started
// are joined first, so the library can be unloaded at once. Loads the real shared library,
// lets it connect to a server that takes the connection and never answers, releases the
// engine and unloads the library at once (a thread still running its code would crash the
// test), then checks that no thread of it is left; several times.

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "intercom_engine/intercom_engine.h"
#include "loopback_port.hpp"

namespace {

std::size_t thread_count() {
    std::size_t n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n;
}

// A listener whose connections complete in the kernel and are never answered.
struct SilentServer {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    SilentServer() {
        port = test_net::bind_loopback(fd);
        listen(fd, 16);
    }
    ~SilentServer() { close(fd); }
    // Waits until a station's connection is there, then takes it and lets it hang.
    int take(int limit_ms) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, limit_ms) <= 0) return -1;
        return accept(fd, nullptr, nullptr);
    }
};

struct Library {
    void* handle = dlopen(INTERCOM_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F get(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
};

// A thread that was joined can still be listed for a moment while the kernel lets it go; one
// the engine left running stays.
bool threads_back_to(std::size_t baseline) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thread_count() > baseline) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

FfiCallStatus fresh() {
    FfiCallStatus s;
    std::memset(&s, 0, sizeof s);
    return s;
}

TEST(ReleaseUnload, NoThreadOutlivesTheLastReleaseOfAnEngineThatWasConnecting) {
    SilentServer server;
    const std::string address = "127.0.0.1:" + std::to_string(server.port);
    const std::size_t baseline = thread_count();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Library lib;
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        auto make = lib.get<std::uint64_t (*)(FfiCallStatus*)>(
            "intercom_engine_fn_constructor_engine_new");
        auto buffer = lib.get<FfiBuffer (*)(FfiBytes, FfiCallStatus*)>(
            "ffi_intercom_engine_buffer_from_bytes");
        auto connect = lib.get<void (*)(std::uint64_t, FfiBuffer, FfiBuffer, FfiBuffer, FfiBuffer,
                                        FfiBuffer, FfiCallStatus*)>(
            "intercom_engine_fn_method_engine_connect");
        auto release =
            lib.get<void (*)(std::uint64_t, FfiCallStatus*)>("intercom_engine_fn_free_engine");
        ASSERT_TRUE(make && buffer && connect && release);
        auto text = [&](std::string_view t) {
            FfiCallStatus s = fresh();
            return buffer(FfiBytes{static_cast<std::int32_t>(t.size()),
                                   reinterpret_cast<const std::uint8_t*>(t.data())},
                          &s);
        };
        static const std::uint8_t none[] = {0};
        auto absent = [&] {
            FfiCallStatus s = fresh();
            return buffer(FfiBytes{1, none}, &s);
        };

        FfiCallStatus status = fresh();
        const std::uint64_t engine = make(&status);
        ASSERT_NE(engine, 0u);
        // Each method call takes the reference it is given; connect gets a second one.
        auto clone = lib.get<std::uint64_t (*)(std::uint64_t, FfiCallStatus*)>(
            "intercom_engine_fn_clone_engine");
        status = fresh();
        connect(clone(engine, &status), text(address), text("Unload"), text("Crew"), absent(),
                absent(), &status);
        ASSERT_EQ(status.code, INTERCOM_ENGINE_CALL_SUCCESS);
        // The attempt has reached the server and waits for an upgrade answer.
        const int taken = server.take(10000);
        ASSERT_GE(taken, 0);

        status = fresh();
        release(engine, &status);
        ASSERT_EQ(status.code, INTERCOM_ENGINE_CALL_SUCCESS);
        EXPECT_EQ(dlclose(lib.handle), 0);
        void* still = dlopen(INTERCOM_ENGINE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << "the library stayed loaded";
        if (still) dlclose(still);
        EXPECT_TRUE(threads_back_to(baseline)) << "a thread of the engine outlived its release";
        close(taken);
    }
}

}  // namespace
