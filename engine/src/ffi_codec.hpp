#pragma once

// The engine's side of the buffer format: the arguments it reads and the
// results it writes, with the texts it reports for malformed arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.hpp"
#include "intercom_engine/buffer_format.hpp"

namespace engine::ffi {

using buffer_format::Reader;
using buffer_format::ReadError;
using buffer_format::Writer;

// The reason in "Failed to convert arg ...".
std::string describe(const ReadError& error);

SignalTarget read_signal_target(Reader& r);
CueKind read_cue_kind(Reader& r);
Ear read_ear(Reader& r);
AnnouncementTone read_announcement_tone(Reader& r);
std::optional<std::string> read_optional_string(Reader& r);
std::optional<std::uint16_t> read_optional_u16(Reader& r);
std::vector<std::string> read_strings(Reader& r);
std::vector<float> read_floats(Reader& r);

void write(Writer& w, const EngineSnapshot& v);
void write(Writer& w, const NaturalVoiceStatus& v);
void write(Writer& w, const std::vector<NaturalVoiceOption>& v);
void write(Writer& w, const std::optional<std::vector<float>>& v);

}  // namespace engine::ffi
