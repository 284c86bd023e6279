#pragma once

// The application's handle on the engine's natural-voice object. Lifetime and
// call rules are those of Engine: one reference held by the wrapper, one more
// for each running call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_bindings/ffi_frame.hpp"
#include "engine_bindings/records.hpp"

namespace intercom_engine {

class NaturalVoice {
  public:
    struct NoHandle {};
    struct UnsafeFromHandle {
        std::uint64_t handle;
    };

    // `dir` is a folder the application keeps, never a cache the system may empty.
    explicit NaturalVoice(const std::string& dir, BindingFrame& frame = BindingFrame::shared());
    explicit NaturalVoice(UnsafeFromHandle from, BindingFrame& frame = BindingFrame::shared());
    explicit NaturalVoice(NoHandle);
    ~NaturalVoice();
    NaturalVoice(const NaturalVoice&) = delete;
    NaturalVoice& operator=(const NaturalVoice&) = delete;

    std::uint64_t handle() const { return handle_; }
    std::uint64_t cloneHandle() const;

    void cancelDownload();
    void download();
    std::uint32_t downloadMegabytes();
    // Blocks its caller while the model loads.
    void preload();
    void remove();
    // Mono samples at 48 kHz, or absent when the system voice should speak instead.
    std::optional<std::vector<float>> speak(const std::string& text, const std::string& voice);
    NaturalVoiceStatus status();
    void unload();
    std::vector<NaturalVoiceOption> voices();

  private:
    template <class Call>
    auto method(Call&& call);

    BindingFrame* frame_ = nullptr;
    std::uint64_t handle_ = 0;
};

struct FfiConverterTypeNaturalVoice {
    static std::shared_ptr<NaturalVoice> lift(std::uint64_t handle,
                                              BindingFrame& frame = BindingFrame::shared());
    static std::uint64_t lower(const NaturalVoice& voice);
    static std::shared_ptr<NaturalVoice> read(FfiReader& reader,
                                              BindingFrame& frame = BindingFrame::shared());
    static void write(const NaturalVoice& voice, FfiWriter& writer);
};
std::shared_ptr<NaturalVoice> FfiConverterTypeNaturalVoice_lift(std::uint64_t handle);
std::uint64_t FfiConverterTypeNaturalVoice_lower(const NaturalVoice& voice);

}  // namespace intercom_engine
