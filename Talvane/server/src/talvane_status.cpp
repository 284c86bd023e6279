/*
 * Decodes a JSON status document into a TalvaneStatus and computes a few views over its stations.
 * The bytes pass a nesting check and a parse that does not throw; readStatus then walks the tree,
 * handing each nested object to its own reader. Those readers look members up through Fields,
 * which refers into the parsed document, so the document has to outlive them. The first bad value
 * throws Failure, which decodeTalvaneStatus turns into its error result: a caller gets a whole
 * status or one message, never a half-filled status. Keys that no reader asks for are ignored.
 */
#include "server/talvane_status.hpp"

#include <cmath>
#include <limits>
#include <string_view>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

#include "text/text.hpp"

namespace talvane {

namespace {

using nlohmann::json;

// A decoding failure, carried out of the nested readers to the one place that reports it.
struct Failure {
    QString text;
};

// The document's keys are snake case; a field matches the key whose inner underscores are
// removed with the letter after each capitalised (leading and trailing underscores stay), so
// "calls_ringing" and "callsRinging" both reach `callsRinging`. Compared in place: a poll reads a
// thousand keys a second and none of them needs a copy.
bool keyMatches(std::string_view key, std::string_view field) {
    std::size_t first = 0;
    while (first < key.size() && key[first] == '_') ++first;
    // Stops at `first`, so a key made of underscores alone counts them once, as leading ones.
    std::size_t last = key.size();
    while (last > first && key[last - 1] == '_') --last;
    std::size_t j = 0;
    // Consumes one character of the field; a field that has run out fails the match instead of
    // being read past its end.
    auto take = [&](char c) { return j < field.size() && field[j++] == c; };
    for (std::size_t i = 0; i < first; ++i)
        if (!take('_')) return false;
    bool upper = false;
    // For "rtt_ms" the underscore is dropped and sets `upper`, so 'm' is compared as 'M' and
    // "rttMs" matches. Two underscores in a row act as one, and a digit after an underscore stays
    // as it is.
    for (std::size_t i = first; i < last; ++i) {
        char c = key[i];
        if (c == '_') {
            upper = true;
            continue;
        }
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        upper = false;
        if (!take(c)) return false;
    }
    for (std::size_t i = last; i < key.size(); ++i)
        if (!take('_')) return false;
    // The field must be used up too, or the key "id" would match a field "idle".
    return j == field.size();
}

// One JSON object, its members looked up by field name. When two keys reach the same field the
// later one wins, as a keyed container would keep it.
class Fields {
  public:
    // The message is built from `where_` because `where` has already been moved from. Only a
    // reference to the object is kept.
    Fields(const json& object, QString where) : object_(object), where_(std::move(where)) {
        if (!object.is_object()) throw Failure{where_ + " is not an object"};
    }

    // Null or absent: nothing.
    const json* find(const char* field) const {
        // No early exit, since the last match counts. Iteration follows json's sorted keys, not
        // the order in the text: "callsRinging" sorts before "calls_ringing", so the snake case
        // value is taken when both are there. If that one is null the result is nothing, even when
        // the other holds a value.
        const json* found = nullptr;
        for (auto it = object_.begin(); it != object_.end(); ++it)
            if (keyMatches(it.key(), field)) found = &*it;
        if (!found || found->is_null()) return nullptr;
        return found;
    }
    // The reference points into the parsed document. A null value fails here just as an absent key
    // does.
    const json& need(const char* field) const {
        if (const json* v = find(field)) return *v;
        throw Failure{missing(field)};
    }
    QString missing(const char* field) const { return where_ + ": \"" + field + "\" is missing"; }
    QString wrong(const char* field, const char* what) const {
        return where_ + ": \"" + field + "\" is not " + what;
    }
    const QString& where() const { return where_; }

