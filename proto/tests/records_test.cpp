// The shared records, read and written on their own and inside messages.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "proto/client_msg.hpp"
#include "proto/record_json.hpp"
#include "proto/records.hpp"
#include "proto/server_msg.hpp"
#include "reading_checks.hpp"

namespace {

using proto::CallEndReason;
using proto::Cue;
using proto::DenyReason;
using proto::JoinRequest;
using proto::Party;
using proto::record_from_json;
using proto::record_to_json;
using proto::RolePreset;
using proto::SignalKind;
using proto::StationInfo;
using proto::StationReport;
using proto::TallySource;
using proto::Target;

using proto_test::error_message;
using proto_test::ErrorCase;
using proto_test::expect_errors;

// Reads `text`, expects `expected`, and expects the value to be written as `written`.
template <class Record>
void expect_reads(const std::string& text, const Record& expected, const std::string& written) {
    // Unlike the helper of the same name in proto_test, this one also checks the written form,
    // which may differ from the text read: keys are put in order, unknown ones dropped and
    // defaults filled in.
    SCOPED_TRACE(text);
    auto r = record_from_json<Record>(text);
    // Returns from this helper only, so a failed case does not stop the calling test. It must come
    // before the two lines that dereference the result.
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(*r, expected);
    // Writes the value that was read, not `expected`, so this line covers reading and writing in
    // one pass.
    EXPECT_EQ(record_to_json(*r), written);
}

// The two default arguments match what the reader fills in for missing keys, program false and no
// group, so a call with three arguments describes a party read from its required keys alone.
Party party(std::string id, std::string name, std::string color, bool program = false,
            std::optional<std::string> group = std::nullopt) {
    Party p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.color = std::move(color);
    p.program = program;
    p.group = std::move(group);
    return p;
}

// Sets the four fields that the shortest station text in these tests carries. Everything else
// stays as StationInfo initialises it, and the tests count on that state being what a reader gives
// for missing keys.
StationInfo station(proto::StationId id, std::string name, std::string role,
                    std::vector<std::string> talking) {
    StationInfo s;
    s.id = id;
    s.name = std::move(name);
    s.role = std::move(role);
    s.talking = std::move(talking);
    return s;
}

// Leaves `role` and `face` untouched, which the tests take as the state of a request whose text
// has neither.
JoinRequest join_request(std::uint64_t id, std::string name, bool verified,
                         std::uint64_t asked_secs) {
    JoinRequest j;
    j.id = id;
    j.name = std::move(name);
    j.verified = verified;
    j.asked_secs = asked_secs;
    return j;
}

// A preset with nothing but a name is what `{"name":...}` must read as, so the defaults of
// RolePreset itself are under test wherever this is used as the expected value.
RolePreset preset_named(std::string name) {
    RolePreset p;
    p.name = std::move(name);
    return p;
}

// --- Party ----------------------------------------------------------------------

TEST(PartyRecord, ProgramDefaultsToFalseAndGroupIsLeftOutWhenAbsent) {
    const Party stage = party("stage", "Stage", "blue");
    // `program` is written even when it is false, while an absent group leaves no key behind. Each
    // of the five readings that follow must end in this same text.
    const std::string written = R"({"id":"stage","name":"Stage","color":"blue","program":false})";
    expect_reads<Party>(R"({"id":"stage","name":"Stage","color":"blue"})", stage, written);
    // A null group is the same as a missing one, and it is not written back as null.
    expect_reads<Party>(R"({"id":"stage","name":"Stage","color":"blue","group":null})", stage,
                        written);
    expect_reads<Party>(R"({"color":"blue","x":[1],"name":"Stage","id":"stage"})", stage, written);
    // The array form may stop early once the fields without a default are there: after three
    // elements, `program` and `group` take their defaults. A null in the fifth place does the same
    // for `group`.
    expect_reads<Party>(R"(["stage","Stage","blue"])", stage, written);
    expect_reads<Party>(R"(["stage","Stage","blue",false,null])", stage, written);
    expect_reads<Party>(
        R"({"id":"sec","name":"Security","color":"red","program":true,"group":"Crew"})",
        party("sec", "Security", "red", true, "Crew"),
        R"({"id":"sec","name":"Security","color":"red","program":true,"group":"Crew"})");
    expect_reads<Party>(R"(["pgm","Program","white",true])", party("pgm", "Program", "white", true),
                        R"({"id":"pgm","name":"Program","color":"white","program":true})");
}

TEST(PartyRecord, ReadingErrors) {
    // An array that is too short names all 5 fields, although 3 are enough to read:
    // `["stage","Stage"]` fails because `color` has no default. Only surplus elements give the "in
    // sequence" wording. The fourth element null fails because `program` has a default but is not
    // optional, just as it does in the object form.
    expect_errors<Party>({
        {R"({"id":"stage","name":"Stage","color":"blue","program":null})",
         "invalid type: unit value, expected a boolean"},
        {R"({"id":"stage","name":"Stage"})", "missing field `color`"},
        {R"({"name":"Stage"})", "missing field `id`"},
        {R"({"ID":"stage","name":"Stage","color":"blue"})", "missing field `id`"},
        {R"({"id":"stage","id":"stage","name":"Stage","color":"blue"})", "duplicate field `id`"},
        {R"({"id":5,"name":"Stage","color":"blue"})",
         "invalid type: integer `5`, expected a string"},
        {R"({"id":"stage","name":"Stage","color":"blue","group":7})",
         "invalid type: integer `7`, expected a string"},
        {R"(["stage","Stage"])", "invalid length 2, expected struct Party with 5 elements"},
        {R"([])", "invalid length 0, expected struct Party with 5 elements"},
        {R"(["stage","Stage","blue",false,null,1])",
         "invalid length 6, expected 5 elements in sequence"},
        {R"(["stage","Stage","blue",null])", "invalid type: unit value, expected a boolean"},
        {R"("stage")", R"(invalid type: string "stage", expected struct Party)"},
        {R"(null)", "invalid type: unit value, expected struct Party"},
        {R"({"id":"stage","name":"Stage","color":"blue"} {})", "trailing characters"},
    });
}

// --- RolePreset -----------------------------------------------------------------

TEST(RolePresetRecord, MissingKeysTakeTheirValuesAndTalkIsAlwaysWritten) {
    const RolePreset camera = preset_named("Camera");
    // `listen` and `talk` are written in every case, empty or null, while `groups`, `positions`,
    // `local_only` and `manages` are left out at their defaults.
    const std::string written = R"({"name":"Camera","listen":[],"talk":null})";
    expect_reads<RolePreset>(R"({"name":"Camera"})", camera, written);
    // The three optional fields take null as absent. `listen`, `positions` and `local_only` do
    // not, as the reading errors further down show.
    expect_reads<RolePreset>(R"({"name":"Camera","talk":null,"groups":null,"manages":null})",
                             camera, written);
    expect_reads<RolePreset>(R"(["Camera"])", camera, written);
    // The elements are, in order, name, listen, talk, groups, positions, local_only and manages.
    // Moving a field in the record would change what such an array means.
    expect_reads<RolePreset>(R"(["Camera",[],null,null,[],false,null])", camera, written);
}

TEST(RolePresetRecord, EmptyTalkListMeansNoPartyAndNullMeansAny) {
    RolePreset mute = preset_named("Viewer");
    // An optional that holds an empty list is not the same as an empty optional. The first is
    // written `[]` and the second null, and both must survive reading and writing, as merging them
    // would turn "no party" into "any party".
    mute.talk = std::vector<std::string>{};
    expect_reads<RolePreset>(R"({"name":"Viewer","talk":[]})", mute,
                             R"({"name":"Viewer","listen":[],"talk":[]})");
    auto any = record_from_json<RolePreset>(R"({"name":"Viewer","talk":null})");
    ASSERT_TRUE(any) << any.error().what();
    // Checked on the optional itself, so a reader that turned null into an empty list would fail
    // here.
    EXPECT_FALSE(any->talk.has_value());
}

TEST(RolePresetRecord, WritesEveryKeyInOrderWhenSet) {
    RolePreset director = preset_named("Director");
    director.listen = {"stage", "pgm"};
    director.talk = std::vector<std::string>{"stage"};
    director.groups = std::vector<std::string>{"Production"};
    // `positions` is a plain list and `groups` an optional one, which is why only `groups` is
    // given a whole vector object here and may be null in the text.
    director.positions = {"td"};
    director.local_only = true;
    director.manages = true;
    // Fixes the order of the keys when each one is set. The same text serves as input and as
    // expected output, so nothing may be lost or moved in between.
    const std::string written =
        R"({"name":"Director","listen":["stage","pgm"],"talk":["stage"],"groups":["Production"],)"
        R"("positions":["td"],"local_only":true,"manages":true})";
    expect_reads<RolePreset>(written, director, written);
    expect_reads<RolePreset>(
        R"(["Director",["stage","pgm"],["stage"],["Production"],["td"],true,true])", director,
        written);

    // `manages` has three states: absent, false and true. An explicit false is written, while
    // `local_only`, a plain boolean, is left out when false.
    RolePreset not_manager = preset_named("Camera");
    not_manager.manages = false;
    expect_reads<RolePreset>(R"({"name":"Camera","manages":false})", not_manager,
                             R"({"name":"Camera","listen":[],"talk":null,"manages":false})");
}

TEST(RolePresetRecord, ReadingErrors) {
    // A list's element fails with the element's own error: in `["a",1]` the complaint is about the
    // integer, and neither the field nor the index is named. A lone string is not taken as a list
    // of one. The eight-element array has one null too many and is refused for its length.
    expect_errors<RolePreset>({
        {R"({"listen":[]})", "missing field `name`"},
        {R"({"name":"Camera","listen":null})", "invalid type: unit value, expected a sequence"},
        {R"({"name":"Camera","positions":null})", "invalid type: unit value, expected a sequence"},
        {R"({"name":"Camera","local_only":null})", "invalid type: unit value, expected a boolean"},
        {R"({"name":"Camera","listen":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"name":"Camera","talk":"stage"})",
         R"(invalid type: string "stage", expected a sequence)"},
        {R"({"name":"Camera","manages":"yes"})",
         R"(invalid type: string "yes", expected a boolean)"},
        {R"({"name":"Camera","talk":[],"talk":[]})", "duplicate field `talk`"},
        {R"([])", "invalid length 0, expected struct RolePreset with 7 elements"},
        {R"(["Camera",[],null,null,[],false,null,1])",
         "invalid length 8, expected 7 elements in sequence"},
        {R"(7)", "invalid type: integer `7`, expected struct RolePreset"},
    });
}

// --- StationInfo and JoinRequest ------------------------------------------------

TEST(StationInfoRecord, WritesFeedAndCameraAlwaysAndTheRestOnlyWhenSet) {
    StationInfo plain = station(4, "Cam 4", "Camera", {});
    // `feed` and `camera` are written even at their defaults. `remote`, `guest`, `photo` and
    // `color` have no key here, because they are false or absent.
    const std::string plain_text =
        R"({"id":4,"name":"Cam 4","role":"Camera","talking":[],"feed":false,"camera":null})";
    expect_reads<StationInfo>(R"({"id":4,"name":"Cam 4","role":"Camera","talking":[]})", plain,
                              plain_text);
    // Giving a default outright makes no difference: `"remote":false` is read and then left out
    // when written.
    expect_reads<StationInfo>(
        R"({"id":4,"name":"Cam 4","role":"Camera","talking":[],"camera":null,"remote":false})",
        plain, plain_text);

    StationInfo full = station(5, "Cam 5", "Camera", {"stage", "crew"});
    full.feed = true;
    // The largest u16; the reading errors below show 70000 being refused for the same key.
    full.camera = 65535;
    full.remote = true;
    full.guest = true;
    // `face` is a member of its own in the struct but has no key of its own in JSON: its photo and
    // color stand directly among the station's keys.
    full.face.photo = "https://example.org/p.jpg";
    full.face.color = "#112233";
    // The station's own keys come first and the face keys last, whatever order they were read in.
    const std::string full_text =
        R"({"id":5,"name":"Cam 5","role":"Camera","talking":["stage","crew"],"feed":true,)"
        R"("camera":65535,"remote":true,"guest":true,"photo":"https://example.org/p.jpg",)"
        R"("color":"#112233"})";
    expect_reads<StationInfo>(full_text, full, full_text);
    // The face keys may stand anywhere among the station's own keys.
    expect_reads<StationInfo>(
        R"({"color":"#112233","id":5,"guest":true,"name":"Cam 5","photo":"https://example.org/p.jpg",)"
        R"("role":"Camera","remote":true,"talking":["stage","crew"],"camera":65535,"feed":true})",
        full, full_text);
}

TEST(StationInfoRecord, FaceKeysAreMatchedWithCaseAndMayBeNull) {
    StationInfo s = station(1, "A", "crew", {});
    s.face.color = "#abcdef";
    // Three keys look like a photo and none of them sets one: `Photo` differs in case, `photo` is
    // null, and the one inside `extra` belongs to a skipped value. Only the color is left to be
    // written.
    expect_reads<StationInfo>(
        R"({"id":1,"name":"A","role":"crew","talking":[],"Photo":"p","photo":null,)"
        R"("color":"#abcdef","extra":{"photo":"q"}})",
        s,
        R"({"id":1,"name":"A","role":"crew","talking":[],"feed":false,"camera":null,)"
        R"("color":"#abcdef"})");
}

TEST(StationInfoRecord, ReadingErrors) {
    // Unlike Party, this record has no array form; it is refused as a sequence even with the four
    // required values in place. A repeated face key is a duplicate even when the second value is
    // null, as with `color`. In the text without `name` that also repeats `photo`, the missing key
    // is reported; the same repetition in a complete station is reported as a duplicate.
    expect_errors<StationInfo>({
        {R"({"id":1,"name":"A","role":"r","talking":[],"camera":70000})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"id":1,"role":"r"})", "missing field `name`"},
        {R"({"name":"A","role":"r","talking":[]})", "missing field `id`"},
        {R"({"id":1,"name":"A","role":"r"})", "missing field `talking`"},
        {R"({"id":1,"name":"A","role":"r","talking":null})",
         "invalid type: unit value, expected a sequence"},
        {R"({"id":1,"name":"A","role":"r","talking":[],"feed":null})",
         "invalid type: unit value, expected a boolean"},
        {R"({"id":1,"name":"A","role":"r","talking":[],"guest":null})",
         "invalid type: unit value, expected a boolean"},
        {R"({"id":1,"id":1,"name":"A","role":"r","talking":[]})", "duplicate field `id`"},
        {R"({"id":1,"name":"A","role":"r","talking":[],"photo":"a","photo":"b"})",
         "duplicate field `photo`"},
        {R"({"color":"#000000","id":1,"name":"A","role":"r","talking":[],"color":null})",
         "duplicate field `color`"},
        // The station's own required keys are judged before the face.
        {R"({"id":1,"role":"r","talking":[],"photo":"a","photo":"b"})", "missing field `name`"},
        {R"({"id":1,"name":"A","role":"r","talking":[],"photo":5})",
         "invalid type: integer `5`, expected a string"},
        {R"([1,"A","r",[]])", "invalid type: sequence, expected struct StationInfo"},
        {R"("A")", R"(invalid type: string "A", expected struct StationInfo)"},
    });
}

TEST(JoinRequestRecord, RoleIsLeftOutWhenEmptyAndFaceKeysComeLast) {
    const JoinRequest plain = join_request(9, "Ann", false, 0);
    expect_reads<JoinRequest>(R"({"id":9,"name":"Ann","verified":false,"asked_secs":0})", plain,
                              R"({"id":9,"name":"Ann","verified":false,"asked_secs":0})");
    // `role` is a plain string whose empty value means not given, so an empty text and a missing
    // key read alike and neither is written. Null is not accepted for it.
    expect_reads<JoinRequest>(R"({"role":"","id":9,"name":"Ann","verified":false,"asked_secs":0})",
                              plain, R"({"id":9,"name":"Ann","verified":false,"asked_secs":0})");

    // The largest u64, which a detour through a 64-bit float would round up to 2^64; it must come
    // back with all its digits.
    JoinRequest full = join_request(std::numeric_limits<std::uint64_t>::max(), "Bo", true, 12);
    full.role = "crew";
    full.face.photo = "https://example.org/b.png";
    full.face.color = "#ABCDEF";
    // `role` stands after the four keys that are written in every case and before the face keys.
    // The next reading gives the same keys in another order and still has to end in this text.
    const std::string full_text =
        R"({"id":18446744073709551615,"name":"Bo","verified":true,"asked_secs":12,"role":"crew",)"
        R"("photo":"https://example.org/b.png","color":"#ABCDEF"})";
    expect_reads<JoinRequest>(full_text, full, full_text);
    expect_reads<JoinRequest>(
        R"({"photo":"https://example.org/b.png","color":"#ABCDEF","role":"crew","asked_secs":12,)"
        R"("verified":true,"name":"Bo","id":18446744073709551615})",
        full, full_text);
}

TEST(JoinRequestRecord, ReadingErrors) {
    // `verified` and `asked_secs` must be given even when they are false and 0, unlike `role`. The
    // duplicate rule for face keys holds here as it does for stations, and so does the refusal of
    // the array form.
    expect_errors<JoinRequest>({
        {R"({"id":9,"name":"Ann","asked_secs":0})", "missing field `verified`"},
        {R"({"id":9,"name":"Ann","verified":false})", "missing field `asked_secs`"},
        {R"({"id":9,"name":"Ann","verified":false,"asked_secs":0,"role":null})",
         "invalid type: unit value, expected a string"},
        {R"({"id":9,"name":"Ann","verified":"no","asked_secs":0})",
         R"(invalid type: string "no", expected a boolean)"},
        {R"({"id":-9,"name":"Ann","verified":false,"asked_secs":0})",
         "invalid value: integer `-9`, expected u64"},
        {R"({"id":9,"name":"Ann","verified":false,"asked_secs":0,"color":"a","color":"b"})",
         "duplicate field `color`"},
        {R"([9,"Ann",false,0])", "invalid type: sequence, expected struct JoinRequest"},
    });
}

// --- TallySource and StationReport ----------------------------------------------

TEST(TallySourceRecord, EveryKeyIsRequired) {
    // `preview` is left as the struct initialises it, and the text below expects it to be false.
    TallySource cam;
    cam.id = 3;
    cam.name = "Cam 3";
    cam.program = true;
    const std::string written = R"({"id":3,"name":"Cam 3","program":true,"preview":false})";
    expect_reads<TallySource>(written, cam, written);
    expect_reads<TallySource>(R"([3,"Cam 3",true,false])", cam, written);
    // No key has a default, so a false `preview` must still be sent, where Party would fill in a
    // missing `program`. For the same reason the array needs exactly four elements: three are too
    // few and five too many.
    expect_errors<TallySource>({
        {R"({"id":3,"name":"Cam 3","program":true})", "missing field `preview`"},
        {R"({"id":65536,"name":"Cam 3","program":true,"preview":false})",
         "invalid value: integer `65536`, expected u16"},
        {R"([3,"Cam 3",true])", "invalid length 3, expected struct TallySource with 4 elements"},
        {R"([3,"Cam 3",true,false,false])", "invalid length 5, expected 4 elements in sequence"},
        {R"(true)", "invalid type: boolean `true`, expected struct TallySource"},
    });
}

TEST(StationReportRecord, ReadsIntegersAsFloatsAndWritesNonFiniteAsNull) {
    StationReport report;
    report.rtt_ms = 12.0f;
    report.jitter_ms = 40.5f;
    report.route = "wired";
    const std::string written = R"({"rtt_ms":12.0,"jitter_ms":40.5,"route":"wired"})";
    // The integer 12 is taken as a float and comes back as `12.0`, so the written text need not
    // repeat the spelling that was read.
    expect_reads<StationReport>(R"({"rtt_ms":12,"jitter_ms":40.5,"route":"wired"})", report,
                                written);
    // `4.05e1` is 40.5, a value that 32 bits hold exactly, so the comparison needs no tolerance.
    expect_reads<StationReport>(R"([12,4.05e1,"wired"])", report, written);

    report.rtt_ms = std::numeric_limits<float>::infinity();
    // Only the writer is used here, because the text it gives cannot be read back: the first
    // reading error below is this same text.
    EXPECT_EQ(record_to_json(report), R"({"rtt_ms":null,"jitter_ms":40.5,"route":"wired"})");

    expect_errors<StationReport>({
        {R"({"rtt_ms":null,"jitter_ms":40.5,"route":"wired"})",
         "invalid type: unit value, expected f32"},
        {R"({"rtt_ms":1,"jitter_ms":2})", "missing field `route`"},
        {R"([1,2])", "invalid length 2, expected struct StationReport with 3 elements"},
        {R"([1,2,"r",4])", "invalid length 4, expected 3 elements in sequence"},
    });
}

// --- Target and CallEndReason ---------------------------------------------------

TEST(TargetRecord, TagMayBeANameOrAVariantIndex) {
    const std::string station_text = R"({"type":"station","id":5})";
    const std::string party_text = R"({"type":"party","id":"stage"})";
    // The tag is found wherever it stands, and writing puts it first again.
    expect_reads<Target>(R"({"id":5,"type":"station"})", Target::station(5), station_text);
    // Index 0 is station and index 1 is party, following the order of the variants. A message's
    // own tag does not allow this. The index is only a way of reading: the name is what gets
    // written. Reordering the variants would silently change the meaning of such texts.
    expect_reads<Target>(R"({"type":0,"id":5})", Target::station(5), station_text);
    expect_reads<Target>(R"(["station",5])", Target::station(5), station_text);
    expect_reads<Target>(R"({"type":"station","id":4294967295,"x":{}})",
                         Target::station(4294967295u), R"({"type":"station","id":4294967295})");
    expect_reads<Target>(R"(["party","stage"])", Target::party("stage"), party_text);
    expect_reads<Target>(R"({"type":1,"id":"stage"})", Target::party("stage"), party_text);
    expect_reads<Target>(R"([1,"stage"])", Target::party("stage"), party_text);
}

TEST(TargetRecord, ReadingErrors) {
    // The kind of `id` depends on the tag: a number for a station, a string for a party. The index
    // must be an integer below 2, so 2 is an invalid value, whereas 1.0 is a float and an invalid
    // type. With two variants the names are joined by "or"; longer lists begin with "one of".
    expect_errors<Target>({
        {R"({"type":"station","id":"5"})", R"(invalid type: string "5", expected u32)"},
        {R"({"type":"party","id":5})", "invalid type: integer `5`, expected a string"},
        {R"({"type":"Station","id":5})",
         "unknown variant `Station`, expected `station` or `party`"},
        {R"({"type":2,"id":5})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {R"({"type":true,"id":5})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"type":1.0,"id":5})",
         "invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"type":null,"id":5})", "invalid type: unit value, expected variant identifier"},
        {R"({"id":5})", "missing field `type`"},
        {R"({"type":"station"})", "missing field `id`"},
        {R"({"type":"station","type":"station","id":5})", "duplicate field `type`"},
        {R"({"type":"station","id":5,"id":6})", "duplicate field `id`"},
        {R"(["station"])",
         "invalid length 0, expected struct variant Target::Station with 1 element"},
        {R"(["party"])", "invalid length 0, expected struct variant Target::Party with 1 element"},
        {R"(["station",1,2])", "invalid length 2, expected 1 element in sequence"},
        {R"([])", "missing field `type`"},
        {R"("station")",
         R"(invalid type: string "station", expected internally tagged enum Target)"},
        {R"(5)", "invalid type: integer `5`, expected internally tagged enum Target"},
    });
}

