/*
 * Turns SDP text into a SessionDescription and back. Parsing is one pass over the lines:
 * attributes before the first m= line belong to the session, later ones to the newest media
 * section. ICE credentials, fingerprint and setup may stand at either level, so they are gathered
 * apart in SharedTransport records and merged after the last line, where a section's own value
 * wins over the session's. An error found in a line carries that line's number. Writing goes the
 * other way and repeats the transport attributes in each section.
 */
#include "rtc/sdp.hpp"

#include <algorithm>

#include "text.hpp"

namespace rtc {

using text::parse_uint;
using text::split_blank;
using text::starts_with;

std::string_view to_string(Direction d) {
    switch (d) {
        case Direction::SendRecv:
            return "sendrecv";
        case Direction::SendOnly:
            return "sendonly";
        case Direction::RecvOnly:
            return "recvonly";
        case Direction::Inactive:
            return "inactive";
    }
    // Reached just by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new direction is not handled above.
    return "inactive";
}

// The same direction seen from the other end: what one side only sends, the other only receives.
// SendRecv and Inactive are symmetric and come back unchanged.
Direction reverse(Direction d) {
    switch (d) {
        case Direction::SendOnly:
            return Direction::RecvOnly;
        case Direction::RecvOnly:
            return Direction::SendOnly;
        default:
            return d;
    }
}

// Gives the value without the a=candidate: prefix, which the caller adds. The field order must
// match the indexes in parse(): foundation 0, component 1, transport 2, priority 3, address 4,
// port 5, the word typ 6 and the type 7.
std::string IceCandidate::to_sdp() const {
    return foundation + " " + std::to_string(component) + " " + transport + " " +
           std::to_string(priority) + " " + address.ip_string() + " " +
           std::to_string(address.port()) + " typ " + type;
}

// Fields after the type, such as raddr and rport, are accepted and dropped, so to_sdp() does not
// give them back. A candidate that fails here also fails the description it stands in.
Result<IceCandidate> IceCandidate::parse(std::string_view value) {
    auto t = split_blank(value);
    if (t.size() < 8 || t[6] != "typ") return fail("bad candidate line");
    IceCandidate c;
    c.foundation = std::string(t[0]);
    auto component = parse_uint<std::uint16_t>(t[1]);
    auto priority = parse_uint<std::uint32_t>(t[3]);
    auto port = parse_uint<std::uint16_t>(t[5]);
    if (!component || !priority || !port) return fail("bad candidate line");
    auto address = SocketAddr::parse_ip(t[4], *port);
    if (!address) return fail("bad candidate address");
    c.component = *component;
    c.transport = std::string(t[2]);
    // Lower case, because the session compares the transport with "udp" exactly and a peer may
    // write UDP. The lambda takes an unsigned char since tolower is undefined for negative values.
    std::transform(c.transport.begin(), c.transport.end(), c.transport.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    c.priority = *priority;
    c.address = *address;
    c.type = std::string(t[7]);
    return c;
}

// Fields that are empty or unset leave out their line, so a description can be written before
// everything in it is known. The mid and direction lines are written in any case.
std::string SessionDescription::to_string() const {
    std::string s;
    // SDP lines end in CRLF. parse() also takes a bare LF.
    auto line = [&s](std::string_view l) {
        s += l;
        s += "\r\n";
    };
    line("v=0");
    // parse() insists on six origin fields, so the dash, id, version, network type, address type
    // and address must all stay.
    line("o=- " + std::to_string(session_id) + " " + std::to_string(session_version) +
         " IN IP4 0.0.0.0");
    line("s=-");
    line("t=0 0");
    if (ice_lite) line("a=ice-lite");
    if (!bundle.empty()) {
        std::string g = "a=group:BUNDLE";
        // Each mid brings its own leading blank, so mids 0 and 1 give "a=group:BUNDLE 0 1".
        for (const auto& mid : bundle) g += " " + mid;
        line(g);
    }
    line("a=msid-semantic: WMS *");
    for (const MediaSection& m : media) {
        std::string pts;
        // Every codec has to be named in the m= line, because parse() refuses an rtpmap whose
        // payload type was not listed there.
        for (const Codec& c : m.codecs) pts += " " + std::to_string(c.payload_type);
        line("m=" + m.kind + " " + std::to_string(m.port) + " " + m.protocol + pts);
        line("c=IN IP4 0.0.0.0");
        line("a=rtcp:9 IN IP4 0.0.0.0");
        for (const IceCandidate& c : m.candidates) line("a=candidate:" + c.to_sdp());
        if (m.end_of_candidates) line("a=end-of-candidates");
        if (!m.ice_ufrag.empty()) line("a=ice-ufrag:" + m.ice_ufrag);
        if (!m.ice_pwd.empty()) line("a=ice-pwd:" + m.ice_pwd);
        if (!m.fingerprint.empty())
            line("a=fingerprint:" + m.fingerprint_algorithm + " " + m.fingerprint);
        if (m.setup) {
            line(*m.setup == Setup::ActPass  ? "a=setup:actpass"
                 : *m.setup == Setup::Active ? "a=setup:active"
                                             : "a=setup:passive");
        }
        line("a=mid:" + m.mid);
        if (m.mid_extension_id)
            line("a=extmap:" + std::to_string(*m.mid_extension_id) +
                 " urn:ietf:params:rtp-hdrext:sdes:mid");
        // The namespace is spelled out because the member function to_string hides the free one
        // here.
        line("a=" + std::string(rtc::to_string(m.direction)));
        if (!m.msid_stream.empty()) line("a=msid:" + m.msid_stream + " " + m.msid_track);
        if (m.rtcp_mux) line("a=rtcp-mux");
        for (const Codec& c : m.codecs) {
            // A static payload type read without an rtpmap line is written without one too.
            if (c.name.empty() && c.clock_rate == 0) continue;
            std::string rtpmap = "a=rtpmap:" + std::to_string(c.payload_type) + " " + c.name + "/" +
                                 std::to_string(c.clock_rate);
            // One channel is the default and stays unwritten: a stereo codec ends in "/48000/2", a
            // mono one in "/8000".
            if (c.channels > 1) rtpmap += "/" + std::to_string(c.channels);
            line(rtpmap);
            if (!c.fmtp.empty()) line("a=fmtp:" + std::to_string(c.payload_type) + " " + c.fmtp);
        }
        if (m.ptime) line("a=ptime:" + std::to_string(*m.ptime));
        // An SSRC may take two lines, one for the cname and one for the msid. parse() reads the
        // number from both and keeps it once.
        for (std::uint32_t ssrc : m.ssrcs) {
            line("a=ssrc:" + std::to_string(ssrc) + " cname:" + m.cname);
            if (!m.msid_stream.empty())
                line("a=ssrc:" + std::to_string(ssrc) + " msid:" + m.msid_stream + " " +
                     m.msid_track);
        }
    }
    return s;
}

namespace {

// The pointer leads into m.codecs and holds until that vector grows. Null means the payload type
// is not in the m= line.
Codec* find_codec(MediaSection& m, std::uint8_t pt) {
    for (Codec& c : m.codecs)
        if (c.payload_type == pt) return &c;
    return nullptr;
}

// Attributes that may stand at session level and apply to every section.
struct SharedTransport {
    // An empty string stands for "not given"; the merge at the end of parse() tests for exactly
    // that.
    std::string ice_ufrag, ice_pwd, fingerprint_algorithm, fingerprint;
    std::optional<Setup> setup;
};

// Names it does not know pass through as Ok, so parse() can hand it each attribute before looking
// at the name itself. A repeated attribute overwrites the earlier value.
Result<Ok> parse_transport_attr(std::string_view name, std::string_view value, SharedTransport& t) {
    if (name == "ice-ufrag") {
        t.ice_ufrag = std::string(value);
    } else if (name == "ice-pwd") {
        t.ice_pwd = std::string(value);
    } else if (name == "fingerprint") {
        auto parts = split_blank(value);
        if (parts.size() != 2) return fail("bad fingerprint line");
        t.fingerprint_algorithm = std::string(parts[0]);
        // Hash names are compared as "sha-256" later, so SHA-256 from a peer has to be folded
        // first. The digest keeps the case it came in.
        std::transform(t.fingerprint_algorithm.begin(), t.fingerprint_algorithm.end(),
                       t.fingerprint_algorithm.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        t.fingerprint = std::string(parts[1]);
    } else if (name == "setup") {
        if (value == "actpass")
            t.setup = Setup::ActPass;
        else if (value == "active")
            t.setup = Setup::Active;
        else if (value == "passive")
            t.setup = Setup::Passive;
        else
            return fail("bad setup value");
    }
    return Ok{};
}

}  // namespace

Result<SessionDescription> SessionDescription::parse(std::string_view input) {
    SessionDescription d;
    SharedTransport session;
    // Runs parallel to d.media: each m= line adds one entry to both, so sections[i] belongs to
    // media[i] and back() to the section being read.
    std::vector<SharedTransport> sections;
    bool seen_version = false;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos < input.size()) {
        std::size_t end = input.find('\n', pos);
        // The last line may lack its newline. pos then becomes size + 1, which ends the loop.
        if (end == std::string_view::npos) end = input.size();
        std::string_view l = input.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (l.empty()) continue;
        auto err = [&](std::string_view what) {
            return fail(std::string(what) + " (line " + std::to_string(line_no) + ")");
        };
        if (l.size() < 2 || l[1] != '=') return err("malformed line");
        char type = l[0];
        std::string_view v = l.substr(2);
        // The first line that is not blank must be v=0. Blank lines before it are skipped but
        // still counted in line_no.
        if (!seen_version) {
            if (type != 'v' || v != "0") return err("first line must be v=0");
            seen_version = true;
            continue;
        }
        if (type == 'o') {
            auto t = split_blank(v);
            if (t.size() != 6) return err("bad origin line");
            auto id = parse_uint<std::uint64_t>(t[1]);
            auto version = parse_uint<std::uint64_t>(t[2]);
            if (!id || !version) return err("bad origin line");
            d.session_id = *id;
            d.session_version = *version;
            continue;
        }
        if (type == 'm') {
            auto t = split_blank(v);
            if (t.size() < 3) return err("bad media line");
            MediaSection m;
            m.kind = std::string(t[0]);
            // The port may carry a count, as in "9/2", and the part before the slash is used.
            // Without a slash, find gives npos and substr keeps the whole field.
            auto port = parse_uint<std::uint16_t>(t[1].substr(0, t[1].find('/')));
            if (!port) return err("bad media port");
            m.port = *port;
            m.protocol = std::string(t[2]);
            for (std::size_t i = 3; i < t.size(); ++i) {
                auto pt = parse_uint<std::uint8_t>(t[i]);
                if (!pt || *pt > 127) {
                    if (m.kind == "application") continue;  // formats are names there
                    return err("bad payload type");
                }
                // A clock rate of 0 marks a codec whose rtpmap has not been seen; the check after
                // the loop relies on it.
                m.codecs.push_back(Codec{*pt, "", 0, 1, ""});
            }
            d.media.push_back(std::move(m));
            sections.emplace_back();
            continue;
        }
        if (type != 'a') continue;  // s=, t=, c=, b= and friends carry nothing we use
        auto colon = v.find(':');
        // A flag such as a=sendrecv has no colon. substr(0, npos) then takes the whole text as the
        // name.
        std::string_view name = v.substr(0, colon);
        std::string_view value = colon == std::string_view::npos ? "" : v.substr(colon + 1);
        SharedTransport& transport = d.media.empty() ? session : sections.back();
        if (auto r = parse_transport_attr(name, value, transport); !r) return err(r.error().text);
        if (d.media.empty()) {
            if (name == "ice-lite") d.ice_lite = true;
            if (name == "group") {
                auto t = split_blank(value);
                if (!t.empty() && t[0] == "BUNDLE")
                    for (std::size_t i = 1; i < t.size(); ++i) d.bundle.emplace_back(t[i]);
            }
            // The code below uses media.back(), which needs at least one section.
            continue;
        }
        MediaSection& m = d.media.back();
        if (name == "mid") {
            m.mid = std::string(value);
        } else if (name == "sendrecv") {
            m.direction = Direction::SendRecv;
        } else if (name == "sendonly") {
            m.direction = Direction::SendOnly;
        } else if (name == "recvonly") {
            m.direction = Direction::RecvOnly;
        } else if (name == "inactive") {
            m.direction = Direction::Inactive;
        } else if (name == "rtcp-mux") {
            m.rtcp_mux = true;
        } else if (name == "end-of-candidates") {
            m.end_of_candidates = true;
        } else if (name == "candidate") {
            auto c = IceCandidate::parse(value);
            if (!c) return err(c.error().text);
            m.candidates.push_back(std::move(*c));
        } else if (name == "rtpmap") {
            auto t = split_blank(value);
            if (t.size() != 2) return err("bad rtpmap line");
            auto pt = parse_uint<std::uint8_t>(t[0]);
            if (!pt) return err("bad rtpmap payload type");
            Codec* c = find_codec(m, *pt);
            if (!c) return err("rtpmap for a payload type not in the media line");
            // Traced for "opus/48000/2": the first slash is at 4, so the name is "opus" and rest
            // is "48000/2"; its slash is at 5, which gives rate 48000 and 2 channels. Without a
            // second slash the channel count stays 1.
            std::string_view enc = t[1];
            auto slash = enc.find('/');
            if (slash == std::string_view::npos) return err("bad rtpmap encoding");
            c->name = std::string(enc.substr(0, slash));
            std::string_view rest = enc.substr(slash + 1);
            auto slash2 = rest.find('/');
            auto rate = parse_uint<std::uint32_t>(rest.substr(0, slash2));
            // Zero must be refused, as it would read as a codec without an rtpmap.
            if (!rate || *rate == 0) return err("bad rtpmap clock rate");
            c->clock_rate = *rate;
            if (slash2 != std::string_view::npos) {
                auto ch = parse_uint<std::uint16_t>(rest.substr(slash2 + 1));
                if (!ch || *ch == 0) return err("bad rtpmap channels");
                c->channels = *ch;
            }
        } else if (name == "fmtp") {
            auto space = value.find(' ');
            if (space == std::string_view::npos) return err("bad fmtp line");
            auto pt = parse_uint<std::uint8_t>(value.substr(0, space));
            if (!pt) return err("bad fmtp payload type");
            // An fmtp for an unlisted payload type is passed over, while an rtpmap for one is an
            // error.
            if (Codec* c = find_codec(m, *pt)) c->fmtp = std::string(value.substr(space + 1));
        } else if (name == "extmap") {
            auto t = split_blank(value);
            if (t.size() < 2) return err("bad extmap line");
            // An id may have a direction attached, as in "3/recvonly", which is cut off here.
            auto id = parse_uint<std::uint8_t>(t[0].substr(0, t[0].find('/')));
            // One-byte header extensions have ids 1 to 14. The MID is sent in that form, so an id
            // outside the range is fatal for it alone.
            if (!id || *id == 0 || *id > 14) {
                if (t[1] == "urn:ietf:params:rtp-hdrext:sdes:mid") return err("bad extmap id");
                continue;  // two-byte ids are fine for extensions we do not use
            }
            if (t[1] == "urn:ietf:params:rtp-hdrext:sdes:mid") m.mid_extension_id = *id;
        } else if (name == "ssrc") {
            auto space = value.find(' ');
            auto ssrc = parse_uint<std::uint32_t>(value.substr(0, space));
            if (!ssrc) return err("bad ssrc line");
            if (std::find(m.ssrcs.begin(), m.ssrcs.end(), *ssrc) == m.ssrcs.end())
                m.ssrcs.push_back(*ssrc);
            // "cname:" has six characters and the blank before it one, so the name starts at space
            // + 7.
            if (space != std::string_view::npos && starts_with(value.substr(space + 1), "cname:"))
                m.cname = std::string(value.substr(space + 7));
        } else if (name == "ptime") {
            auto ms = parse_uint<std::uint32_t>(value);
            if (!ms || *ms == 0) return err("bad ptime line");
            m.ptime = *ms;
        } else if (name == "msid") {
            auto t = split_blank(value);
            if (t.empty()) return err("bad msid line");
            m.msid_stream = std::string(t[0]);
            if (t.size() > 1) m.msid_track = std::string(t[1]);
        }
    }
    // Input that is empty or holds just blank lines gets here; other text without v=0 has already
    // failed at its first line.
    if (!seen_version) return fail("empty session description");
    for (std::size_t i = 0; i < d.media.size(); ++i) {
        MediaSection& m = d.media[i];
        const SharedTransport& t = sections[i];
        m.ice_ufrag = !t.ice_ufrag.empty() ? t.ice_ufrag : session.ice_ufrag;
        m.ice_pwd = !t.ice_pwd.empty() ? t.ice_pwd : session.ice_pwd;
        // Algorithm and digest come from the same level, so one level's algorithm cannot end up
        // beside the other's digest.
        const SharedTransport& fp = !t.fingerprint.empty() ? t : session;
        m.fingerprint_algorithm = fp.fingerprint_algorithm;
        m.fingerprint = fp.fingerprint;
        m.setup = t.setup ? t.setup : session.setup;
        // Payload types below 96 can have a fixed meaning and may come without an rtpmap. From 96
        // up they are dynamic and mean nothing without one.
        for (const Codec& c : m.codecs)
            if (c.clock_rate == 0 && c.payload_type >= 96)
                return fail("payload type " + std::to_string(c.payload_type) + " has no rtpmap");
    }
    return d;
}

}  // namespace rtc
