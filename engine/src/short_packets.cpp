/*
 * Joins consecutive short Opus packets of one stream into packets of 10 ms. push copies a short
 * packet into held_ and adds it to the repacketizer; flush writes the joined packet out under the
 * first one's timestamp and resets the state. The repacketizer points into the held copies, so
 * they must stay unchanged until flush has run.
 */
#include "short_packets.hpp"

namespace engine::net {

ShortPacketJoiner::ShortPacketJoiner() : repacketizer_(opus_repacketizer_create()) {}

ShortPacketJoiner::~ShortPacketJoiner() {
    opus_repacketizer_destroy(repacketizer_);
}

void ShortPacketJoiner::flush(std::vector<Packet>& out) {
    if (held_count_ == 0) return;
    Packet joined;
    joined.timestamp = first_timestamp_;
    joined.bytes.resize(1275 * 3 + 7);  // the largest packet of up to 10 ms
    const opus_int32 n = opus_repacketizer_out(repacketizer_, joined.bytes.data(),
                                               static_cast<opus_int32>(joined.bytes.size()));
    if (n > 0) {
        joined.bytes.resize(static_cast<std::size_t>(n));
        out.push_back(std::move(joined));
    }
    // Drops the pointers into held_, whose buffers push is about to reuse.
    opus_repacketizer_init(repacketizer_);
    held_count_ = 0;
    held_samples_ = 0;
}

std::vector<ShortPacketJoiner::Packet> ShortPacketJoiner::push(std::span<const std::uint8_t> packet,
                                                               std::uint64_t timestamp) {
    std::vector<Packet> out;
    const int samples = packet.empty() || !repacketizer_
                            ? OPUS_INVALID_PACKET
                            : opus_packet_get_nb_samples(
                                  packet.data(), static_cast<opus_int32>(packet.size()), 48000);
    const bool is_short = samples > 0 && samples < kFrameSamples;
    // Held packets go out once the stream leaves off where they end.
    if (held_count_ > 0 &&
        (!is_short || timestamp != first_timestamp_ + static_cast<std::uint64_t>(held_samples_)))
        flush(out);
    if (!is_short) {
        out.push_back(Packet{{packet.begin(), packet.end()}, timestamp});
        return out;
    }
    // The second attempt finds nothing held, since flush has reset the count, so it either starts
    // a new group or passes the packet on alone.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto& copy = held_[held_count_];
        copy.assign(packet.begin(), packet.end());
        if (opus_repacketizer_cat(repacketizer_, copy.data(),
                                  static_cast<opus_int32>(copy.size())) == OPUS_OK) {
            if (held_count_ == 0) first_timestamp_ = timestamp;
            ++held_count_;
            held_samples_ += samples;
            break;
        }
        // Another frame layout than the held ones: send those, then start afresh.
        if (held_count_ == 0) {
            out.push_back(Packet{{packet.begin(), packet.end()}, timestamp});
            return out;
        }
        flush(out);
    }
    // Two packets of 5 ms make 240 + 240 = 480 samples and go out at once.
    if (held_samples_ >= kFrameSamples || held_count_ == kMaxHeld) flush(out);
    return out;
}

}  // namespace engine::net
