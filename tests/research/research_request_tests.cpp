/*
 * Checks how a research request is built and how its answer becomes a plant, with a scripted
 * server in place of the research service. A test sets the answer, calls NewPlantResearch, and
 * then compares both the resulting plant or error and the requests that the server recorded.
 * Answers are nested: the plant facts are JSON text inside the service's own JSON envelope, which
 * responsesAnswer() builds. The last two tests call the response reader and the text cleaning
 * directly, without a server.
 */
#include "research/research.h"
#include "research/research_test_server.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

// The beginning and the last four characters matter: the scripted error below repeats them in
// masked form, and the test searches the error text for the beginning.
const QString Key = QStringLiteral("sk-test-SECRET-0123456789abcdef");

// Builds the inner plant JSON only; callers dump it to text and wrap it in the envelope. The
// accepted name is fixed, so a test can ask for another name and see which one the plant keeps.
Json fieldsAnswer(const Json& fields, bool verified = true, const Json& traits = Json::object())
{
    return Json{{"verified", verified},
                {"accepted_name", "Acer rubrum"},
                {"name_status", "accepted"},
                {"fields", fields},
                {"traits", traits}};
}

// Every text row filled, so the first pass is the only one.
Json allRows(const QString& value)
{
    Json fields = Json::object();
    for (int row : Catalog::textRows())
        fields[QString::number(row).toStdString()] = value.toStdString();
    return fields;
}

// Each test gets a new server, so request counts start at zero.
class ResearchRequestTest : public ::testing::Test {
protected:
    void SetUp() override { loadReferenceAssets(); }
    ResearchTestServer server;
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();

    // Sets the answer for later requests until it is replaced, so both passes of one research call
    // receive the same body.
    void answer(const Json& body, int status = 200)
    {
        server.setRaw("api.openai.com", "/v1/responses", json::compactUtf8(body), status, "application/json");
    }
};

TEST_F(ResearchRequestTest, SendsTheDocumentedRequestAndReadsSourcesInFirstSeenOrder)
{
    Json fields = allRows("x");
    // Link, numeric citation and trailing spaces must all go, leaving "Maple".
    fields["3"] = "Maple [site](https://plants.ces.ncsu.edu/plants/acer-rubrum/) [1, 2]  ";
    fields["4"] = "Red maple ([plants.ces.ncsu.edu](https://plants.ces.ncsu.edu/plants/acer-rubrum/?q=1))";
    // Three sources, of which one survives: the http address is dropped and the repeated one is
    // merged.
    Json body = responsesAnswer(QString::fromStdString(fieldsAnswer(fields).dump()),
                                {"https://plants.ces.ncsu.edu/plants/acer-rubrum/", "http://insecure.example/",
                                 "https://plants.ces.ncsu.edu/plants/acer-rubrum/"});
    // Output item 1 is the message, whose annotations are a second place for sources. The first
    // repeats a known address; the second is new, so the final list has two entries.
    body["output"][1]["content"][0]["annotations"] =
        Json::array({Json{{"type", "url_citation"}, {"url", "https://plants.ces.ncsu.edu/plants/acer-rubrum/"}},
                     Json{{"type", "url_citation"}, {"url", "https://plants.ces.ncsu.edu/plants/acer/?q=1"}}});
    answer(body);

    QList<int> progress;
    NewPlantResearch research(http);
    const Plant plant = research.research(Key, "device", "Acer rubrum", "gpt-test", "id1",
                                          [&](int percent, const QString&) { progress.append(percent); });
    EXPECT_EQ(progress, (QList<int>{8, 55, 78})); // every row filled: no second pass
    EXPECT_EQ(plant.field(3), "Maple");
    EXPECT_EQ(plant.common, "Red maple");
    // Row 2 holds the scientific name that the caller asked for.
    EXPECT_EQ(plant.field(2), "Acer rubrum");
    EXPECT_EQ(plant.fields.value("_research_sources"),
              R"(["https://plants.ces.ncsu.edu/plants/acer-rubrum/","https://plants.ces.ncsu.edu/plants/acer/?q=1"])");
    EXPECT_EQ(plant.fields.value("_taxon_verification"), "NC State research reported a match (verify sources)");

    const Json requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["headers"]["authorization"], QString("Bearer " + Key).toStdString());
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    const Json sent = json::parse(QByteArray::fromStdString(requests[0]["body"].get<std::string>()));
    std::vector<std::string> members;
    // Collected in the order they were sent, so a changed order fails the comparison as well as a
    // missing or additional member.
    for (const auto& item : sent.items())
        members.push_back(item.key());
    EXPECT_EQ(members, (std::vector<std::string>{"model", "store", "max_output_tokens", "instructions", "input",
                                                 "tools", "tool_choice", "include", "text"}));
    // The first pass may search one site only, and the prompt says the same with "using ONLY".
    EXPECT_EQ(sent["tools"][0]["filters"]["allowed_domains"], Json::array({"plants.ces.ncsu.edu"}));
    EXPECT_NE(sent["input"].get<std::string>().find("taxon \"Acer rubrum\" using ONLY"), std::string::npos);
    EXPECT_EQ(sent["text"]["format"]["schema"]["required"],
              Json::array({"verified", "accepted_name", "name_status", "fields", "traits"}));
}

