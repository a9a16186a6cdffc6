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
// source it cited, first-seen order, no repeats.
struct ResearchPayload {
    Json output;
    QStringList sources;
};

using ResearchProgress = std::function<void(int percent, const QString& stage)>;

// Turns a name into an unsaved draft entry by asking the Responses API to research it on a short list of
// authoritative sites, answering in a strict schema built from the field catalogue. Nothing here touches
// the library. Callable from any thread; a set cancel flag ends the call with an HttpError (Cancelled).
//
// Failures: HttpError for the exchange and for a status other than 200 (serviceWide() tells a refused key,
// rate limit, server error or lost connection from a problem with this one entry); FormatError for an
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
    // Removes links, bare URLs, citation numbers and the brackets they leave behind; trims.
    static QString cleanValue(const QString& value);
    // The request body of one call, members in the order the service documents.
    static QByteArray requestBody(const QString& model, const QString& input, const QStringList& allowedDomains,
                                  const QList<int>& fieldIds, bool includeTraits);
    // Reads a Responses API answer body (status 200) into a payload.
    static ResearchPayload readResponse(const QByteArray& body);

    static constexpr int TimeoutMs = 240'000;
    // Tests shorten the bound of one exchange.
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }

private:
    std::shared_ptr<HttpClient> http_;
    const std::atomic_bool* cancel_;
    int timeoutMs_ = TimeoutMs;
};
