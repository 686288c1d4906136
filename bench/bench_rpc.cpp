// One call's round trip through the RPC client and server wired back to
// back (no socket), with many calls pending in the client against few. The
// pending table and the deadline queue are what grows; a round trip should
// cost about the same either way. Each round trip also runs one pass of the
// event loop, so the client's time-out pass is part of it. Run it from a
// Release build; it is not a test.
//
// The pairs run in rounds (--rounds=N, default 5), each side right after the
// other, and the table at the end gives the median of the per-round ratios.

#include "cluster/rpcclient.h"
#include "cluster/rpcserver.h"

#include <QCoreApplication>
#include <QJsonObject>

#include "bench/benchsupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bench::RatioReporter;
using Bench::takeRounds;

using namespace std::chrono_literals;

class Counter : public RpcEngine::Client::MethodResponseHandler
{
public:
    explicit Counter(long *answered) : m_answered(answered) {}
    void on_result(QJsonValue) override { ++*m_answered; }
    void on_error(qint64, QString) override { std::abort(); }

private:
    long *m_answered;
};

// A client with `pending` calls that nobody answers (an hour's time-out,
// deadlines spread), and a server answering "echo" at once.
void roundTrip(benchmark::State &state, int pending)
{
    RpcEngine::Client::Manager client;
    RpcEngine::Server::Manager server;
    long answered = 0;
    for (int i = 0; i < pending; ++i)
        client.send_method_message("hold", QJsonValue(i), std::chrono::milliseconds(3600000 + i),
                                   std::make_unique<Counter>(&answered));
    QObject::connect(&client, &RpcEngine::Client::Manager::send_message, &server,
                     [&server](const QByteArray &text) { server.received_message(nullptr, text); });
    QObject::connect(&server, &RpcEngine::Server::Manager::send_message, &client,
                     [&client](void *, const QByteArray &text) { client.recved_message(text); });
    server.register_method("echo", [](std::shared_ptr<RpcEngine::Server::RequestHandler> request) {
        request->send_result(request->get_params());
    });
    const QJsonObject params{{"Id", 7}, {"Name", "door"}};
    QCoreApplication::processEvents();
    for (auto _ : state) {
        client.send_method_message("echo", params, 60000ms, std::make_unique<Counter>(&answered));
        QCoreApplication::processEvents();
    }
    if (answered != long(state.iterations()) || client.pendingCount() != std::size_t(pending))
        state.SkipWithError("calls went missing");
    state.SetItemsProcessed(state.iterations());
}

void BM_Pending10000(benchmark::State &state)
{
    roundTrip(state, 10000);
}

void BM_Pending10(benchmark::State &state)
{
    roundTrip(state, 10);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = takeRounds(argc, argv);
    const auto nameOf = [](const char *side, int round) {
        return std::string("round trip/") + side + "/" + std::to_string(round);
    };
    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark(nameOf("10000 pending", round).c_str(), BM_Pending10000)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(nameOf("10 pending", round).c_str(), BM_Pending10)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::vector<double> many, few, ratios, cpuRatios;
    for (int round = 0; round < rounds; ++round) {
        const std::string a = nameOf("10000 pending", round);
        const std::string b = nameOf("10 pending", round);
        if (!reporter.times.count(a) || !reporter.times.count(b))
            continue;
        many.push_back(reporter.times[a]);
        few.push_back(reporter.times[b]);
        ratios.push_back(reporter.times[a] / reporter.times[b]);
        cpuRatios.push_back(reporter.cpu[a] / reporter.cpu[b]);
    }
    if (ratios.empty())
        return 1;
    const auto range = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("\n%-12s %14s %14s %8s %10s %12s %8s %7s\n", "pair", "10000 (us)", "10 (us)", "ratio", "cpu ratio",
                "ratio range", "target", "rounds");
    std::printf("%-12s %14.2f %14.2f %8.2f %10.2f %5.2f-%-5.2f  %8.1f %7zu\n", "round trip", median(many),
                median(few), median(ratios), median(cpuRatios), *range.first, *range.second, 1.5, ratios.size());
    return 0;
}