TEST_F(ResearchRequestTest, ASecondPassFillsOnlyMissingFieldsAndMergesTraits)
{
    Json first = allRows("first");
    // Two ways for a row to be missing: 7 is absent and 9 holds only spaces. Both must be asked
    // for again.
    first.erase("7");
    first["9"] = "  ";
    answer(responsesAnswer(QString::fromStdString(fieldsAnswer(first, false, Json{{"Light", {"Full sun"}}}).dump())));
    // The server answers both calls alike; the second pass must still not replace filled values.
    QList<int> progress;
    NewPlantResearch research(http);
    const Plant plant = research.research(Key, "device", "Acer spp.", "m", "id1",
                                          [&](int percent, const QString&) { progress.append(percent); });
    // 58 marks the start of the second pass, which does not occur when the first answer fills the
    // rows.
    EXPECT_EQ(progress, (QList<int>{8, 55, 58, 78}));
    EXPECT_EQ(plant.field(3), "first");
    // The requested name stays, although the answer gives "Acer rubrum" as the accepted one.
    EXPECT_EQ(plant.field(2), "Acer spp.");
    EXPECT_EQ(plant.fields.value("_taxon_verification"), "Not confirmed in NC State research");
    // Both answers carry this trait, and merging them must not list it twice.
    EXPECT_EQ(plant.traits.value("Light"), QStringList{"Full sun"});
    const Json requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const Json second = json::parse(QByteArray::fromStdString(requests[1]["body"].get<std::string>()));
    // The second schema asks for the two gaps and nothing else, and the search widens from one
    // domain to five.
    EXPECT_EQ(second["text"]["format"]["schema"]["properties"]["fields"]["required"], Json::array({"7", "9"}));
    EXPECT_EQ(second["tools"][0]["filters"]["allowed_domains"].size(), 5u);
    EXPECT_NE(second["input"].get<std::string>().find("exact taxon \"Acer spp.\""), std::string::npos);
}

// One scripted answer and the error it must produce. An empty sentence means that the wording is
// left open and a FormatError is expected; serviceWide is the value expected from an HttpError,
// and false for other errors.
struct FailureCase {
    const char* name;
    int status;
    QByteArray body;
    const char* sentence;
    bool serviceWide;
};

