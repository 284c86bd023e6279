/*
 * Converts between JSON text and C++ types by walking constexpr tables, with Codec<T> as the
 * common interface for every kind of member. read_whole parses a text into a Value tree and then
 * decodes it; read_message walks the outermost brackets itself so that it can judge the tag early.
 * Readers pass a failure up as a Fail holding only the message, and the two entry points give it
 * to the parser, which records the position. Decoding moves strings out of the Value tree, so a
 * tree is decoded once. Writing runs the same tables straight into a string.
 */
#pragma once

// Declarative field tables for the protocol's records and tagged families, and
// the generic readers and writers driven by them. A record or variant lists its
// fields once, in declaration order; that order is the key order on writing,
// the element order of the array form and the order of missing-field checks.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json.hpp"
#include "proto/result.hpp"

namespace proto::schema {

using json::Kind;
using json::Member;
using json::Value;
using json::Writer;

// No value on success; otherwise the reading error's message.
using Fail = std::optional<std::string>;

// What a field that is not given becomes.
enum class Missing : std::uint8_t {
    Required,  // object and array form: an error
    Absent,    // object form: absent (an optional); array form: the element must be given
    Default,   // object and array form: the default value
};

// Whether writing leaves a field out.
enum class Emit : std::uint8_t { Always, SkipEmpty };

// Keeps the member's type as Member, so that read_field and write_fields can choose the Codec from
// the table entry alone.
template <class R, class M>
struct Field {
    using Record = R;
    using Member = M;
    std::string_view key;
    M R::*member;
    Missing missing;
    Emit emit;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Missing missing = Missing::Required,
                            Emit emit = Emit::Always) {
    return {key, member, missing, emit};
}

// Specialised per record: `name` ("Party"), `fields` (a tuple of Field), and
// `has_array_form`; records with a flattened Face also give `face`.
template <class R>
struct RecordSchema;

// Specialised per unit enumeration: `names` in index order.
template <class E>
struct EnumSchema;

// Specialised per tagged family: `family` ("ClientMsg"), `tag_key`, and
// `int_tags` (nested tagged records also accept the variant index).
template <class T>
struct TaggedSchema;

// Specialised per variant of a tagged family: `tag`, `array_name`
// ("struct variant ClientMsg::Join"), `fields`.
template <class V>
struct VariantSchema;

// These concepts choose among the Codec specialisations below. A type may satisfy only one of
// them, or Codec<T> becomes ambiguous.
template <class T>
concept RecordType = requires {
    RecordSchema<T>::fields;
};
template <class T>
concept EnumType = requires {
    EnumSchema<T>::names;
};
template <class T>
concept TaggedType = requires {
    TaggedSchema<T>::tag_key;
};

// Left undefined, so a field of an unsupported type fails to compile. A specialisation provides
// read, which fills `out` or returns a message, write, and empty, which write_fields asks for
// SkipEmpty fields.
template <class T>
struct Codec;

// ---- tuple helpers ----

template <class Fields>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<Fields>>;

template <class Fields, class F, std::size_t... I>
void with_field_impl(const Fields& fields, std::size_t i, F&& f, std::index_sequence<I...>) {
    ((i == I ? (void)f(std::get<I>(fields)) : (void)0), ...);
}

// Calls f with the i-th field of the tuple.
template <class Fields, class F>
void with_field(const Fields& fields, std::size_t i, F&& f) {
    with_field_impl(fields, i, f, std::make_index_sequence<field_count<Fields>>{});
}

// Copies the keys into an array that can be indexed at run time, which the tuple cannot. The
// positions stay those of the table.
template <class Fields>
constexpr auto keys_of(const Fields& fields) {
    return std::apply(
        [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
        fields);
}

template <class Fields>
constexpr auto missing_of(const Fields& fields) {
    return std::apply(
        [](const auto&... f) { return std::array<Missing, sizeof...(f)>{f.missing...}; }, fields);
}

inline std::string with_elements(std::string_view array_name, std::size_t n) {
    return std::string(array_name) + " with " + std::to_string(n) +
           (n == 1 ? " element" : " elements");
}

// ---- plain kinds ----

template <class U>
requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>) struct Codec<U> {
    static constexpr std::string_view expected = sizeof(U) == 1   ? "u8"
                                                 : sizeof(U) == 2 ? "u16"
                                                 : sizeof(U) == 4 ? "u32"
                                                                  : "u64";
    static Fail read(Value& v, U& out) {
        if (v.kind == Kind::UInt) {
            // The range is checked before the cast, which would wrap: 300 read into a u8 would
            // become 44.
            if (v.uint > std::numeric_limits<U>::max()) {
                return json::invalid_value(json::describe(v), expected);
            }
            out = static_cast<U>(v.uint);
            return {};
        }
        // A negative integer has the right type but a wrong value, so -1 gives invalid_value while
        // 1.5 or a string gives invalid_type.
        if (v.kind == Kind::Int) return json::invalid_value(json::describe(v), expected);
        return json::invalid_type(json::describe(v), expected);
    }
    static void write(Writer& w, U v) { w.uint(v); }
    // Zero does not count as empty, so SkipEmpty has no effect on numbers.
    static bool empty(U) { return false; }
};

template <>
struct Codec<bool> {
    static Fail read(Value& v, bool& out) {
        if (v.kind != Kind::Bool) return json::invalid_type(json::describe(v), "a boolean");
        out = v.boolean;
        return {};
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
    // False counts as empty. A bool field marked SkipEmpty should therefore also be
    // Missing::Default, or a written false could not be read back.
    static bool empty(bool v) { return !v; }
};

template <>
struct Codec<float> {
    static float narrow(double d) {
        // Beyond the 32-bit range a value rounds to infinity; converting such a
        // double directly is undefined behaviour, so decide it here.
        constexpr double limit = 3.4028235677973366e38;  // FLT_MAX plus half an ulp
        if (d >= limit) return std::numeric_limits<float>::infinity();
        if (d <= -limit) return -std::numeric_limits<float>::infinity();
        // Between FLT_MAX and the limit the nearest float is FLT_MAX itself: 3.4028235e38 lies
        // there and becomes FLT_MAX, not infinity.
        if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
        if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::max();
        return static_cast<float>(d);
    }
    static Fail read(Value& v, float& out) {
        switch (v.kind) {
            case Kind::UInt:
                // Every 64-bit integer lies within float range, so narrow is not needed. Precision
                // can be lost: 16777217 becomes 16777216.
                out = static_cast<float>(v.uint);
                return {};
            case Kind::Int:
                out = static_cast<float>(v.sint);
                return {};
            case Kind::Float:
                out = narrow(v.real);
                return {};
            default:
                return json::invalid_type(json::describe(v), "f32");
        }
    }
    static void write(Writer& w, float v) { w.f32(v); }
    static bool empty(float) { return false; }
};

template <>
struct Codec<std::string> {
    static Fail read(Value& v, std::string& out) {
        if (v.kind != Kind::String) return json::invalid_type(json::describe(v), "a string");
        // Takes the text out of the tree without a copy; v.text must not be relied on afterwards.
        out = std::move(v.text);
        return {};
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static bool empty(const std::string& v) { return v.empty(); }
};

template <class T>
struct Codec<std::vector<T>> {
    static Fail read(Value& v, std::vector<T>& out) {
        if (v.kind != Kind::Array) return json::invalid_type(json::describe(v), "a sequence");
        // The elements are created first and then read in place, so fields an element leaves out
        // keep their initial values. The first bad element ends the reading and leaves `out`
        // partly filled; the entry points then return the error instead of the value.
        out.resize(v.items.size());
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (Fail f = Codec<T>::read(v.items[i], out[i])) return f;
        }
        return {};
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.raw('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) w.raw(',');
            Codec<T>::write(w, v[i]);
        }
        w.raw(']');
    }
    static bool empty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct Codec<std::optional<T>> {
    static Fail read(Value& v, std::optional<T>& out) {
        // An explicit null means unset. A key that is not there at all does not reach this code;
        // the Missing rule in read_object_fields decides that case.
        if (v.kind == Kind::Null) {
            out.reset();
            return {};
        }
        // The optional is engaged before its content is read, so it stays engaged when that read
        // fails.
        return Codec<T>::read(v, out.emplace());
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) {
            Codec<T>::write(w, *v);
        } else {
            w.null();
        }
    }
    // Only an unset optional is empty. One that holds "" or false is still written under
    // SkipEmpty.
    static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

// ---- unit enumerations ----

template <EnumType E>
struct Codec<E> {
    static constexpr auto& names = EnumSchema<E>::names;