  private:
    const json& object_;
    QString where_;
};

// Cuts long text instead of refusing it. The first cut is in bytes, so a huge value is never
// converted whole; four bytes per unit of the limit always leave enough, as no UTF-8 character
// needs more than three bytes per UTF-16 unit. A character split by that cut lies past the limit
// and goes with the second cut.
QString text(const Fields& f, const json& v, const char* field) {
    if (!v.is_string()) throw Failure{f.wrong(field, "a text")};
    const auto& utf8 = v.get_ref<const std::string&>();
    // Names and labels from phones end up in the views: none is laid out at any length.
    const QString whole = QString::fromUtf8(
        utf8.data(), static_cast<qsizetype>(std::min<std::size_t>(utf8.size(), 4 * kLongestStatusText)));
    if (whole.size() <= kLongestStatusText) return whole;
    // Never half of a character outside the first plane.
    return whole.left(whole.at(kLongestStatusText - 1).isHighSurrogate() ? kLongestStatusText - 1
                                                                         : kLongestStatusText);
}

bool flag(const Fields& f, const json& v, const char* field) {
    // Numbers and texts are not converted: 1 and "true" both fail.
    if (!v.is_boolean()) throw Failure{f.wrong(field, "true or false")};
    return v.get<bool>();
}

// An integer that fits `T` exactly; 3.0 counts as 3, 3.5 and 1e30 do not.
template <typename T>
T integer(const Fields& f, const json& v, const char* field) {
    static_assert(std::is_integral_v<T>);
    // Tested first because is_number_integer also holds for unsigned values. The parser stores
    // non-negative integers as unsigned, so the next branch gets the negative ones: -1 fits a
    // signed `T` and fails for an unsigned one.
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
    } else if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max())
                return static_cast<T>(n);
        } else {
            if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max())
                return static_cast<T>(n);
        }
    } else if (v.is_number_float()) {
        // 2^63 and 2^64 are exact doubles; a whole value below them converts without loss.
        const double d = v.get<double>();
        // Infinity equals its own floor, so the finite test is needed beside the whole-number
        // test.
        if (std::isfinite(d) && std::floor(d) == d) {
            if constexpr (std::is_signed_v<T>) {
                // The range is checked before the cast, because converting a double the integer
                // type cannot hold is undefined. The narrower limits of `T` are checked
                // afterwards, on the integer.
                if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
                    const auto n = static_cast<std::int64_t>(d);
                    if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max())
                        return static_cast<T>(n);
                }
            } else if (d >= 0 && d < 18446744073709551616.0) {
                const auto n = static_cast<std::uint64_t>(d);
                if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
            }
        }
    }
    // Reached by whatever did not return above: other JSON types, fractions, and values too large
    // for `T`, such as 70000 for a 16-bit unsigned field.
    throw Failure{f.wrong(field, "a number of the right range")};
}

double real(const Fields& f, const json& v, const char* field) {
    // Whole numbers pass as well: 5 is read as 5.0.
    if (!v.is_number()) throw Failure{f.wrong(field, "a number")};
    return v.get<double>();
}

QStringList texts(const Fields& f, const json& v, const char* field) {
    if (!v.is_array()) throw Failure{f.wrong(field, "a list")};
    QStringList out;
    out.reserve(static_cast<qsizetype>(v.size()));
    for (const json& item : v) {
        // One entry of another type fails the whole list, and with it the whole document. An empty
        // list is fine.
        if (!item.is_string()) throw Failure{f.wrong(field, "a list of texts")};
        out.push_back(QString::fromStdString(item.get<std::string>()));
    }
    return out;
}

// Reads an array of objects, giving each its own path for messages: the second entry of "stations"
// is read as "status.stations[1]". The call inside decltype is not run; it only names the element
// type.
template <typename Read>
auto list(const Fields& f, const json& v, const char* field, Read read) {
    if (!v.is_array()) throw Failure{f.wrong(field, "a list")};
    std::vector<decltype(read(v, QString()))> out;
    out.reserve(v.size());
    std::size_t index = 0;
    for (const json& item : v)
        out.push_back(read(item, f.where() + "." + field + "[" + QString::number(index++) + "]"));
    return out;
}

