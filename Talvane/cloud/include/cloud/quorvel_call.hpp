#pragma once

// One cloud-function call of the organisation service, without the I/O: the request it makes and
// what its answer means. Every operation is a POST of a JSON object to "functions/<name>" under
// the service address; the answer's "result" member holds the record the caller asked for.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <variant>

#include "cloud/quorvel_config.hpp"
#include "platform/http_client.hpp"

namespace talvane {

// A failure with a sentence for the user; service texts are carried unchanged.
struct QuorvelError {
    QString message;
    bool operator==(const QuorvelError&) const = default;
};

// An answer that arrived but whose "result" is not the record asked for.
struct QuorvelDecodingError {
    QString description;
    bool operator==(const QuorvelDecodingError&) const = default;
};

using QuorvelFailure = std::variant<QuorvelError, QuorvelDecodingError>;

// The sentence shown for a failure.
QString userFacingText(const QuorvelFailure& failure);

namespace quorvel_texts {
inline const QString notSetUp = QStringLiteral(
    "The Talvane isn't set up for Quorvel yet: add ParseAppId to Config.local.plist.");
inline const QString unreachable = QStringLiteral(
    "Can't reach Quorvel right now. The intercom keeps working; check this computer's internet.");
inline const QString somethingWrong = QStringLiteral("Something went wrong. Try again.");
}  // namespace quorvel_texts

// The service address with "functions/<name>" appended after exactly one "/".
QUrl functionURL(const QUrl& serverURL, const QString& function);

// The request for `function` with `parameters`, or the set-up error when no application id is
// configured (then nothing may be sent). The client key header is left out when there is none.
std::variant<HttpRequest, QuorvelError> makeFunctionRequest(const QuorvelConfig& config,
                                                             const QString& installationId,
                                                             const QString& function,
                                                             const QJsonObject& parameters,
                                                             std::chrono::milliseconds timeout);

// The "result" member of an answer, or why there is none. An answer of more than `maxBodyBytes`
// counts as a transport failure: no record of this service comes near that size.
std::variant<QJsonValue, QuorvelFailure> readFunctionAnswer(const HttpResponse& response,
                                                            qsizetype maxBodyBytes);

}  // namespace talvane