    // Compares byte for byte, so "Ping" does not match "ping". Casting the index is right only
    // while the enumerators count up from 0 in the order of names.
    static Fail lookup(std::string_view name, E& out) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                out = static_cast<E>(i);
                return {};
            }
        }
        return json::unknown_variant(name, names.data(), names.size());
    }
    static Fail read(Value& v, E& out) {
        if (v.kind == Kind::String) return lookup(v.text, out);
        // The object form of a unit value: {"go":null} and {"go":{}} read like "go", while
        // {"go":1} fails because a unit carries no content.
        if (v.kind == Kind::Object) {
            if (v.members.size() != 1) return json::invalid_value("map", "map with a single key");
            if (Fail f = lookup(v.members[0].key, out)) return f;
            const Value& unit = v.members[0].value;
            if (unit.kind == Kind::Null || (unit.kind == Kind::Object && unit.members.empty())) {
                return {};
            }
            return json::invalid_type(json::describe(unit), "unit");
        }
        return json::invalid_type(json::describe(v), "string or map");
    }
    // The value indexes the table directly, so it must be one of the enumerators that have a name.
    static void write(Writer& w, E v) { w.string(names[static_cast<std::size_t>(v)]); }
    static bool empty(E) { return false; }
};

// ---- fields of a record or variant ----