// Absent and null give nullopt, but a value of the wrong type still throws: it is not treated as
// absent.
template <typename T, typename Read>
std::optional<T> optional(const Fields& f, const char* field, Read read) {
    if (const json* v = f.find(field)) return read(f, *v, field);
    return std::nullopt;
}

TalvaneStatus::Party readParty(const json& v, const QString& where) {
    const Fields f(v, where);
    TalvaneStatus::Party p;
    p.id = text(f, f.need("id"), "id");
    p.name = text(f, f.need("name"), "name");
    p.color = text(f, f.need("color"), "color");
    p.program = flag(f, f.need("program"), "program");
    return p;
}

// Absent `listen` and `positions` become empty lists, while `talk`, `groups` and `manages` stay
// unset, so an absent list can be told from an empty one there.
TalvaneStatus::Role readRole(const json& v, const QString& where) {
    const Fields f(v, where);
    TalvaneStatus::Role r;
    r.name = text(f, f.need("name"), "name");
    r.listen = optional<QStringList>(f, "listen", texts).value_or(QStringList{});
    r.talk = optional<QStringList>(f, "talk", texts);
    r.groups = optional<QStringList>(f, "groups", texts);
    r.positions = optional<QStringList>(f, "positions", texts).value_or(QStringList{});
    r.manages = optional<bool>(f, "manages", flag);
    return r;
}

// Has the parameters `optional` passes to its readers, not the pair `list` passes, and builds its
// path from the outer one, as in "status.stations[1].report". The field name is unused because the
// path spells it out.
TalvaneStatus::Report readReport(const Fields& outer, const json& v, const char*) {
    const Fields f(v, outer.where() + ".report");
    TalvaneStatus::Report r;
    // The first name is the field to look up and appears when the key is missing; the second is
    // the document's spelling and appears when the value has the wrong type.
    r.rttMs = real(f, f.need("rttMs"), "rtt_ms");
    r.jitterMs = real(f, f.need("jitterMs"), "jitter_ms");
    r.route = text(f, f.need("route"), "route");
    return r;
}

TalvaneStatus::Station readStation(const json& v, const QString& where) {
    const Fields f(v, where);
    TalvaneStatus::Station s;
    s.id = integer<std::uint32_t>(f, f.need("id"), "id");
    s.name = text(f, f.need("name"), "name");
    s.role = text(f, f.need("role"), "role");
    s.feed = flag(f, f.need("feed"), "feed");
    s.audioConnected = flag(f, f.need("audioConnected"), "audio_connected");
    s.talking = texts(f, f.need("talking"), "talking");
    s.listening = texts(f, f.need("listening"), "listening");
    s.report = optional<TalvaneStatus::Report>(f, "report", readReport);
    s.connectedSecs = integer<std::uint64_t>(f, f.need("connectedSecs"), "connected_secs");
    s.camera = optional<std::uint16_t>(f, "camera", integer<std::uint16_t>);
    s.remote = optional<bool>(f, "remote", flag);
    s.local = optional<bool>(f, "local", flag);
    s.guest = optional<bool>(f, "guest", flag);
    s.photo = optional<QString>(f, "photo", text);
    s.color = optional<QString>(f, "color", text);
    return s;
}

TalvaneStatus::TallyInput readTallyInput(const json& v, const QString& where) {
    const Fields f(v, where);
    TalvaneStatus::TallyInput t;
    t.id = integer<std::uint16_t>(f, f.need("id"), "id");
    t.name = text(f, f.need("name"), "name");
    t.program = flag(f, f.need("program"), "program");
    t.preview = flag(f, f.need("preview"), "preview");
    return t;
}