TEST(CallEndReasonRecord, WritesTagFirstAndUnitVariantsAlone) {
    // Fields arrive in reverse here, with the tag last, and are written in declaration order
    // behind the tag.
    expect_reads<CallEndReason>(R"({"by_name":"Camera 2","by":7,"type":"answered"})",
                                CallEndReason::Answered{7, "Camera 2"},
                                R"({"type":"answered","by":7,"by_name":"Camera 2"})");
    expect_reads<CallEndReason>(R"(["answered",7,"Camera 2"])",
                                CallEndReason::Answered{7, "Camera 2"},
                                R"({"type":"answered","by":7,"by_name":"Camera 2"})");
    expect_reads<CallEndReason>(R"({"type":"declined","by_name":"Camera 2"})",
                                CallEndReason::Declined{"Camera 2"},
                                R"({"type":"declined","by_name":"Camera 2"})");
    // Cancelled has no fields, so `by` is an unknown key: it is skipped on reading and gone from
    // the written text.
    expect_reads<CallEndReason>(R"({"type":"cancelled","by":3})", CallEndReason::Cancelled{},
                                R"({"type":"cancelled"})");
    // The second `by` is neither a duplicate nor a wrong type, because no_answer has no such field
    // to compare it with.
    expect_reads<CallEndReason>(R"({"type":"no_answer","by":3,"by":[]})", CallEndReason::NoAnswer{},
                                R"({"type":"no_answer"})");
    expect_reads<CallEndReason>(R"(["unavailable"])", CallEndReason::Unavailable{},
                                R"({"type":"unavailable"})");
    // The index counts from 0 in the order answered, declined, cancelled, no_answer, unavailable,
    // so 4 is the last one and 1 is declined.
    expect_reads<CallEndReason>(R"({"type":4})", CallEndReason::Unavailable{},
                                R"({"type":"unavailable"})");
    expect_reads<CallEndReason>(R"({"type":1,"by_name":"B"})", CallEndReason::Declined{"B"},
                                R"({"type":"declined","by_name":"B"})");
}

