#pragma once

// The interface identity that the engine library and the application's bindings
// must share: the contract version and one checksum per exported constructor and
// method. A checksum is derived from the function's name and signature, so a
// library and bindings built from different interface definitions disagree.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace engine::ffi {

inline constexpr std::uint32_t kContractVersion = 30;

constexpr std::uint16_t signature_checksum(std::string_view signature) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (char c : signature) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 16777619u;
    }
    return static_cast<std::uint16_t>((h >> 16) ^ (h & 0xFFFFu));
}

// In the order in which the bindings compare them at first use.
inline constexpr std::array<std::string_view, 54> kSignatures = {
    "engine.allow_joins(hold: u64)",
    "engine.announce(tone: AnnouncementTone, speech: [f32])",
    "engine.answer_call(id: u64)",
    "engine.approve_request(id: u64, role: String)",
    "engine.audio_handle() -> u64",
    "engine.call(target: SignalTarget, to_name: String)",
    "engine.cancel_call()",
    "engine.clear_messages()",
    "engine.connect(server: String, name: String, role: String, token: String?, guest_id: "
    "String?)",
    "engine.connect_feed(server: String, name: String)",
    "engine.decline_call(id: u64)",
    "engine.decline_request(id: u64)",
    "engine.disconnect()",
    "engine.dismiss_cue(id: u64)",
    "engine.dismiss_ping(id: u64)",
    "engine.hang_up(party: String)",
    "engine.hold_joins()",
    "engine.joins_held() -> u64",
    "engine.move_station(id: u32, role: String)",
    "engine.network_changed()",
    "engine.ping(target: SignalTarget)",
    "engine.remove_station(id: u32)",
    "engine.send_cue(party: String, cue: CueKind)",
    "engine.send_text(target: SignalTarget, to_name: String, text: String)",
    "engine.set_announcement_level(level: f32)",
    "engine.set_camera(number: u16?)",
    "engine.set_ducking(amount: f32)",
    "engine.set_keys(talk: [String], listen: [String])",
    "engine.set_latency_test(enabled: bool)",
    "engine.set_master_level(level: f32)",
    "engine.set_mic_gain(gain: f32)",
    "engine.set_noise_cancel(enabled: bool)",
    "engine.set_party_ear(party: String, ear: Ear)",
    "engine.set_party_level(party: String, level: f32)",
    "engine.set_relay(url: String?)",
    "engine.set_route(route: String)",
    "engine.set_sidetone(level: f32)",
    "engine.set_station_level(station: u32, level: f32)",
    "engine.set_token(token: String?)",
    "engine.set_voice_activated(enabled: bool)",
    "engine.set_voice_sensitivity(sensitivity: f32)",
    "engine.snapshot() -> EngineSnapshot",
    "engine.stop_announcements()",
    "naturalvoice.cancel_download()",
    "naturalvoice.download()",
    "naturalvoice.download_megabytes() -> u32",
    "naturalvoice.preload()",
    "naturalvoice.remove()",
    "naturalvoice.speak(text: String, voice: String) -> [f32]?",
    "naturalvoice.status() -> NaturalVoiceStatus",
    "naturalvoice.unload()",
    "naturalvoice.voices() -> [NaturalVoiceOption]",
    "engine.new() -> Engine",
    "naturalvoice.new(dir: String) -> NaturalVoice",
};

// Whether a signature is that of the entry point named as in the C header's list:
// "engine.set_keys(...)" is "method_engine_set_keys", "engine.new() -> Engine" is
// "constructor_engine_new".
constexpr bool names_entry_point(std::string_view signature, std::string_view entry_point) {
    const std::size_t dot = signature.find('.');
    const std::size_t paren = signature.find('(');
    const std::string_view object = signature.substr(0, dot);
    const std::string_view function = signature.substr(dot + 1, paren - dot - 1);
    const std::string_view kind = function == "new" ? "constructor_" : "method_";
    return entry_point.size() == kind.size() + object.size() + 1 + function.size() &&
           entry_point.substr(0, kind.size()) == kind &&
           entry_point.substr(kind.size(), object.size()) == object &&
           entry_point[kind.size() + object.size()] == '_' &&
           entry_point.substr(kind.size() + object.size() + 1) == function;
}

// The checksum of one entry point; an unknown name does not compile.
consteval std::uint16_t checksum_of_entry_point(std::string_view entry_point) {
    for (std::string_view s : kSignatures) {
        if (names_entry_point(s, entry_point)) return signature_checksum(s);
    }
    throw std::logic_error("no such interface function");
}

// Whether the entry points are those of the signatures, in the same order.
consteval bool entry_points_follow_signatures(
    std::initializer_list<std::string_view> entry_points) {
    if (entry_points.size() != kSignatures.size()) return false;
    std::size_t i = 0;
    for (std::string_view e : entry_points) {
        if (!names_entry_point(kSignatures[i++], e)) return false;
    }
    return true;
}

}  // namespace engine::ffi