template <class Target, class Fields>
Fail read_field(const Fields& fields, std::size_t i, Value& v, Target& out) {
    // Stays empty, which means success, unless the chosen field's codec reports an error.
    Fail f;
    with_field(fields, i, [&](const auto& fd) {
        using M = typename std::remove_cvref_t<decltype(fd)>::Member;
        f = Codec<M>::read(v, out.*fd.member);
    });
    return f;
}

// Reads the entries of an object as fields. Entries with other keys are
// skipped, or set aside in `other` when a flattened record needs them.
template <class Target, class Fields>
Fail read_object_fields(std::vector<Member>& members, const Fields& fields, Target& out,
                        std::vector<Member*>* other = nullptr,
                        std::string_view skip_key = std::string_view()) {
    constexpr std::size_t n = field_count<Fields>;
    const auto keys = keys_of(fields);
    // Tracks which fields were given, for both the duplicate check and the missing check below.
    std::array<bool, n> seen{};
    for (Member& m : members) {
        std::size_t i = 0;
        while (i < n && keys[i] != m.key) ++i;
        if (i == n) {
            // Holds pointers into `members`, so that vector must not change until read_face has
            // used them.
            if (other && m.key != skip_key) other->push_back(&m);
            continue;
        }
        // Checked before the value is decoded, so a repeated key reports the duplicate even if its
        // second value is bad too.
        if (seen[i]) return json::duplicate_field(keys[i]);
        seen[i] = true;
        if (Fail f = read_field(fields, i, m.value, out)) return f;
    }
    // Runs after all entries, so a bad value is reported before a missing field, and of several
    // missing fields the first in table order is named. Absent and Default fields are left as
    // `out` had them.
    const auto missing = missing_of(fields);
    for (std::size_t i = 0; i < n; ++i) {
        if (!seen[i] && missing[i] == Missing::Required) return json::missing_field(keys[i]);
    }
    return {};
}

