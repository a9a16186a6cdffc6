#pragma once
#include "core/http_client.h"
#include "core/json.h"
#include "storage/plant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

// The result of one call to the research service: the JSON object the model returned and every https
// source it cited, first-seen order, no repeats (tracking query members and fragments removed).
struct ResearchPayload {
    Json output;
    QStringList sources;
};

using ResearchProgress = std::function<void(int percent, const QString& stage)>;

// Turns a name into an unsaved draft entry by asking the Responses API to research it on a short list of
// authoritative sites, answering in a strict schema built from the field catalogue. Nothing here touches
// the library. Callable from any thread; a set cancel flag ends the call with an HttpError (Cancelled).
//
// Failures: HttpError for the exchange, for a status other than 200 and for an answer that is not the
// service's JSON (serviceWide() tells a refused key, rate limit, server error, unknown model, redirect or
// lost connection from a problem with this one entry); FormatError for an
// answer that cannot be decoded; StateError for an incomplete answer, an answer without data and an
// unverified taxon. No message ever contains the API key or a response body.
class NewPlantResearch {
public:
    explicit NewPlantResearch(std::shared_ptr<HttpClient> http, const std::atomic_bool* cancel = nullptr);

    Plant research(const QString& apiKey, const QString& deviceId, const QString& latin, const QString& model,
                   const QString& id, const ResearchProgress& onProgress = {});
    Plant researchOther(const QString& apiKey, const QString& deviceId, const QString& kind, const QString& model,
                        const QString& name, const QString& id);

    ResearchPayload _call(const QString& apiKey, const QString& model, const QString& input,
                          const QStringList& allowedDomains, const QList<int>& fieldIds, bool includeTraits = false);

    static Json outputSchema(const QList<int>& fieldIds, bool includeTraits);
    static const QString Instructions;
    // Removes links, bare URLs, citation numbers and the brackets and lead-ins ("(source: …)") they leave
    // behind; trims.
    static QString cleanValue(const QString& value);
    // A cited address as the source set keeps it: without its fragment and its tracking query members
    // (utm_*, fbclid, gclid and the like); empty for anything but a valid https address.
    static QString cleanSource(const QString& address);
    // The request body of one call, members in the order the service documents.
    static QByteArray requestBody(const QString& model, const QString& input, const QStringList& allowedDomains,
                                  const QList<int>& fieldIds, bool includeTraits);
    // Reads a Responses API answer body (status 200) into a payload; a set cancel flag ends it.
    static ResearchPayload readResponse(const QByteArray& body, const std::atomic_bool* cancel = nullptr);
    // The error of an answer with a status other than 200: a refused key, a rate limit and a server failure
    // say what to do; a redirect and an unknown model are service-wide (every entry would fail alike).
    static HttpError statusError(const HttpResponse& response, const QString& model);
    // True when an error answer's body says the requested model does not exist or is not offered.
    static bool refusesModel(const QByteArray& body);

    static constexpr int TimeoutMs = 240'000;
    // Tests shorten the bound of one exchange.
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }

private:
    std::shared_ptr<HttpClient> http_;
    const std::atomic_bool* cancel_;
    int timeoutMs_ = TimeoutMs;
};
