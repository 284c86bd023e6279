/*
 * Turns the shared records and enumerations into JSON text and back by handing each type to the
 * generic codecs of schema.hpp.
 */
#include "proto/record_json.hpp"
#include "record_schemas.hpp"

namespace proto {

template <class Record>
Result<Record> record_from_json(std::string_view text) {
    return schema::read_whole<Record>(text);
}

template <class Record>
std::string record_to_json(const Record& record) {
    return schema::write_whole(record);
}

#define PROTO_RECORD_JSON(T)                                       \
    template Result<T> record_from_json<T>(std::string_view text); \
    template std::string record_to_json<T>(const T& record);

// The template bodies live in this source file, so other files can link only to the types
// instantiated in this list.
PROTO_RECORD_JSON(Target)
PROTO_RECORD_JSON(SignalKind)
PROTO_RECORD_JSON(CallEndReason)
PROTO_RECORD_JSON(Cue)
PROTO_RECORD_JSON(DenyReason)
PROTO_RECORD_JSON(Party)
PROTO_RECORD_JSON(StationInfo)
PROTO_RECORD_JSON(JoinRequest)
PROTO_RECORD_JSON(RolePreset)
PROTO_RECORD_JSON(TallySource)
PROTO_RECORD_JSON(StationReport)

#undef PROTO_RECORD_JSON

}  // namespace proto