TalvaneStatus::JoinRequest readJoinRequest(const json& v, const QString& where) {
    const Fields f(v, where);
    TalvaneStatus::JoinRequest r;
    r.id = integer<std::uint64_t>(f, f.need("id"), "id");
    r.name = text(f, f.need("name"), "name");
    r.verified = flag(f, f.need("verified"), "verified");
    r.askedSecs = integer<std::uint64_t>(f, f.need("askedSecs"), "asked_secs");
    r.photo = optional<QString>(f, "photo", text);
    r.color = optional<QString>(f, "color", text);
    return r;
}

TalvaneStatus readStatus(const json& v) {
    const Fields f(v, "status");
    TalvaneStatus s;
    s.name = text(f, f.need("name"), "name");
    s.version = text(f, f.need("version"), "version");
    s.uptimeSecs = integer<std::uint64_t>(f, f.need("uptimeSecs"), "uptime_secs");
    s.addresses = texts(f, f.need("addresses"), "addresses");
    s.parties = list(f, f.need("parties"), "parties", readParty);
    // `optional` does not fit here, as `list` needs an element reader as well. Absent or null
    // leaves the member as constructed.
    if (const json* roles = f.find("roles")) s.roles = list(f, *roles, "roles", readRole);
    s.stations = list(f, f.need("stations"), "stations", readStation);
    s.callsRinging = integer<std::int64_t>(f, f.need("callsRinging"), "calls_ringing");
    s.atem = optional<QString>(f, "atem", text);
    s.tallyConnected = flag(f, f.need("tallyConnected"), "tally_connected");
    s.tally = list(f, f.need("tally"), "tally", readTallyInput);
    s.relay = optional<QString>(f, "relay", text);
    if (const json* requests = f.find("requests"))
        s.requests = list(f, *requests, "requests", readJoinRequest);
    return s;
}

}  // namespace

std::variant<TalvaneStatus, StatusDecodeError> decodeTalvaneStatus(const QByteArray& body) {
    // Runs on the raw bytes, before the parser builds a tree from them.
    if (!text::json_nesting_within(std::string_view(body.constData(), static_cast<std::size_t>(body.size()))))
        return StatusDecodeError{"status: nested too deeply"};
    // The last argument turns parse exceptions off; bad JSON comes back as a discarded value,
    // tested next.
    const json document = json::parse(body.begin(), body.end(), nullptr, false);
    if (document.is_discarded()) return StatusDecodeError{"status: not JSON"};
    // Only Failure is caught; other exceptions pass through to the caller. The status owns its
    // values, so it may outlive `document`.
    try {
        return readStatus(document);
    } catch (const Failure& failure) {
        return StatusDecodeError{failure.text};
    }
}

// Copies in document order. Each station lands either here or in feedStations, by its `feed` flag.
std::vector<TalvaneStatus::Station> TalvaneStatus::crew() const {
    std::vector<Station> out;
    for (const Station& s : stations)
        if (!s.feed) out.push_back(s);
    return out;
}

std::vector<TalvaneStatus::Station> TalvaneStatus::feedStations() const {
    std::vector<Station> out;
    for (const Station& s : stations)
        if (s.feed) out.push_back(s);
    return out;
}

// Half the round trip plus the jitter, averaged over the crew. Round trips of 20 and 40 ms with
// jitters of 2 and 4 give 12 and 24, so 18.
std::optional<double> TalvaneStatus::averageLatency() const {
    double sum = 0;
    int count = 0;
    for (const Station& s : stations) {
        // Skipped stations do not enter the divisor either, so a station without a report does not
        // pull the average down.
        if (s.feed || !s.report) continue;
        sum += s.report->rttMs * 0.5 + s.report->jitterMs;
        ++count;
    }
    // With nobody to average, the result is nothing instead of 0 / 0.
    if (count == 0) return std::nullopt;
    return sum / count;
}

}  // namespace talvane