// Reads the elements of an array, from `first` on, as fields by position.
template <class Target, class Fields>
Fail read_array_fields(std::vector<Value>& items, std::size_t first, const Fields& fields,
                       std::string_view array_name, Target& out) {
    constexpr std::size_t n = field_count<Fields>;
    const auto missing = missing_of(fields);
    // The subtraction is unsigned, so the caller must ensure at least `first` elements: 0 for a
    // record, 1 for a variant whose tag element exists.
    const std::size_t given = items.size() - first;
    for (std::size_t i = 0; i < n; ++i) {
        // Party has five fields, the last two with defaults. Three elements fill id, name and
        // color and succeed; with two, i = 2 is the required color and the error gives length 2
        // against "struct Party with 5 elements".
        if (i < given) {
            if (Fail f = read_field(fields, i, items[first + i], out)) return f;
        } else if (missing[i] != Missing::Default) {
            return json::invalid_length(i, with_elements(array_name, n));
        }
    }
    // Surplus elements are judged last, so a bad value among the first n is reported instead.
    if (given > n) return json::invalid_length(given, json::elements_in_sequence(n));
    return {};
}

// `comma` says whether the object already has an entry: records start with false, tagged variants
// with true because the tag stands before the fields. The lambda updates it as it goes.
template <class Source, class Fields>
void write_fields(Writer& w, const Source& in, const Fields& fields, bool comma) {
    std::apply(
        [&](const auto&... fd) {
            auto one = [&](const auto& f) {
                using M = typename std::remove_cvref_t<decltype(f)>::Member;
                const M& value = in.*f.member;
                // Returns before the comma is written, so a skipped field leaves no stray
                // separator.
                if (f.emit == Emit::SkipEmpty && Codec<M>::empty(value)) return;
                if (comma) w.raw(',');
                comma = true;
                w.key(f.key);
                Codec<M>::write(w, value);
            };
            (one(fd), ...);
            (void)one;  // variants without fields
        },
        fields);
}

// ---- records ----

// The flattened Face: the first "photo" and "color" among the entries the host
// record did not name; a second one of either is a duplicate.
template <class FaceT>
Fail read_face(const std::vector<Member*>& other, FaceT& face) {
    // Counts occurrences, not values: a null photo followed by a second photo is a duplicate.
    // Whether the contents are acceptable is not judged here; Face::checked does that.
    bool photo = false;
    bool color = false;
    for (Member* m : other) {
        if (m->key == "photo") {
            if (photo) return json::duplicate_field("photo");
            photo = true;
            if (Fail f = Codec<std::optional<std::string>>::read(m->value, face.photo)) return f;
        } else if (m->key == "color") {
            if (color) return json::duplicate_field("color");
            color = true;
            if (Fail f = Codec<std::optional<std::string>>::read(m->value, face.color)) return f;
        }
    }
    return {};
}

template <RecordType R>
struct Codec<R> {
    using S = RecordSchema<R>;
    // True when the schema declares `face`. It selects the extra branches of read and write below
    // and closes the array form.
    static constexpr bool flattened = requires { S::face; };

    static std::string struct_name() { return "struct " + std::string(S::name); }

    static Fail read(Value& v, R& out) {
        if (v.kind == Kind::Object) {
            if constexpr (flattened) {
                std::vector<Member*> other;
                // The host's own fields go first, so an error in them, a missing one included, is
                // reported before any error in photo or color.
                if (Fail f = read_object_fields(v.members, S::fields, out, &other)) return f;
                return read_face(other, out.*S::face);
            } else {
                return read_object_fields(v.members, S::fields, out);
            }
        }
        if (v.kind == Kind::Array && !flattened) {
            return read_array_fields(v.items, 0, S::fields, struct_name(), out);
        }
        return json::invalid_type(json::describe(v), struct_name());
    }
    static void write(Writer& w, const R& v) {
        w.raw('{');
        write_fields(w, v, S::fields, false);
        if constexpr (flattened) {
            const auto& face = v.*S::face;
            // An unset photo is left out, not written as null. The leading comma relies on the
            // host having written at least one field, which its id, emitted in every case,
            // provides for StationInfo and JoinRequest.
            if (face.photo) {
                w.raw(',');
                w.key("photo");
                w.string(*face.photo);
            }
            if (face.color) {
                w.raw(',');
                w.key("color");
                w.string(*face.color);
            }
        }
        w.raw('}');
    }
    static bool empty(const R&) { return false; }
};

