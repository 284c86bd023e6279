// Records and enumerations across the boundary: round trips through real engine
// buffers, value equality and hashing for change detection, and the fatal ends
// of malformed results.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "engine_bindings/converters.hpp"

namespace intercom_engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts handwritten bytes into a buffer from the shared frame, so that lift() can be given input no
// writer here produces, such as a boolean of 2.
FfiBuffer engine_buffer(const Bytes& bytes) {
    return BindingFrame::shared().bufferFromBytes(bytes);
}

// Lowers a value into a buffer and lifts it out again inside the frame's guard. C has to be named
// at the call, since it cannot be deduced from C::Value. A mistake made alike in both directions
// goes unseen, which is why other tests compare bytes.
template <class C>
typename C::Value round_trip(const typename C::Value& value) {
    return BindingFrame::shared().guard([&] { return C::lift(C::lower(value)); });
}

// Runs only the converter's write step and returns the plain bytes, without going through an
// engine buffer.
template <class C>
Bytes bytes_of(const typename C::Value& value) {
    FfiWriter w;
    C::write(value, w);
    return w.bytes();
}

// Sets all twenty fields, with optionals both present and absent across the list items. A new
// field should be filled here too, or the round trip would only cover its default. Each call
// builds a fresh value, so tests can alter one copy freely. It contains no NaN, which would make
// it unequal to itself.
EngineSnapshot full_snapshot() {
    EngineSnapshot s;
    s.status = {ConnectionStatus::failed{"sent away", DenyKind::removed}};
    s.stationId = 7;
    // The two parties have opposite program and canTalk flags, so reading those two neighbours in
    // the wrong order would show. One has a group and the other none.
    s.parties = {
        {"crew", "Crew", "#FF0000", 0.75f, Ear::left, false, true, "Team A"},
        {"program", "Program", "#00FF00", 1.0f, Ear::right, true, false, std::nullopt},
    };
    // Station 7 is the one named by stationId and is marked as isMe. Station 9 covers the opposite
    // branches: no camera, photo or colour, and an empty talking list.
    s.stations = {{7,
                   "Ann",
                   "Director",
                   true,
                   false,
                   3,
                   {"crew"},
                   1.0f,
                   0.25f,
                   false,
                   "https://photo",
                   "#112233"},
                  {9,
                   "Feed",
                   "feed",
                   false,
                   true,
                   std::nullopt,
                   {},
                   0.5f,
                   0.0f,
                   true,
                   std::nullopt,
                   std::nullopt}};
    // The eight numbers all differ, so swapping any two fields breaks the comparison.
    s.stats = {12.5f, 0.5f, 0.25f, 40.0f, 3, 4, 18.0f, 2};
    s.log = {"connecting to 127.0.0.1:7700", "connected"};
    // One call addressed to a party and one other signal without a party, which covers both forms
    // of the optional.
    s.incoming = {{11, true, 9, "Bo", "Camera", "crew", 1500},
                  {12, false, 9, "Bo", "Camera", std::nullopt, 10}};
    s.outgoing = OutgoingCall{"Camera 2", {OutgoingCallState::answered{"Cy"}}};
    s.privateLines = {{"pl-1", 9, "Bo"}};
    // The first role has no talk list at all and the second has one with a single entry; the outer
    // braces make the optional, the inner ones the list.
    s.roles = {{"Director", {"crew", "program"}, std::nullopt}, {"Camera", {"crew"}, {{"crew"}}}};
    s.tally = {true, {{1, "Cam 1", true, false}, {2, "Cam 2", false, true}}};
    s.cues = {{5, "Ann", "crew", CueKind::go, 250}};
    s.myCamera = 3;
    // The first message goes to a party and has no peer, the second has peer 7 and no party, so
    // each optional is seen in both states.
    s.messages = {
        {1, true, 7, "Ann", "Director", "crew", std::nullopt, "Crew", "Stand by", false, 100},
        {2, false, 9, "Bo", "Camera", std::nullopt, 7u, "", "ok", true, 50}};
    s.voxOpen = true;
    s.network = "Ethernet";
    s.remote = true;
    s.canManage = true;
    s.joinRequests = {{21, "Guest", false, 30, std::nullopt, std::nullopt},
                      {22, "Dee", true, 5, "https://dee", "#ABCDEF"}};
    s.moved = MoveNotice{3, "Camera", "Ann"};
    return s;
}