TEST_F(ResearchRequestTest, FailuresNameTheirCauseAndNeverTheKey)
{
    // The service repeats part of the key in its message. That gives the check for "sk-test"
    // something to catch if the message were passed on to the user.
    const QByteArray echo = R"({"error":{"message":"Incorrect API key provided: sk-test-***cdef."}})";
    const QByteArray ok = json::compactUtf8(fieldsAnswer(allRows("x")));
    // Cuts the JSON text at half its length, wherever that falls. The text is plain ASCII, so no
    // character is split.
    const QByteArray half1 = ok.left(ok.size() / 2), half2 = ok.mid(ok.size() / 2);
    Json split = responsesAnswer(QString::fromUtf8(half1));
    split["output"][1]["content"].push_back(Json{{"type", "output_text"}, {"text", half2.toStdString()}});
    // The same status can mean different things: a plain 400 concerns one request, while a 400 or
    // 404 about an unknown model would hit others too and is service-wide. The sentence quotes
    // "m", the model given in the call, even where the service's text names another. A web page
    // sent with status 200 is recognised by its content, despite the JSON content type.
    const FailureCase cases[] = {
        {"401", 401, echo,
         "The research service refused the API key (HTTP 401). Replace the key in Settings, under AI research.", true},
        {"403", 403, echo,
         "The research service refused access with this API key (HTTP 403). Check the key's permissions, or replace "
         "it in Settings, under AI research.",
         true},
        {"429", 429, R"({"error":{}})",
         "The research service's rate limit or quota for this key was reached (HTTP 429). Try again later, or check "
         "the account's usage limits.",
         true},
        {"503", 503, "", "The research service failed (HTTP 503). Try again later.", true},
        {"400", 400, R"({"error":{}})", "Research API returned HTTP 400.", false},
        {"400 unknown model", 400,
         R"({"error":{"message":"The requested model 'gpt-4.1x' does not exist.","type":"invalid_request_error",)"
         R"("param":"model","code":"model_not_found"}})",
         "The research service does not offer the model \"m\" (HTTP 400). Correct the model name in Settings, under "
         "AI research.",
         true},
        {"404 unknown model", 404, R"({"error":{"message":"The model `m` does not exist or you do not have access."}})",
         "The research service does not offer the model \"m\" (HTTP 404). Correct the model name in Settings, under "
         "AI research.",
         true},
        {"redirect", 302, "",
         "The research service's address redirected elsewhere (HTTP 302). A proxy or a network sign-in page may be in "
         "the way; check the connection and try again.",
         true},
        {"incomplete", 200, json::compactUtf8(responsesAnswer("{}", {}, "incomplete")),
         "Research response was incomplete.", false},
        {"no text", 200, R"({"status":"completed","output":[]})", "Research API did not return structured plant data.",
         false},
        {"not JSON", 200, json::compactUtf8(responsesAnswer("Here are the facts you asked for")), "", false},
        {"web page", 200, "\n <!DOCTYPE html><html>Sign in to the network</html>",
         "The research service answered with a web page instead of data. A proxy or a network sign-in page may be in "
         "the way; check the connection and try again.",
         true},
        {"body not JSON", 200, "{\"status\": <html>oops</html>", "", false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        answer(Json(), 200);
        // Sent as raw bytes because several bodies are deliberately not JSON.
        server.setRaw("api.openai.com", "/v1/responses", c.body, c.status, "application/json");
        NewPlantResearch research(http);
        try {
            research.research(Key, "device", "Acer rubrum", "m", "id1");
            // Reached only if research() returned normally, which would otherwise pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            if (*c.sentence) {
                EXPECT_EQ(e.sentence(), QString::fromUtf8(c.sentence));
            } else {
                EXPECT_NE(dynamic_cast<const FormatError*>(&e), nullptr);
            }
            // The cast gives null for errors that are not HttpError, so the expression is false
            // for them, in line with the table.
            auto* httpError = dynamic_cast<const HttpError*>(&e);
            EXPECT_EQ(httpError && httpError->serviceWide(), c.serviceWide);
            EXPECT_FALSE(e.displayText().contains("sk-test"));
        }
    }
    // Two output parts make one JSON text.
    answer(split);
    NewPlantResearch research(http);
    // Neither half parses by itself, so reading row 3 proves that the parts were joined in order.
    EXPECT_EQ(research.research(Key, "device", "Acer rubrum", "m", "id1").field(3), "x");
}

