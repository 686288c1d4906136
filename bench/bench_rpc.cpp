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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = takeRounds(argc, argv);
    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark(Bench::roundName("round trip", "10000 pending", round).c_str(), BM_Pending10000)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(Bench::roundName("round trip", "10 pending", round).c_str(), BM_Pending10)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const Bench::PairSummary roundTrip =
        Bench::summarisePair(reporter, "round trip", "10000 pending", "10 pending", rounds);
    if (!roundTrip.rounds)
        return 1;
    const Bench::PairTable table{12, 14, 2};
    table.printHeader("10000 (us)", "10 (us)");
    table.printRow("round trip", roundTrip, 1.5);
    return 0;
}