// ---- tagged families ----

template <class T>
struct Tagged {
    using S = TaggedSchema<T>;
    using Variant = std::remove_cvref_t<decltype(std::declval<T&>().value)>;
    // The alternatives of T::value define the family. Each needs a VariantSchema, and its position
    // is the index that the tag functions and read_variant share.
    static constexpr std::size_t count = std::variant_size_v<Variant>;

    template <std::size_t... I>
    static constexpr auto tags_impl(std::index_sequence<I...>) {
        return std::array<std::string_view, count>{
            VariantSchema<std::variant_alternative_t<I, Variant>>::tag...};
    }
    // Built in variant order, so reordering the alternatives leaves string tags alone but changes
    // the meaning of integer tags.
    static constexpr auto tags = tags_impl(std::make_index_sequence<count>{});

    static Fail lookup(std::string_view tag, std::size_t& index) {
        for (std::size_t i = 0; i < count; ++i) {
            if (tags[i] == tag) {
                index = i;
                return {};
            }
        }
        return json::unknown_variant(tag, tags.data(), tags.size());
    }

    // A tag inside a message: the tag value, or for nested records the index.
    static Fail read_tag(const Value& v, std::size_t& index) {
        if (v.kind == Kind::String) return lookup(v.text, index);
        // Integers are accepted only where the family allows them. With two alternatives, 1 is
        // taken and 2 fails with "variant index 0 <= i < 2".
        if (S::int_tags && v.kind == Kind::UInt) {
            if (v.uint >= count) {
                return json::invalid_value(json::describe(v),
                                           "variant index 0 <= i < " + std::to_string(count));
            }
            index = static_cast<std::size_t>(v.uint);
            return {};
        }
        return json::invalid_type(json::describe(v), "variant identifier");
    }

    template <std::size_t I>
    static Fail read_variant_at(std::vector<Member>* members, std::vector<Value>* items, T& out) {
        using Alt = std::variant_alternative_t<I, Variant>;
        using VS = VariantSchema<Alt>;
        // Replaces whatever `out` held with a fresh alternative, so fields that are not given keep
        // that alternative's initial values.
        Alt& alt = out.value.template emplace<I>();
        // Exactly one of the two pointers is set. The array form starts at element 1, because
        // element 0 is the tag.
        if (members) return read_object_fields(*members, VS::fields, alt);
        return read_array_fields(*items, 1, VS::fields, VS::array_name, alt);
    }

    template <std::size_t... I>
    static Fail read_variant_impl(std::size_t index, std::vector<Member>* members,
                                  std::vector<Value>* items, T& out, std::index_sequence<I...>) {
        // Turns the run-time index into a compile-time one, as with_field_impl does. The index
        // must come from lookup or read_tag; one out of range would decode nothing and look like
        // success.
        Fail f;
        ((index == I ? (void)(f = read_variant_at<I>(members, items, out)) : (void)0), ...);
        return f;
    }

    // Decodes the variant `index` from the entries of the message's object
    // (the tag entry among them is skipped as a key no variant has) or from
    // the array's elements after the tag.
    static Fail read_variant(std::size_t index, std::vector<Member>* members,
                             std::vector<Value>* items, T& out) {
        return read_variant_impl(index, members, items, out, std::make_index_sequence<count>{});
    }