TEST(Converters, AFullSnapshotSurvivesTheRoundTrip) {
    const EngineSnapshot s = full_snapshot();
    EXPECT_EQ(round_trip<FfiConverterTypeEngineSnapshot>(s), s);
}

// Default values are mostly empty lists and absent optionals, so this covers zero counts and 0
// tags, and needs the default status to be a case that can be written.
TEST(Converters, AnEmptySnapshotSurvivesTheRoundTrip) {
    const EngineSnapshot s;
    EXPECT_EQ(round_trip<FfiConverterTypeEngineSnapshot>(s), s);
}

// The cases are listed by hand, so a new one must be added here to be covered. The one DenyKind
// missing from the status list, removed, is carried by full_snapshot().
TEST(Converters, EveryCaseOfEveryEnumerationSurvivesTheRoundTrip) {
    for (const ConnectionStatus& v : std::vector<ConnectionStatus>{
             {ConnectionStatus::idle{}},
             {ConnectionStatus::connecting{}},
             {ConnectionStatus::connected{}},
             {ConnectionStatus::reconnecting{3, "connection lost (reset), retry 3"}},
             {ConnectionStatus::waiting{77}},
             {ConnectionStatus::failed{"no server address", std::nullopt}},
             {ConnectionStatus::failed{"refused", DenyKind::signIn}},
             {ConnectionStatus::failed{"refused", DenyKind::declined}},
             {ConnectionStatus::failed{"refused", DenyKind::noAnswer}},
         }) {
        EXPECT_EQ(round_trip<FfiConverterTypeConnectionStatus>(v), v);
    }
    for (const OutgoingCallState& v : std::vector<OutgoingCallState>{
             {OutgoingCallState::placing{}},
             {OutgoingCallState::ringing{}},
             {OutgoingCallState::answered{"Ann"}},
             {OutgoingCallState::declined{"Bo"}},
             {OutgoingCallState::cancelled{}},
             {OutgoingCallState::noAnswer{}},
             {OutgoingCallState::unavailable{}},
         }) {
        EXPECT_EQ(round_trip<FfiConverterTypeOutgoingCallState>(v), v);
    }
    for (const NaturalVoiceStatus& v : std::vector<NaturalVoiceStatus>{
             {NaturalVoiceStatus::unsupported{}},
             {NaturalVoiceStatus::notDownloaded{}},
             {NaturalVoiceStatus::downloading{0.5f}},
             {NaturalVoiceStatus::ready{}},
             {NaturalVoiceStatus::failed{"disk full"}},
         }) {
        EXPECT_EQ(round_trip<FfiConverterTypeNaturalVoiceStatus>(v), v);
    }
    for (const SignalTarget& v :
         std::vector<SignalTarget>{{SignalTarget::station{42}}, {SignalTarget::party{"crew"}}}) {
        EXPECT_EQ(round_trip<FfiConverterTypeSignalTarget>(v), v);
    }
    // Enumerations without a payload have no wrapper, so the enumerators are converted directly.
    for (auto v : {CueKind::standby, CueKind::ready, CueKind::go, CueKind::clear}) {
        EXPECT_EQ(round_trip<FfiConverterTypeCueKind>(v), v);
    }
    for (auto v : {Ear::both, Ear::left, Ear::right}) {
        EXPECT_EQ(round_trip<FfiConverterTypeEar>(v), v);
    }
    for (auto v : {AnnouncementTone::none, AnnouncementTone::ping, AnnouncementTone::call}) {
        EXPECT_EQ(round_trip<FfiConverterTypeAnnouncementTone>(v), v);
    }
}

