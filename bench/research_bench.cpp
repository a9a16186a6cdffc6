// Research beside the user interface: event-loop latency while a job waits on a slow server (against the
// idle loop), quitting with a job running (against quitting idle), and reading a 300 KB toolbox page
// (against libxml2's bare parse of the same page).
#include "bench_support.h"
#include "core/http_client.h"
#include "research/photo_sources.h"
#include "research/research_background.h"
#include "research/research_test_server.h"
#include "storage/storage.h"
#include "support/test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <libxml/HTMLparser.h>

namespace {

// Three benchmarks that each measure a baseline and the case of interest within one iteration and
// report both through counters, so the counters are the result rather than the benchmark's own
// time. The two that send research jobs share this one server and set the same route on it, so
// each sets its own answer before sending. main() starts the server before any benchmark runs.
ResearchTestServer& server()
{
    static ResearchTestServer s;
    return s;
}

// Mean time for the event loop to run one queued zero-time timer, over `hops` hops.
double loopLatencyMicros(int hops)
{
    QEventLoop loop;
    QElapsedTimer clock;
    int left = hops;
    // Each hop queues the next: with hops = 3, left goes 2, 1, 0 and the third hop quits. The
    // lambda holds itself and the locals by reference, which works because exec() returns only
    // after the last hop, and that one queues nothing. hops must be at least 1, or the countdown
    // does not meet zero.
    std::function<void()> hop = [&] {
        if (--left == 0)
            loop.quit();
        else
            QTimer::singleShot(0, hop);
    };
    clock.start();
    QTimer::singleShot(0, hop);
    loop.exec();
    return double(clock.nsecsElapsed()) / 1e3 / hops;
}

QVariantMap researchJob(const QString& root)
{
    return {{"action", "research"}, {"root", root}, {"latin", "Acer rubrum"},
            {"apiKey", "sk-bench"}, {"model", "m"}, {"id", PlantStorage::randomId()},
            {"deviceId", "bench"}};
}

void BM_EventLoopLatencyDuringResearch(benchmark::State& state)
{
    TempLibrary library;
    library.storage();
    // The research answer trickles in slowly, as a loaded service's would.
    server().setRoute("api.openai.com", "/v1/responses",
                      Json{{"body", std::string(4000, ' ') + "{}"}, {"trickle_seconds", 0.002}});
    double idle = 0, busy = 0;
    for (auto _ : state) {
        // Starting far above any expected figure lets the first pass set the value; keeping the
        // smallest of five passes reduces disturbance from other programs.
        idle = 1e9;
        busy = 1e9;
        for (int pass = 0; pass < 5; ++pass)
            idle = std::min(idle, loopLatencyMicros(5000));
        // Created after the idle passes, so they run without it, and destroyed at the end of the
        // iteration, outside both latency figures.
        ResearchBackground runner(makeCurlHttpClient());
        runner.start();
        runner.send(researchJob(library.root()));
        for (int pass = 0; pass < 5; ++pass)
            busy = std::min(busy, loopLatencyMicros(5000));
        benchmark::DoNotOptimize(runner.isBusy());
    }
    state.counters["idle_us"] = idle;
    state.counters["busy_us"] = busy;
    state.counters["busy_over_idle"] = busy / idle;
}

void BM_QuitWithAJobRunning(benchmark::State& state)
{
    TempLibrary library;
    library.storage();
    // The delay comes before the headers here, to leave the job waiting for its answer when the
    // runner is destroyed.
    server().setRoute("api.openai.com", "/v1/responses", Json{{"body", "{}"}, {"delay_headers", 60}});
    double idleMs = 0, runningMs = 0;
    for (auto _ : state) {
        idleMs = 1e9;
        runningMs = 1e9;
        for (int pass = 0; pass < 3; ++pass) {
            auto idle = std::make_unique<ResearchBackground>(makeCurlHttpClient());
            idle->start();
            QElapsedTimer clock;
            clock.start();
            // Only the destructor is timed; construction and start() come before the clock.
            idle.reset();
            idleMs = std::min(idleMs, double(clock.nsecsElapsed()) / 1e6);

            auto running = std::make_unique<ResearchBackground>(makeCurlHttpClient());
            running->start();
            running->send(researchJob(library.root()));
            QElapsedTimer settle;
            settle.start();
            // The job gets 300 ms to get under way while this thread keeps handling events, up to
            // 20 ms at a time. Without the wait, the reset could come before the request was sent.
            while (settle.elapsed() < 300)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            clock.restart();
            running.reset();
            runningMs = std::min(runningMs, double(clock.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["quit_idle_ms"] = idleMs;
    state.counters["quit_running_ms"] = runningMs;
    state.counters["extra_ms"] = runningMs - idleMs;
}

QByteArray toolboxPage300k()
{
    QByteArray html = "<html><head><title>Acer rubrum (Red Maple) | North Carolina Extension Gardener Plant "
                      "Toolbox</title></head><body><div class=\"gallery\">";
    for (int i = 0; i < 24; ++i)
        html += "<figure><img class=\"img-thumbnail modal_img\" src=\"https://eit-planttoolbox-prod.s3.amazonaws.com/"
                "i" +
                QByteArray::number(i) +
                ".jpg?X-Amz-Signature=abc\" data-caption=\"Acer rubrum leaves\" "
                "data-attrib=\"Grower\" data-license=\"&lt;a href=&quot;https://x/&quot;&gt;CC BY&lt;/a&gt;\" "
                "data-image-id=\"" +
                QByteArray::number(i) + "\"></figure>";
    html += "</div>";
    // Sections without pictures pad the page to at least 307,200 bytes, overshooting by less than
    // one section before the closing tags.
    while (html.size() < 300 * 1024)
        html += "<section><h2>Description</h2><p>Red maple is a deciduous tree with <a href=\"/x\">opposite</a> "
                "leaves, red flowers in late winter and winged samaras.</p><ul><li>Zone 3a-9b</li></ul></section>";
    return html + "</body></html>";
}

void BM_ToolboxPage300k(benchmark::State& state)
{
    const QByteArray page = toolboxPage300k();
    double bare = 0, parsed = 0;
    for (auto _ : state) {
        bare = bestSeconds([&] {
            // The flags keep the parser off the network and stop it printing messages, which would
            // otherwise be timed. Freeing the tree counts towards the baseline.
            htmlDocPtr doc =
                htmlReadMemory(page.constData(), int(page.size()), nullptr, "UTF-8",
                               HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
            const bool ok = doc != nullptr;
            xmlFreeDoc(doc);
            return ok;
        });
        parsed = bestSeconds([&] {
            return PhotoSources::parseNC("Acer rubrum", "https://plants.ces.ncsu.edu/plants/acer-rubrum/", page).size();
        });
    }
    state.counters["libxml2_ms"] = bare * 1e3;
    state.counters["parseNC_ms"] = parsed * 1e3;
    state.counters["parseNC_over_libxml2"] = parsed / bare;
}

} // namespace

// One iteration each, since the benchmarks repeat their measurements inside and a further
// iteration would overwrite the figures.
BENCHMARK(BM_EventLoopLatencyDuringResearch)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QuitWithAJobRunning)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ToolboxPage300k)->Unit(benchmark::kMillisecond)->Iterations(1);

// The platform is set before QApplication is constructed, which reads it, and the application
// exists before the benchmarks, whose timers and event loops need it. Calling server() here keeps
// its start-up out of the measurements.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadReferenceAssets();
    benchmark::Initialize(&argc, argv);
    server();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