    static void write(Writer& w, const T& v) {
        std::visit(
            [&](const auto& alt) {
                using VS = VariantSchema<std::remove_cvref_t<decltype(alt)>>;
                // The tag is written first, so the fields follow a comma:
                // {"type":"party","id":...}. A variant without fields ends right after its tag.
                w.raw('{');
                w.key(S::tag_key);
                w.string(VS::tag);
                write_fields(w, alt, VS::fields, true);
                w.raw('}');
            },
            v.value);
    }
};

// A tagged record inside a message (Target, CallEndReason).
template <TaggedType T>
struct Codec<T> {
    using Tg = Tagged<T>;
    using S = TaggedSchema<T>;

    static Fail read(Value& v, T& out) {
        std::size_t index = 0;
        if (v.kind == Kind::Object) {
            // Finds the tag in a pass of its own, because it may stand anywhere among the entries
            // and decides how the others are read. The loop goes on after a hit to catch a second
            // tag.
            bool seen = false;
            for (const Member& m : v.members) {
                if (m.key != S::tag_key) continue;
                if (seen) return json::duplicate_field(S::tag_key);
                seen = true;
                if (Fail f = Tg::read_tag(m.value, index)) return f;
            }
            if (!seen) return json::missing_field(S::tag_key);
            return Tg::read_variant(index, &v.members, nullptr, out);
        }
        if (v.kind == Kind::Array) {
            // read_tag needs an element 0, and read_array_fields subtracts 1 from the size.
            if (v.items.empty()) return json::missing_field(S::tag_key);
            if (Fail f = Tg::read_tag(v.items[0], index)) return f;
            return Tg::read_variant(index, nullptr, &v.items, out);
        }
        return json::invalid_type(json::describe(v),
                                  "internally tagged enum " + std::string(S::family));
    }
    static void write(Writer& w, const T& v) { Tg::write(w, v); }
    static bool empty(const T&) { return false; }
};

// ---- whole texts ----

