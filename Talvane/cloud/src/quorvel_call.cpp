/*
 * Builds the HTTP POST for one named cloud function and reads the response back into either the
 * JSON under "result" or a failure. Nothing here sends or keeps anything: QuorvelLink makes the
 * request, gives it to its HTTP client and passes the response in with the same size limit. A
 * QuorvelError carries a sentence for the user, while a QuorvelDecodingError means an answer
 * arrived but had the wrong shape.
 */
#include "cloud/quorvel_call.hpp"

#include <QJsonDocument>
#include <QJsonParseError>

namespace talvane {

QString userFacingText(const QuorvelFailure& failure) {
    if (const auto* error = std::get_if<QuorvelError>(&failure)) return error->message;
    return std::get<QuorvelDecodingError>(failure).description;
}

QUrl functionURL(const QUrl& serverURL, const QString& function) {
    // Trailing slashes go first, so "/prod" and "/prod/" both give "/prod/functions/talvaneState"
    // for that function.
    QString path = serverURL.path();
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    QUrl url = serverURL;
    url.setPath(path + QStringLiteral("/functions/") + function);
    return url;
}

std::variant<HttpRequest, QuorvelError> makeFunctionRequest(const QuorvelConfig& config,
                                                             const QString& installationId,
                                                             const QString& function,
                                                             const QJsonObject& parameters,
                                                             std::chrono::milliseconds timeout) {
    if (config.appId.isEmpty()) return QuorvelError{quorvel_texts::notSetUp};
    HttpRequest request;
    request.method = "POST";
    request.url = functionURL(config.serverURL, function);
    request.timeout = timeout;
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("X-Parse-Application-Id", config.appId.toUtf8());
    if (!config.clientKey.isEmpty()) request.headers.emplace_back("X-Parse-Client-Key", config.clientKey.toUtf8());
    request.headers.emplace_back("X-Parse-Installation-Id", installationId.toUtf8());
    request.body = QJsonDocument(parameters).toJson(QJsonDocument::Compact);
    return request;
}

std::variant<QJsonValue, QuorvelFailure> readFunctionAnswer(const HttpResponse& response,
                                                            qsizetype maxBodyBytes) {
    // A failed or oversized exchange ends here, before its status or body is looked at.
    if (response.failure || response.body.size() > maxBodyBytes)
        return QuorvelFailure{QuorvelError{quorvel_texts::unreachable}};

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);

    // The status is judged before the parse error, so an error page that isn't JSON gives the
    // general sentence rather than a decoding failure.
    if (response.status >= 400) {
        // The service's own sentence when it sent one, even an empty one.
        const QJsonValue error = document.isObject() ? document.object().value(QLatin1String("error")) : QJsonValue();
        // The true marks the failure as the service's own answer, which isUnlinkError requires.
        return QuorvelFailure{
            QuorvelError{error.isString() ? error.toString() : quorvel_texts::somethingWrong, true}};
    }

    if (parseError.error != QJsonParseError::NoError)
        return QuorvelFailure{QuorvelDecodingError{
            QStringLiteral("The answer couldn't be read: it isn't JSON (%1).").arg(parseError.errorString())}};
    if (!document.isObject())
        return QuorvelFailure{QuorvelDecodingError{QStringLiteral("The answer couldn't be read: it isn't an object.")}};
    const QJsonValue result = document.object().value(QLatin1String("result"));
    // Only an absent member fails here; a null "result" is passed on for the record's decoder to
    // judge.
    if (result.isUndefined())
        return QuorvelFailure{QuorvelDecodingError{QStringLiteral("The answer couldn't be read: \"result\" is missing.")}};
    return result;
}

}  // namespace talvane
