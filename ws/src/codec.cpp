/*
 * Turns received bytes into WebSocket events and outgoing messages into frames, leaving all socket
 * work to the caller. Received bytes gather in in_; poll_event cuts whole frames from it and
 * on_frame joins fragments, answers pings and reports messages. Outgoing frames gather in out_
 * until the caller takes them with pending_output and reports how much it wrote with
 * consume_output. Polling can queue output too (pongs, close replies, the close after a failure),
 * so output must be looked for after polling as well as after sending.
 */
#include "ws/codec.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "entropy/entropy.hpp"
#include "text/text.hpp"

namespace ws {

// Only a client draws masking keys, so a server's mask source may stay empty. A client given no
// source gets the default below, since queue_frame calls masks_ for each of its frames.
Codec::Codec(Role role, std::size_t max_message, MaskSource masks)
    : role_(role), max_message_(max_message), masks_(std::move(masks)) {
    if (role_ == Role::Client && !masks_) {
        // Masking keys must be unpredictable to intermediaries (RFC 6455, 5.3).
        masks_ = [] { return entropy::unpredictable<std::uint32_t>(); };
    }
}

void Codec::receive(std::span<const std::uint8_t> bytes) {
    // No frame is read after a failure or the peer's close, so later bytes are dropped instead of
    // filling the buffer.
    if (failed_ || close_received_) return;
    in_.insert(in_.end(), bytes.begin(), bytes.end());
}

void Codec::receive(std::string_view bytes) {
    receive(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Ends reception for good and queues a close frame with the code, unless one was queued before.
// The text goes to the local caller only, not to the peer. Clearing in_ invalidates poll_event's
// pointer into it, so callers return at once.
Event Codec::fail(std::uint16_t code, std::string text) {
    failed_ = true;
    in_.clear();
    in_pos_ = 0;
    send_close(code);
    return Failure{std::move(text)};
}

std::optional<Event> Codec::poll_event() {
    while (!failed_ && !close_received_) {
        const std::size_t avail = in_.size() - in_pos_;
        const std::uint8_t* p = in_.data() + in_pos_;
        // Each break for want of bytes leaves in_pos_ where it was, so the next call parses the
        // same frame again from its first byte.
        if (avail < 2) break;
        const bool fin = (p[0] & 0x80) != 0;
        const std::uint8_t rsv = p[0] & 0x70;
        const auto opcode = static_cast<std::uint8_t>(p[0] & 0x0F);
        const bool masked = (p[1] & 0x80) != 0;
        std::uint64_t len = p[1] & 0x7F;
        std::size_t header = 2;
        if (rsv != 0) return fail(close_code::protocol_error, "reserved bits set in a frame");
        const bool control = (opcode & 0x08) != 0;
        if (opcode != Continuation && opcode != OpText && opcode != OpBinary && opcode != OpClose &&
            opcode != OpPing && opcode != OpPong) {
            return fail(close_code::protocol_error,
                        "unknown frame opcode " + std::to_string(opcode));
        }
        // The raw 7-bit length is tested before the extended forms are read, so 126 and 127 are
        // refused for control frames here as well.
        if (control && (!fin || len > 125)) {
            return fail(close_code::protocol_error, "malformed control frame");
        }
        // Clients must mask and servers must not, so a server expects true here and a client
        // false.
        if (masked != (role_ == Role::Server)) {
            return fail(close_code::protocol_error, role_ == Role::Server
                                                        ? "unmasked frame from a client"
                                                        : "masked frame from a server");
        }
        if (len == 126) {
            if (avail < 4) break;
            // Extended lengths are big-endian: bytes 0x01 0x00 give 256.
            len = (std::uint64_t{p[2]} << 8) | p[3];
            header = 4;
        } else if (len == 127) {
            if (avail < 10) break;
            len = 0;
            for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
            header = 10;
            // Besides keeping to the protocol, a length below 2^63 keeps the sums below from
            // wrapping around.
            if (len >> 63) return fail(close_code::protocol_error, "frame length out of range");
        }
        // Refuse an oversized message before buffering it.
        const std::uint64_t message_so_far = opcode == Continuation ? fragments_.size() : 0;
        // The limit covers the whole message, not one frame: with a limit of 100 and 60 bytes
        // already joined, a continuation of 40 passes and one of 41 fails. Control frames are at
        // most 125 bytes and add nothing to a message.
        if (!control && len + message_so_far > max_message_) {
            return fail(close_code::too_big, "websocket message too large");
        }
        const std::size_t mask_bytes = masked ? 4 : 0;
        if (avail < header + mask_bytes + len) break;
        std::array<std::uint8_t, 4> mask{};
        if (masked) std::copy_n(p + header, 4, mask.begin());
        const std::uint8_t* body = p + header + mask_bytes;
        std::vector<std::uint8_t> payload(body, body + len);
        if (masked) {
            // The four mask bytes repeat over the payload, so byte 5 uses mask[1].
            for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i & 3];
        }
        in_pos_ += header + mask_bytes + static_cast<std::size_t>(len);
        // The payload has been copied out, so the buffer may change now. Consumed bytes at the
        // front are erased only beyond 64 KiB, which spares a shift of the remaining bytes after
        // each small frame.
        if (in_pos_ == in_.size()) {
            in_.clear();
            in_pos_ = 0;
        } else if (in_pos_ > 64 * 1024) {
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(in_pos_));
            in_pos_ = 0;
        }
        ++frames_received_;
        // A frame without an event, such as a ping or an unfinished fragment, lets the loop go on
        // to the next one. The caller polls again until it gets nullopt, as several events may be
        // buffered.
        if (auto event = on_frame(opcode, fin, std::move(payload))) return event;
    }
    return std::nullopt;
}

std::optional<Event> Codec::on_frame(std::uint8_t opcode, bool fin,
                                     std::vector<std::uint8_t> payload) {
    // UTF-8 is checked on the joined message, because a character may be split between two
    // fragments.
    auto deliver = [this](std::uint8_t message_opcode,
                          std::vector<std::uint8_t> data) -> std::optional<Event> {
        if (message_opcode == OpBinary) return Binary{std::move(data)};
        if (!text::is_valid_utf8(data))
            return fail(close_code::invalid_data, "text message is not UTF-8");
        return Text{std::string(data.begin(), data.end())};
    };
    switch (opcode) {
        case Continuation:
            if (!fragment_opcode_) {
                return fail(close_code::protocol_error, "continuation frame without a message");
            }
            fragments_.insert(fragments_.end(), payload.begin(), payload.end());
            if (!fin) return std::nullopt;
            {
                const std::uint8_t first = *fragment_opcode_;
                // Both the opcode and the fragments are reset before delivery, so the next message
                // starts from nothing and its size count from zero.
                fragment_opcode_.reset();
                return deliver(first, std::exchange(fragments_, {}));
            }
        case OpText:
        case OpBinary:
            // Only a data frame is refused here; control frames may come between the fragments of
            // a message.
            if (fragment_opcode_) {
                return fail(close_code::protocol_error, "new message inside a fragmented one");
            }
            if (fin) return deliver(opcode, std::move(payload));
            fragment_opcode_ = opcode;
            fragments_ = std::move(payload);
            return std::nullopt;
        case OpPing:
            if (!close_sent_) queue_frame(OpPong, payload);
            return std::nullopt;
        case OpPong:
            return Pong{std::move(payload)};
        case OpClose: {
            // A status code takes two bytes, so one byte cannot be valid. An empty payload is, and
            // leaves the code unset; 0x03 0xE8 gives 1000.
            if (payload.size() == 1)
                return fail(close_code::protocol_error, "malformed close frame");
            Closed closed;
            if (payload.size() >= 2) {
                closed.code = static_cast<std::uint16_t>((payload[0] << 8) | payload[1]);
                closed.reason.assign(payload.begin() + 2, payload.end());
            }
            close_received_ = true;
            // If our own close went out first, this frame is the peer's reply and needs no answer.
            if (!close_sent_) {
                // Echo the status code, as the closing handshake asks.
                std::vector<std::uint8_t> echo(
                    payload.begin(), payload.begin() + std::min<std::size_t>(2, payload.size()));
                queue_frame(OpClose, echo);
                close_sent_ = true;
            }
            return closed;
        }
        default:
            return std::nullopt;
    }
}

// Appends one complete, unfragmented frame. It does not look at close_sent_, so callers check that
// first. Growing out_ may move its bytes, which invalidates a span taken from pending_output.
void Codec::queue_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
    if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
    }
    const std::size_t len = payload.size();
    out_.push_back(static_cast<std::uint8_t>(0x80 | opcode));
    const std::uint8_t mask_bit = role_ == Role::Client ? 0x80 : 0x00;
    // The shortest length form is used: 125 fits in the second byte, 126 takes two more bytes and
    // 65536 takes eight.
    if (len < 126) {
        out_.push_back(static_cast<std::uint8_t>(mask_bit | len));
    } else if (len <= 0xFFFF) {
        out_.push_back(static_cast<std::uint8_t>(mask_bit | 126));
        out_.push_back(static_cast<std::uint8_t>(len >> 8));
        out_.push_back(static_cast<std::uint8_t>(len));
    } else {
        out_.push_back(static_cast<std::uint8_t>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            out_.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(len) >> shift));
        }
    }
    if (role_ == Role::Client) {
        // Each frame gets a new key, sent in the clear before the payload so that the server can
        // undo the XOR.
        const std::uint32_t key = masks_();
        const std::array<std::uint8_t, 4> mask{
            static_cast<std::uint8_t>(key >> 24), static_cast<std::uint8_t>(key >> 16),
            static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)};
        out_.insert(out_.end(), mask.begin(), mask.end());
        for (std::size_t i = 0; i < len; ++i) out_.push_back(payload[i] ^ mask[i & 3]);
    } else {
        out_.insert(out_.end(), payload.begin(), payload.end());
    }
}