// Reads one message of a tagged family from a whole text. The tag is judged
// as soon as it is read; the other entries are kept as values and decoded
// once the message's closing bracket has been read.
template <class T>
Result<T> read_message(std::string_view text) {
    using Tg = Tagged<T>;
    using S = TaggedSchema<T>;
    json::Parser p(text);
    T out;
    // Builds the result from the error recorded last in the parser, so p.fail or a failing parser
    // call must come before it. The returns below do both in one comma expression.
    auto failed = [&]() -> Result<T> { return p.error(); };

    p.skip_whitespace();
    std::size_t index = 0;
    bool tagged = false;
    auto read_tag_value = [&]() -> bool {
        p.skip_whitespace();
        // Only a string tag is accepted at this level; int_tags is not consulted.
        if (p.peek() == '"' && !p.at_end()) {
            p.advance();
            std::string tag;
            if (!p.parse_string(tag)) return false;
            // Failing here places the error at the tag, before the rest of the message is parsed.
            if (Fail f = Tg::lookup(tag, index)) return p.fail(*f);
            return true;
        }
        // Parses the wrong value in full so that the message can describe it. The depth is 1
        // because the message's own bracket is already open.
        Value other;
        if (!p.parse_value(other, 1)) return false;
        return p.fail(json::invalid_type(json::describe(other), "variant identifier"));
    };

    if (p.peek() == '{' && !p.at_end()) {
        p.advance();
        std::vector<Member> members;
        p.skip_whitespace();
        if (!p.eat('}')) {
            for (;;) {
                p.skip_whitespace();
                if (p.at_end()) return (p.fail("EOF while parsing an object"), failed());
                if (p.peek() != '"') {
                    // Steps over the offending byte, so the recorded position lies behind it.
                    p.advance();
                    return (p.fail("key must be a string"), failed());
                }
                p.advance();
                std::string key;
                if (!p.parse_string(key)) return failed();
                // The tag's entry is not put into `members`; it only sets `index` and `tagged`.
                if (key == S::tag_key) {
                    if (tagged) return (p.fail(json::duplicate_field(S::tag_key)), failed());
                    if (!p.expect(':', "an object") || !read_tag_value()) return failed();
                    tagged = true;
                } else {
                    Member& m = members.emplace_back();
                    m.key = std::move(key);
                    if (!p.expect(':', "an object") || !p.parse_value(m.value, 1)) {
                        return failed();
                    }
                }
                p.skip_whitespace();
                if (p.at_end()) return (p.fail("EOF while parsing an object"), failed());
                const char c = p.peek();
                // Consumed before it is judged, so a wrong separator is reported at the position
                // after it. The closing bracket of a trailing comma is only peeked at.
                p.advance();
                if (c == '}') break;
                if (c != ',') return (p.fail("expected `,` or `}`"), failed());
                p.skip_whitespace();
                if (p.peek() == '}' && !p.at_end()) return (p.fail("trailing comma"), failed());
            }
        }
        // Known only at the closing bracket, so syntax errors in the other entries come first.
        if (!tagged) return (p.fail(json::missing_field(S::tag_key)), failed());
        // Field errors surface here, with the position just after the closing bracket and not at
        // the field.
        if (Fail f = Tg::read_variant(index, &members, nullptr, out)) {
            return (p.fail(*f), failed());
        }
    } else if (p.peek() == '[' && !p.at_end()) {
        p.advance();
        std::vector<Value> items(1);  // element 0 stands for the tag
        p.skip_whitespace();
        // An empty array has no tag. Past this point the first element is read as the tag, with
        // commas expected only after it.
        if (p.eat(']')) return (p.fail(json::missing_field(S::tag_key)), failed());
        if (!read_tag_value()) return failed();
        for (;;) {
            p.skip_whitespace();
            if (p.at_end()) return (p.fail("EOF while parsing a list"), failed());
            const char c = p.peek();
            p.advance();
            if (c == ']') break;
            if (c != ',') return (p.fail("expected `,` or `]`"), failed());
            p.skip_whitespace();
            if (p.peek() == ']' && !p.at_end()) return (p.fail("trailing comma"), failed());
            if (!p.parse_value(items.emplace_back(), 1)) return failed();
        }
        if (Fail f = Tg::read_variant(index, nullptr, &items, out)) {
            return (p.fail(*f), failed());
        }
    } else {
        // Neither an object nor an array: the value is parsed from depth 0 to describe it, and a
        // syntax error inside it takes precedence.
        Value other;
        if (!p.parse_value(other, 0)) return failed();
        return (p.fail(json::invalid_type(json::describe(other),
                                          "internally tagged enum " + std::string(S::family))),
                failed());
    }
    // Runs after decoding, so trailing characters are reported only for a message that is
    // otherwise good.
    if (!p.finish()) return failed();
    return out;
}

template <class T>
std::string write_message(const T& msg) {
    std::string out;
    // A starting capacity that spares short messages from regrowing the string; longer ones still
    // fit.
    out.reserve(128);
    Writer w(out);
    Tagged<T>::write(w, msg);
    return out;
}

// Reads one record or enumeration from a whole text.
template <class T>
Result<T> read_whole(std::string_view text) {
    json::Parser p(text);
    Value v;
    if (!p.parse_value(v, 0)) return p.error();
    // Value-initialised, so an enumeration or plain member has a defined value before decoding,
    // and fields left out keep their defaults.
    T out{};
    if (Fail f = Codec<T>::read(v, out)) {
        // The parser already stands behind the whole value, so a decoding error carries that
        // position.
        p.fail(*f);
        return p.error();
    }
    if (!p.finish()) return p.error();
    return out;
}

template <class T>
std::string write_whole(const T& value) {
    // Writing has no error path: the codecs only append to this string.
    std::string out;
    Writer w(out);
    Codec<T>::write(w, value);
    return out;
}

}  // namespace proto::schema