TEST_F(ResearchRequestTest, TimeOutAndEmptyKey)
{
    // The headers are held back well past the limit of 1000 ms set below, so the client's own
    // time-out ends the call.
    server.setRoute("api.openai.com", "/v1/responses", Json{{"body", "{}"}, {"delay_headers", 4}});
    NewPlantResearch research(http);
    research.setTimeoutMs(1000);
    try {
        research.research(Key, "device", "Acer rubrum", "m", "id1");
        ADD_FAILURE() << "no time-out";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::Timeout);
        EXPECT_TRUE(e.serviceWide());
    }
    // Forgets the timed-out request, so that the emptiness check at the end speaks only for the
    // call with the blank key.
    server.clearRequests();
    // A key of spaces counts as empty and is refused before anything is sent.
    EXPECT_EQ(failure<StateError>([&] { research.research("  ", "device", "Acer rubrum", "m", "id1"); }),
              "API key is required.");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ResearchRequestTest, OtherKindsUseTheirOwnFieldsAndDomains)
{
    // Rows follow the numbering of the Disease kind: 1 is the pathogen, 2 the host plants. The
    // citation "[3]" must be cleaned off here too, and the empty accepted name leaves "Fire
    // blight" in place.
    answer(responsesAnswer(
        R"({"verified":false,"accepted_name":"","name_status":"","fields":{"1":"Erwinia amylovora [3]","2":"Apple"}})"));
    NewPlantResearch research(http);
    const Plant plant = research.researchOther("", "device", "Disease", "m", "Fire blight", "id2");
    EXPECT_EQ(EntryTypes::kind(plant), "Disease");
    EXPECT_EQ(plant.latin, "Fire blight");
    EXPECT_EQ(plant.field(5), "Other");
    EXPECT_EQ(plant.fields.value("_other_causal_organism_pathogen"), "Erwinia amylovora");
    EXPECT_EQ(plant.fields.value("_other_affected_host_plants"), "Apple");
    EXPECT_EQ(plant.fields.value("_other_reference_sources"), "");
    EXPECT_EQ(plant.fields.value("_taxon_verification"), "Not confirmed; inspect the sources");
    const Json sent = json::parse(QByteArray::fromStdString(server.requests()[0]["body"].get<std::string>()));
    // This kind searches eight domains, where the first pass for a plant uses one, and its schema
    // does not ask for traits.
    EXPECT_EQ(sent["tools"][0]["filters"]["allowed_domains"].size(), 8u);
    EXPECT_FALSE(sent["text"]["format"]["schema"]["properties"].contains("traits"));
    // An unknown kind is an error of the caller, so it is reported as an invalid argument and not
    // as a failed research.
    EXPECT_EQ(failure<InvalidArgumentError>([&] { research.researchOther(Key, "d", "Fungus", "m", "x", "i"); }),
              "Unknown non-plant entry type: Fungus");
}