// Fixes the wire numbering, which starts at 1, whereas hashing counts cases from 0. Reordering an
// enumeration would still pass the round trips but fail here.
TEST(Converters, CaseIndexesCountFromOneInDeclarationOrder) {
    EXPECT_EQ(bytes_of<FfiConverterTypeAnnouncementTone>(AnnouncementTone::none),
              (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(bytes_of<FfiConverterTypeCueKind>(CueKind::go), (Bytes{0, 0, 0, 3}));
    EXPECT_EQ(bytes_of<FfiConverterTypeEar>(Ear::left), (Bytes{0, 0, 0, 2}));
    EXPECT_EQ(bytes_of<FfiConverterTypeDenyKind>(DenyKind::removed), (Bytes{0, 0, 0, 4}));
    // Second case, then the payload with its own length: index 2, length 4, "abcd".
    EXPECT_EQ(bytes_of<FfiConverterTypeSignalTarget>({SignalTarget::party{"abcd"}}),
              (Bytes{0, 0, 0, 2, 0, 0, 0, 4, 'a', 'b', 'c', 'd'}));
    // A station id takes two bytes: 258 is 1 * 256 + 2, so it is written as 1, 2.
    EXPECT_EQ(bytes_of<FfiConverterTypeSignalTarget>({SignalTarget::station{258}}),
              (Bytes{0, 0, 0, 1, 0, 0, 1, 2}));
    // The request number takes eight bytes even for the value 1, after index 5.
    EXPECT_EQ(bytes_of<FfiConverterTypeConnectionStatus>({ConnectionStatus::waiting{1}}),
              (Bytes{0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(bytes_of<FfiConverterTypeOutgoingCallState>({OutgoingCallState::unavailable{}}),
              (Bytes{0, 0, 0, 7}));
}

// The input is id 1, an empty name, program 2 and preview 0. The value is held as a bool, so the
// original 2 is lost and writing yields 1.
TEST(Converters, ABoolByteOf2ReadsAsTrueAndIsWrittenBackAs1) {
    // TallyInput: id, name, program, preview.
    const Bytes in = {0, 1, 0, 0, 0, 0, 2, 0};
    const TallyInput t = BindingFrame::shared().guard(
        [&] { return FfiConverterTypeTallyInput::lift(engine_buffer(in)); });
    EXPECT_TRUE(t.program);
    EXPECT_EQ(bytes_of<FfiConverterTypeTallyInput>(t), (Bytes{0, 1, 0, 0, 0, 0, 1, 0}));
}

// The length 3 counts the bytes as received. Repair then turns the single FF into three bytes,
// making the role five bytes long, without shifting where byName is read.
TEST(Converters, InvalidUtf8InAResultIsRepaired) {
    // A MoveNotice: id, role "a<FF>b", empty byName.
    const Bytes notice = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 'a', 0xFF, 'b', 0, 0, 0, 0};
    const MoveNotice m = BindingFrame::shared().guard(
        [&] { return FfiConverterTypeMoveNotice::lift(engine_buffer(notice)); });
    EXPECT_EQ(m.role,
              "a\xEF\xBF\xBD"
              "b");
}

TEST(Equality, FloatsCompareAsIeeeValues) {
    EngineSnapshot a = full_snapshot();
    a.stats.micPeak = std::numeric_limits<float>::quiet_NaN();
    // Comparing by == therefore reports a change for as long as a NaN is present, even when
    // nothing else moved.
    EXPECT_NE(a, a) << "a NaN makes a snapshot unequal to itself";

    // Two copies of one party that will differ only in the sign of a zero level.
    PartyState plus = full_snapshot().parties[0], minus = plus;
    plus.level = 0.0f;
    minus.level = -0.0f;
    EXPECT_EQ(plus, minus);
    // Equal values must share a hash for hashed containers to find them. The next line asks the
    // same of std::hash, which those containers call.
    EXPECT_EQ(hashValue(plus), hashValue(minus));
    EXPECT_EQ(std::hash<PartyState>{}(plus), std::hash<PartyState>{}(minus));
}

TEST(Equality, AbsentDiffersFromEmptyAndOrderMatters) {
    EngineSnapshot a = full_snapshot(), b = a;
    // A present call with an empty name in its placing state, compared with no call at all.
    b.outgoing = OutgoingCall{"", {OutgoingCallState::placing{}}};
    a.outgoing.reset();
    EXPECT_NE(a, b);

    // No talk list against an empty one. Their hashes part at the optional's tag: one adds 0, the
    // other adds 1 and a length of 0.
    RoleState any{"Director", {}, std::nullopt}, none{"Director", {}, std::vector<std::string>{}};
    EXPECT_NE(any, none);
    EXPECT_NE(hashValue(any), hashValue(none));

    EngineSnapshot c = full_snapshot(), d = c;
    // Same stations in another order; lists compare position by position, so this counts as a
    // change.
    std::swap(d.stations[0], d.stations[1]);
    EXPECT_NE(c, d);

    // Two separately built snapshots share no storage, so equality here has to come from contents.
    EXPECT_EQ(full_snapshot(), full_snapshot());
    EXPECT_EQ(hashValue(full_snapshot()), hashValue(full_snapshot()));
}

TEST(Equality, EnumerationsCompareCaseThenPayload) {
    // r1 and r2 differ only in the attempt number, f1 and f2 only in whether a reason is present.
    const ConnectionStatus r1{ConnectionStatus::reconnecting{1, "lost"}};
    const ConnectionStatus r2{ConnectionStatus::reconnecting{2, "lost"}};
    const ConnectionStatus f1{ConnectionStatus::failed{"x", std::nullopt}};
    const ConnectionStatus f2{ConnectionStatus::failed{"x", DenyKind::declined}};
    EXPECT_NE(r1, r2);
    EXPECT_NE(f1, f2);
    EXPECT_NE(ConnectionStatus{ConnectionStatus::idle{}},
              ConnectionStatus{ConnectionStatus::connecting{}});
    // Five entries go in with r1 twice, and four remain: the hash leads the duplicate to its
    // bucket and equality rejects it.
    const std::unordered_set<ConnectionStatus> set = {r1, r2, f1, f2, r1};
    EXPECT_EQ(set.size(), 4u);
}

// Malformed results end the process through the frame, with the error's text.
struct BadResult {
    const char* name;
    // Run only inside the death assertion, because a successful run of it would not return.
    std::function<void()> lift;
    // EXPECT_DEATH treats this as a regular expression, so special characters in a new text would
    // need escaping.
    const char* diagnostic;
};

TEST(ConvertersDeathTest, MalformedResultsEndTheProcess) {
    // The child process runs the test binary afresh up to the death assertion instead of
    // continuing from a bare fork, so threads already running in the parent do not upset it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes snapshot = bytes_of<FfiConverterTypeEngineSnapshot>(full_snapshot());
    // Returns a function that holds its own copy of the bytes, since it runs long after this call
    // has ended.
    const auto lift_snapshot = [](Bytes b) {
        return [b] {
            BindingFrame::shared().guard(
                [&] { FfiConverterTypeEngineSnapshot::lift(engine_buffer(b)); });
        };
    };
    // A valid snapshot plus one byte: every field reads well and only the final check for
    // leftovers fails.
    Bytes longer = snapshot;
    longer.push_back(0);
    // A valid snapshot minus its last byte, so a read runs out of data.
    Bytes shorter = snapshot;
    shorter.pop_back();
    const auto lift_status = [](Bytes b) {
        return [b] {
            BindingFrame::shared().guard(
                [&] { FfiConverterTypeConnectionStatus::lift(engine_buffer(b)); });
        };
    };
    // Each list starts where its enumeration ends: there are six statuses, four deny reasons and
    // five voice states, so 7, 5 and 6 are the first indexes past the end, and 0 lies before the
    // start. The deny rows read as status 6, an empty message, the optional tag, then the reason.
    // The tag row ends after its 2, as the failure comes before any reason is read. Four FF bytes
    // make the count -1.
    const std::vector<BadResult> cases = {
        {"one byte more", lift_snapshot(longer),
         "The buffer still has data after lifting its containing value"},
        {"one byte short", lift_snapshot(shorter),
         "Reading the requested value would read past the end of the buffer"},
        {"status index 0", lift_status({0, 0, 0, 0}), "Raw enum value doesn't match any cases"},
        {"status index 7", lift_status({0, 0, 0, 7}), "Raw enum value doesn't match any cases"},
        {"deny reason 0", lift_status({0, 0, 0, 6, 0, 0, 0, 0, 1, 0, 0, 0, 0}),
         "Raw enum value doesn't match any cases"},
        {"deny reason 5", lift_status({0, 0, 0, 6, 0, 0, 0, 0, 1, 0, 0, 0, 5}),
         "Raw enum value doesn't match any cases"},
        {"deny reason tag 2", lift_status({0, 0, 0, 6, 0, 0, 0, 0, 2}),
         "Unexpected optional tag; should be 0 or 1"},
        {"natural voice status 6",
         [] {
             BindingFrame::shared().guard([] {
                 FfiConverterTypeNaturalVoiceStatus::lift(engine_buffer({0, 0, 0, 6}));
             });
         },
         "Raw enum value doesn't match any cases"},
        {"negative list count",
         [] {
             BindingFrame::shared().guard([] {
                 FfiConverterSequenceString::lift(engine_buffer({0xFF, 0xFF, 0xFF, 0xFF}));
             });
         },
         "a negative length or count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Passes only if the child process dies and its error output matches, so ending for
        // another reason still fails the row.
        EXPECT_DEATH(c.lift(), std::string("Fatal error: ") + c.diagnostic);
    }
}

}  // namespace
}  // namespace intercom_engine
