#pragma once

// Shared pieces of the benchmarks: a reporter that keeps each benchmark's
// time for the ratio printed at the end, the "--rounds=N" option, the
// summary of a pair over its rounds with the table it is printed in, and the
// raw sqlite3 calls of the baselines (a failure ends the run: a baseline
// that did not run would make the ratio meaningless).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace Bench {

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                std::string name = run.benchmark_name();
                name = name.substr(0, name.find("/iterations:"));
                times[name] = run.GetAdjustedRealTime();
                cpu[name] = run.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;
    std::map<std::string, double> cpu;
};

// Takes "--rounds=N" (or "--rounds N") out of the arguments; `rounds` when
// there is none.
inline int takeRounds(int &argc, char **argv, int rounds = 5)
{
    for (int i = 1; i < argc; ++i) {
        int taken = 0;
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
            taken = 1;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
            taken = 2;
        } else {
            continue;
        }
        for (int j = i; j + taken < argc; ++j)
            argv[j] = argv[j + taken];
        argc -= taken;
        break;
    }
    return rounds;
}

// The name one side of a pair runs under in a round: "pair/side/round".
inline std::string roundName(const std::string &pair, const char *side, int round)
{
    return pair + "/" + side + "/" + std::to_string(round);
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A pair over the rounds in which both sides ran: the median time of each
// side, and the median and range of the per-round ratios. The ratio is taken
// per round because the speed of a shared machine drifts between rounds but
// hardly between two runs right after each other.
struct PairSummary
{
    double first = 0;  // ms or us, as the benchmarks' unit
    double second = 0;
    double ratio = 0;
    double cpuRatio = 0;
    double lowestRatio = 0;
    double highestRatio = 0;
    size_t rounds = 0; // 0: no round where both sides ran
};

inline PairSummary summarisePair(const RatioReporter &reporter, const std::string &pair, const char *first,
                                 const char *second, int rounds)
{
    std::vector<double> firstTimes, secondTimes, ratios, cpuRatios;
    for (int round = 0; round < rounds; ++round) {
        const std::string a = roundName(pair, first, round);
        const std::string b = roundName(pair, second, round);
        if (!reporter.times.count(a) || !reporter.times.count(b))
            continue;
        firstTimes.push_back(reporter.times.at(a));
        secondTimes.push_back(reporter.times.at(b));
        ratios.push_back(reporter.times.at(a) / reporter.times.at(b));
        cpuRatios.push_back(reporter.cpu.at(a) / reporter.cpu.at(b));
    }
    PairSummary summary;
    summary.rounds = ratios.size();
    if (ratios.empty())
        return summary;
    const auto range = std::minmax_element(ratios.begin(), ratios.end());
    summary.lowestRatio = *range.first;
    summary.highestRatio = *range.second;
    summary.first = median(firstTimes);
    summary.second = median(secondTimes);
    summary.ratio = median(ratios);
    summary.cpuRatio = median(cpuRatios);
    return summary;
}

// The table at the end of a run: a header, then a line per pair. The widths
// of the name and time columns and the time's decimals are the benchmark's
// own; the ratio columns are the same everywhere.
struct PairTable
{
    int nameWidth;
    int timeWidth;
    int timeDecimals;

    void printHeader(const char *firstTime, const char *secondTime) const
    {
        std::printf("\n%-*s %*s %*s %8s %10s %12s %8s %7s\n", nameWidth, "pair", timeWidth, firstTime, timeWidth,
                    secondTime, "ratio", "cpu ratio", "ratio range", "target", "rounds");
    }

    // A target of 0 or less: the row has none ("-").
    void printRow(const char *name, const PairSummary &summary, double target) const
    {
        char targetText[16] = "-";
        if (target > 0)
            std::snprintf(targetText, sizeof targetText, "%.1f", target);
        std::printf("%-*s %*.*f %*.*f %8.2f %10.2f %5.2f-%-5.2f  %8s %7zu\n", nameWidth, name, timeWidth,
                    timeDecimals, summary.first, timeWidth, timeDecimals, summary.second, summary.ratio,
                    summary.cpuRatio, summary.lowestRatio, summary.highestRatio, targetText, summary.rounds);
    }
};

// The line that says whether a pair meets its goal (a ratio at most the
// target), or by how much it misses it.
inline void printGoal(const char *name, const PairSummary &summary, double target)
{
    if (!summary.rounds) {
        std::printf("%s: not measured (goal %.2fx)\n", name, target);
        return;
    }
    if (summary.ratio <= target)
        std::printf("%s: meets the goal: %.2fx against at most %.2fx\n", name, summary.ratio, target);
    else
        std::printf("%s: MISSES the goal by %.1f%%: %.2fx against at most %.2fx\n", name,
                    100.0 * (summary.ratio / target - 1.0), summary.ratio, target);
}

// The table's lines of the pairs (each with a `name` and a `target`), then
// the goal line of each.
template <typename Pairs>
void printPairs(const RatioReporter &reporter, const Pairs &pairs, const char *first, const char *second, int rounds,
                const PairTable &table)
{
    for (const auto &pair : pairs) {
        const PairSummary summary = summarisePair(reporter, pair.name, first, second, rounds);
        if (summary.rounds)
            table.printRow(pair.name, summary, pair.target);
    }
    for (const auto &pair : pairs)
        printGoal(pair.name, summarisePair(reporter, pair.name, first, second, rounds), pair.target);
}

inline void rawExec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "raw SQL failed: %s\n", message ? message : "?");
        sqlite3_free(message);
        std::exit(1);
    }
}

inline sqlite3_stmt *rawPrepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "raw prepare failed: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    return statement;
}

} // namespace Bench
