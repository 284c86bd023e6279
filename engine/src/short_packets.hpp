#pragma once

// Opus packets may last 2.5 or 5 ms. The jitter buffer keeps one packet per 10 ms of media
// time, so consecutive short packets of a talker are joined into packets of 10 ms before
// they reach it; the frames inside are carried unchanged.

#include <opus/opus.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace engine::net {

class ShortPacketJoiner {
  public:
    struct Packet {
        std::vector<std::uint8_t> bytes;
        std::uint64_t timestamp = 0;  // 48 kHz samples
    };

    ShortPacketJoiner();
    ~ShortPacketJoiner();
    ShortPacketJoiner(const ShortPacketJoiner&) = delete;
    ShortPacketJoiner& operator=(const ShortPacketJoiner&) = delete;

    // Packets of 10 ms or more, and anything unreadable, pass straight through (after what
    // was held, should the stream have moved on). Short ones are held until they make up
    // 10 ms; a gap or a change of frame layout sends what is held as it is.
    std::vector<Packet> push(std::span<const std::uint8_t> packet, std::uint64_t timestamp);

  private:
    void flush(std::vector<Packet>& out);

    static constexpr int kFrameSamples = 480;
    static constexpr std::size_t kMaxHeld = 4;  // 4 x 2.5 ms
    OpusRepacketizer* repacketizer_ = nullptr;
    // The repacketizer points into these until the joined packet is written out.
    std::array<std::vector<std::uint8_t>, kMaxHeld> held_;
    std::size_t held_count_ = 0;
    int held_samples_ = 0;
    std::uint64_t first_timestamp_ = 0;
};

}  // namespace engine::net