TEST(CallEndReasonRecord, ReadingErrors) {
    // Five variants make 5 the first index out of range. Lengths leave out the tag as in messages:
    // `["answered",7]` has length 1 where 2 are needed, and `["cancelled",1]` has one more than
    // the zero that fit. A bare string such as `"cancelled"` is not accepted, although the unit
    // enumerations below are written in just that way.
    expect_errors<CallEndReason>({
        {R"({"type":"answered","by_name":"Camera 2"})", "missing field `by`"},
        {R"({"type":"declined"})", "missing field `by_name`"},
        {R"({"by":7,"by_name":"Camera 2"})", "missing field `type`"},
        {R"({"type":"hung_up"})",
         "unknown variant `hung_up`, expected one of `answered`, `declined`, `cancelled`, "
         "`no_answer`, `unavailable`"},
        {R"({"type":5})", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {R"(["answered",7])",
         "invalid length 1, expected struct variant CallEndReason::Answered with 2 elements"},
        {R"(["declined"])",
         "invalid length 0, expected struct variant CallEndReason::Declined with 1 element"},
        {R"(["cancelled",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["answered",7,"A",1])", "invalid length 3, expected 2 elements in sequence"},
        {R"("cancelled")",
         R"(invalid type: string "cancelled", expected internally tagged enum CallEndReason)"},
    });
}

// --- Unit enumerations ----------------------------------------------------------

TEST(UnitEnumerations, AreWrittenAsTheirNames) {
    // The quotes belong to the expected text, since a single enumeration value is a complete JSON
    // string. The names are lower case with underscores, so SignIn becomes `sign_in`. They are
    // part of the protocol, so renaming one breaks reading at the other end.
    EXPECT_EQ(record_to_json(SignalKind::Ping), R"("ping")");
    EXPECT_EQ(record_to_json(SignalKind::Call), R"("call")");
    EXPECT_EQ(record_to_json(Cue::Standby), R"("standby")");
    EXPECT_EQ(record_to_json(Cue::Ready), R"("ready")");
    EXPECT_EQ(record_to_json(Cue::Go), R"("go")");
    EXPECT_EQ(record_to_json(Cue::Clear), R"("clear")");
    EXPECT_EQ(record_to_json(DenyReason::SignIn), R"("sign_in")");
    EXPECT_EQ(record_to_json(DenyReason::Declined), R"("declined")");
    EXPECT_EQ(record_to_json(DenyReason::NoAnswer), R"("no_answer")");
    EXPECT_EQ(record_to_json(DenyReason::Removed), R"("removed")");
    // These loops list the values by hand, as do the checks above, so a new enumerator is not
    // covered until it is added to both.
    for (auto kind : {SignalKind::Ping, SignalKind::Call}) {
        EXPECT_EQ(*record_from_json<SignalKind>(record_to_json(kind)), kind);
    }
    for (auto cue : {Cue::Standby, Cue::Ready, Cue::Go, Cue::Clear}) {
        EXPECT_EQ(*record_from_json<Cue>(record_to_json(cue)), cue);
    }
    for (auto reason :
         {DenyReason::SignIn, DenyReason::Declined, DenyReason::NoAnswer, DenyReason::Removed}) {
        EXPECT_EQ(*record_from_json<DenyReason>(record_to_json(reason)), reason);
    }
}

TEST(UnitEnumerations, AlsoReadFromAnObjectWithTheNameAsItsOnlyKey) {
    // The value under the key must say nothing: null and an empty object are both taken, and
    // whitespace does not matter. Writing always uses the plain string, so these object forms
    // occur only in input.
    for (const char* text :
         {R"("removed")", R"({"removed":null})", R"({"removed":{}})", R"( { "removed" : { } } )"}) {
        SCOPED_TRACE(text);
        auto r = record_from_json<DenyReason>(text);
        ASSERT_TRUE(r) << r.error().what();
        EXPECT_EQ(*r, DenyReason::Removed);
    }
    auto cue = record_from_json<Cue>(R"({"go":null})");
    ASSERT_TRUE(cue) << cue.error().what();
    EXPECT_EQ(*cue, Cue::Go);
}

TEST(UnitEnumerations, ReadingErrors) {
    expect_errors<SignalKind>({
        {R"("Ping")", "unknown variant `Ping`, expected `ping` or `call`"},
        {R"({"PING":null})", "unknown variant `PING`, expected `ping` or `call`"},
    });
    expect_errors<Cue>({
        {R"("")", "unknown variant ``, expected one of `standby`, `ready`, `go`, `clear`"},
    });
    // An object needs exactly one key, so `{}` and two keys give the same error. The key is looked
    // up like a plain name, and its value must be empty: a number, a filled object and even an
    // empty array are refused. An index such as 3 does not stand for a name here, unlike in the
    // tags of Target and CallEndReason.
    expect_errors<DenyReason>({
        {R"({"removed":1})", "invalid type: integer `1`, expected unit"},
        {R"({"removed":{"a":1}})", "invalid type: map, expected unit"},
        {R"({"removed":[]})", "invalid type: sequence, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"removed":null,"declined":null})",
         "invalid value: map, expected map with a single key"},
        {R"({"bogus":null})",
         "unknown variant `bogus`, expected one of `sign_in`, `declined`, `no_answer`, `removed`"},
        {R"(3)", "invalid type: integer `3`, expected string or map"},
        {R"(null)", "invalid type: unit value, expected string or map"},
        {R"(["removed"])", "invalid type: sequence, expected string or map"},
    });
}

// --- Records inside messages ----------------------------------------------------

TEST(RecordsInMessages, ReadByTheirOwnRulesAtEveryDepth) {
    // The target keeps its array form and its numeric tag inside the message, although the
    // message's own tag has to be a name.
    auto text = proto::ClientMsg::from_json(R"({"type":"text","to":[1,"stage"],"text":"hi"})");
    ASSERT_TRUE(text) << text.error().what();
    EXPECT_EQ(text->get_if<proto::ClientMsg::Text>()->to, Target::party("stage"));

    // Joins two other spellings: the kind as an object with one key, and a target object whose tag
    // is index 0, a station.
    auto signal = proto::ClientMsg::from_json(
        R"({"type":"signal","kind":{"call":{}},"to":{"type":0,"id":4}})");
    ASSERT_TRUE(signal) << signal.error().what();
    EXPECT_EQ(signal->get_if<proto::ClientMsg::Signal>()->kind, SignalKind::Call);
    EXPECT_EQ(signal->get_if<proto::ClientMsg::Signal>()->to, Target::station(4));

    // A party and a preset in array form, each within a list. Their missing trailing fields take
    // the same defaults as when the records are read alone, which is what the two comparisons
    // check.
    auto roles = proto::ServerMsg::from_json(
        R"({"type":"parties","parties":[["stage","Stage","blue"]],"roles":[["Camera"]]})");
    ASSERT_TRUE(roles) << roles.error().what();
    EXPECT_EQ(roles->get_if<proto::ServerMsg::Parties>()->parties,
              std::vector<Party>{party("stage", "Stage", "blue")});
    EXPECT_EQ(roles->get_if<proto::ServerMsg::Parties>()->roles,
              std::vector<RolePreset>{preset_named("Camera")});
}

TEST(RecordsInMessages, AnErrorInsideARecordFailsTheWholeMessage) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The wording is the same as when the record is read alone, with no hint of the field or list
    // element it came from. In the first roster the first station is complete and the second lacks
    // `talking`, and still the whole message fails; no partial list is returned.
    const Case cases[] = {
        {R"({"type":"roster","stations":[{"id":1,"name":"A","role":"r","talking":[]},)"
         R"({"id":2,"name":"B","role":"r"}]})",
         "missing field `talking`"},
        {R"({"type":"roster","stations":[[1,"A","r",[]]]})",
         "invalid type: sequence, expected struct StationInfo"},
        {R"({"type":"requests","requests":[[9,"Ann",false,0]]})",
         "invalid type: sequence, expected struct JoinRequest"},
        {R"({"type":"welcome","station_id":1,"parties":[{"id":"a","name":"A"}]})",
         "missing field `color`"},
        {R"({"type":"welcome","station_id":1,"parties":[],"roles":[{"name":"R","listen":null}]})",
         "invalid type: unit value, expected a sequence"},
        {R"({"type":"tally","connected":true,"sources":[[1,"Cam 1",false]]})",
         "invalid length 3, expected struct TallySource with 4 elements"},
        {R"({"type":"call_ended","id":1,"reason":{"type":9}})",
         "invalid value: integer `9`, expected variant index 0 <= i < 5"},
        {R"({"type":"denied","message":"no","reason":{}})",
         "invalid value: map, expected map with a single key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = proto::ServerMsg::from_json(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
        // Errors in a message's fields stand at its closing bracket.
        EXPECT_EQ(r.error().line(), 1u);
        // The texts have one line and end in the message's closing bracket, so its column, counted
        // from 1, equals the length in bytes. This holds even when the faulty record lies deep
        // inside. A case with text after the bracket or with a line break would not fit this
        // check.
        EXPECT_EQ(r.error().column(), std::string_view(c.text).size());
    }
}

}  // namespace
