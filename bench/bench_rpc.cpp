// One call's round trip through the RPC client and server wired back to
// back (no socket), with many calls pending in the client against few. The
// pending table and the deadline queue are what grows; a round trip should
// cost about the same either way. Each round trip also runs one pass of the
// event loop, so the client's time-out pass is part of it. Run it from a
// Release build; it is not a test.
//
// And the reading of a peer's message: the scan for a repeated key that
// comes before Qt's reader, against the reader on the same text (the largest
// real message, a journal entry of about 3 MiB, and one object of 16 MiB of
// short keys in no order, where the scan's sort of them costs the most), and
// the scan of 16 MiB of journal records against sixteen scans of 1 MiB (its
// cost per byte).
//
// The pairs run in rounds (--rounds=N, default 5), each side right after the
// other, and the table at the end gives the median of the per-round ratios.

#include "cluster/rpcclient.h"
#include "cluster/rpcmessage.h"
#include "cluster/rpcserver.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include "bench/benchsupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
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

// Door records as a journal entry carries them, `bytes` long or a little
// more.
QByteArray journalEntry(qint64 bytes)
{
    QByteArray text = R"({"id":1,"Door":[)";
    for (int id = 1; text.size() < bytes; ++id)
        text += R"({"Id":)" + QByteArray::number(id)
                + R"(,"Number":"D12","Type":1,"Temperature":1,"Size":1,"Priority":3,"IsDeleted":false,)"
                  R"("CreatedAt":"2026-01-01 08:00:00","UpdatedAt":"2026-01-01 08:00:00","Note":"a \"quoted\" word"},)";
    text.chop(1);
    return text + "]}";
}

// One object of short distinct keys, shuffled: keys written in order would
// leave the scan's sort next to nothing to do.
QByteArray wideObject(qint64 bytes)
{
    std::vector<QByteArray> members;
    for (qint64 size = 1; size < bytes; size += members.back().size())
        members.push_back("\"k" + QByteArray::number(int(members.size())) + "\":1,");
    std::shuffle(members.begin(), members.end(), std::mt19937(1));
    QByteArray text = "{";
    for (const QByteArray &member : members)
        text += member;
    text.chop(1);
    return text + "}";
}

void scan(benchmark::State &state, const std::vector<QByteArray> *texts)
{
    qint64 bytes = 0;
    for (auto _ : state) {
        for (const QByteArray &text : *texts) {
            if (RpcEngine::keyRefusal(text) != RpcEngine::Refusal::None)
                state.SkipWithError("keys refused");
            bytes += text.size();
        }
    }
    state.SetBytesProcessed(bytes);
}

void read(benchmark::State &state, const std::vector<QByteArray> *texts)
{
    qint64 bytes = 0;
    for (auto _ : state) {
        for (const QByteArray &text : *texts) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(text, &error);
            if (error.error != QJsonParseError::NoError)
                state.SkipWithError("not read");
            benchmark::DoNotOptimize(document);
            bytes += text.size();
        }
    }
    state.SetBytesProcessed(bytes);
}

struct ReadPair
{
    const char *name;
    double target;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = takeRounds(argc, argv);
    const qint64 mib = qint64(1) << 20;
    const std::vector<QByteArray> entry{journalEntry(3 * mib)};
    const std::vector<QByteArray> wide{wideObject(16 * mib)};
    const std::vector<QByteArray> records{journalEntry(16 * mib)};
    // Sixteen buffers of their own: the same bytes in memory as the whole.
    std::vector<QByteArray> pieces;
    std::vector<QByteArray> widePieces;
    for (int i = 0; i < 16; ++i) {
        pieces.push_back(journalEntry(mib));
        widePieces.push_back(wideObject(mib));
    }
    // The scan never costs more than the reading it guards, and its cost
    // per byte does not grow with the message.
    const ReadPair guarded[] = {{"entry 3 MiB", 0.5}, {"object 16 MiB", 1.0}};
    const ReadPair perByte[] = {{"scan 16 MiB", 1.5}};
    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark(Bench::roundName("round trip", "10000 pending", round).c_str(), BM_Pending10000)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(Bench::roundName("round trip", "10 pending", round).c_str(), BM_Pending10)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(Bench::roundName("entry 3 MiB", "scan", round).c_str(), scan, &entry)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Bench::roundName("entry 3 MiB", "read", round).c_str(), read, &entry)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Bench::roundName("object 16 MiB", "scan", round).c_str(), scan, &wide)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Bench::roundName("object 16 MiB", "read", round).c_str(), read, &wide)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Bench::roundName("scan 16 MiB", "whole", round).c_str(), scan, &records)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Bench::roundName("scan 16 MiB", "16 x 1 MiB", round).c_str(), scan, &pieces)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Bench::roundName("object scan", "whole", round).c_str(), scan, &wide)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Bench::roundName("object scan", "16 x 1 MiB", round).c_str(), scan, &widePieces)
            ->Unit(benchmark::kMillisecond);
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

    const Bench::PairTable reads{14, 10, 2};
    reads.printHeader("scan (ms)", "read (ms)");
    Bench::printPairs(reporter, guarded, "scan", "read", rounds, reads);
    reads.printHeader("whole (ms)", "pieces (ms)");
    // One object of 16 MiB of keys, where the sort and the misses of the
    // cache grow with it: no goal, as Qt's own reading of it grows too (the
    // pair above).
    const Bench::PairSummary object = Bench::summarisePair(reporter, "object scan", "whole", "16 x 1 MiB", rounds);
    if (object.rounds)
        reads.printRow("object scan", object, 0);
    Bench::printPairs(reporter, perByte, "whole", "16 x 1 MiB", rounds, reads);
    return 0;
}