TEST_F(ResearchRequestTest, SourcesDropTrackingMembersAndNullFieldsStayAbsent)
{
    Json first = allRows("first");
    // Present in the answer but null. It must be treated like a row that was left out, not stored
    // as text.
    first["7"] = nullptr;
    // Five addresses come down to two. Without utm_source and the #care fragment, the first three
    // are the same page. The fourth loses fbclid, UTM_Medium (matched whatever its case) and gclid
    // but keeps id=2, which makes it equal to the fifth.
    answer(responsesAnswer(QString::fromStdString(fieldsAnswer(first).dump()),
                           {"https://plants.ces.ncsu.edu/plants/acer-rubrum/?utm_source=openai",
                            "https://plants.ces.ncsu.edu/plants/acer-rubrum/",
                            "https://plants.ces.ncsu.edu/plants/acer-rubrum/#care",
                            "https://www.rhs.org.uk/plants/1?fbclid=x1&id=2&UTM_Medium=chat&gclid=y",
                            "https://www.rhs.org.uk/plants/1?id=2"}));
    NewPlantResearch research(http);
    const Plant plant = research.research(Key, "device", "Acer rubrum", "m", "id1");
    EXPECT_EQ(plant.fields.value("_research_sources"),
              R"(["https://plants.ces.ncsu.edu/plants/acer-rubrum/","https://www.rhs.org.uk/plants/1?id=2"])");
    // The null value was absent: the second pass asked for it, and the same null answer left it empty.
    EXPECT_EQ(server.requests().size(), 2u);
    // The field is truly absent from the map, while field(7) reads an absent row as empty text.
    EXPECT_FALSE(plant.fields.find("7").has_value());
    EXPECT_EQ(plant.field(7), "");
}

TEST(ResearchResponseTest, ManySourcesReadInLinearTimeAndACancelFlagStopsTheReading)
{
    Json sources = Json::array();
    // The addresses are all different, so nothing can be merged and the duplicate check has to
    // carry the full list.
    for (int i = 0; i < 100000; ++i)
        sources.push_back(Json{{"url", "https://plants.ces.ncsu.edu/plants/p" + std::to_string(i) + "/"}});
    Json body = responsesAnswer(R"({"verified":true,"fields":{}})");
    // Output item 0 is the search step, the other place where sources are read from.
    body["output"][0]["action"]["sources"] = sources;
    const QByteArray bytes = json::compactUtf8(body);
    // Guards the timing below: at roughly 50 bytes an entry the body comes to about 5 MB, and a
    // much smaller one would be read quickly by any method.
    ASSERT_GT(bytes.size(), 3'000'000);
    QElapsedTimer clock;
    clock.start();
    const ResearchPayload payload = NewPlantResearch::readResponse(bytes);
    EXPECT_LT(clock.elapsed(), 4000); // a quadratic de-duplication takes over ten seconds
    EXPECT_EQ(payload.sources.size(), 100000);
    // The last address is still last, so the order survives along with the count.
    EXPECT_EQ(payload.sources.last(), "https://plants.ces.ncsu.edu/plants/p99999/");

    // Already set when the reading starts, so the call must end with a Cancelled error and not
    // return a payload. The timed call above passes no flag.
    const std::atomic_bool cancel{true};
    try {
        NewPlantResearch::readResponse(bytes, &cancel);
        ADD_FAILURE() << "a cancelled reading went on";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::Cancelled);
    }
}

TEST(ResearchCleaningTest, StripsLinksUrlsCitationsAndLeftoverBrackets)
{
    // Pairs of raw and cleaned text. Brackets go only when they held a link, an address or numeric
    // citations: "(source: ...)" vanishes with its address, while "(source material)" has no colon
    // and stays. Punctuation after a removed bracket moves up to the word, as in "Shade
    // tolerant.", and a text that is nothing but an address becomes empty.
    const std::pair<const char*, const char*> cases[] = {
        {"Word [link](https://a.example/b) [1, 2] ", "Word"},
        {"Shade tolerant ([plants.ces.ncsu.edu](https://plants.ces.ncsu.edu/plants/x/)).", "Shade tolerant."},
        {"See https://example.org/page now", "See now"},
        {"Keeps [brackets] and (notes)", "Keeps [brackets] and (notes)"},
        {"http://x.example", ""},
        {"Full sun (source: [NC State](https://plants.ces.ncsu.edu/plants/x/))", "Full sun"},
        {"Full sun (Source: https://plants.ces.ncsu.edu/plants/x/)", "Full sun"},
        {"Moist soil (sources: https://a.example/1, https://b.example/2).", "Moist soil."},
        {"Moist soil. Source:", "Moist soil."},
        {"Keeps (source material) and (see below)", "Keeps (source material) and (see below)"},
    };
    // The raw input is added to the failure message, because the cases have no names of their own.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(NewPlantResearch::cleanValue(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

} // namespace