void Codec::send_text(std::string_view text) {
    // No data may follow a close frame, so later sends are dropped without an error.
    if (close_sent_) return;
    queue_frame(OpText, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Codec::send_binary(std::span<const std::uint8_t> data) {
    if (close_sent_) return;
    queue_frame(OpBinary, data);
}

void Codec::send_ping(std::span<const std::uint8_t> payload) {
    if (close_sent_) return;
    // A control frame holds at most 125 bytes; the rest of a longer payload is cut off.
    queue_frame(OpPing, payload.subspan(0, std::min<std::size_t>(payload.size(), 125)));
}

void Codec::send_close(std::optional<std::uint16_t> code, std::string_view reason) {
    if (close_sent_) return;
    std::vector<std::uint8_t> payload;
    if (code) {
        payload = {static_cast<std::uint8_t>(*code >> 8), static_cast<std::uint8_t>(*code)};
        // Two code bytes and 123 of the reason fill the 125 allowed. Without a code the reason is
        // not sent, as it has no place in the frame.
        reason = reason.substr(0, 123);
        payload.insert(payload.end(), reason.begin(), reason.end());
    }
    queue_frame(OpClose, payload);
    close_sent_ = true;
}

std::span<const std::uint8_t> Codec::pending_output() const {
    return std::span(out_).subspan(out_pos_);
}

void Codec::consume_output(std::size_t n) {
    // A count beyond the waiting bytes is cut to the end of the buffer.
    out_pos_ = std::min(out_.size(), out_pos_ + n);
    if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
    }
}

}  // namespace ws
