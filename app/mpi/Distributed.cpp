#include "Distributed.h"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "estimation/PairPool.h"

namespace polychoric::mpi {

namespace {

enum Tag : int { kRequest = 1, kAssign = 2, kResult = 3, kFailure = 4, kFinished = 5 };
constexpr std::int32_t kNone = -1;

// Only one thread at a time may call MPI (MPI_THREAD_SERIALIZED).
std::mutex mpiMutex;

void broadcastInts(std::vector<std::int32_t>& v) {
    std::int64_t n = static_cast<std::int64_t>(v.size());
    MPI_Bcast(&n, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
    v.resize(static_cast<std::size_t>(n));
    if (n > 0) MPI_Bcast(v.data(), static_cast<int>(n), MPI_INT32_T, 0, MPI_COMM_WORLD);
}

void broadcastDoubles(std::vector<double>& v) {
    std::int64_t n = static_cast<std::int64_t>(v.size());
    MPI_Bcast(&n, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
    v.resize(static_cast<std::size_t>(n));
    if (n > 0) MPI_Bcast(v.data(), static_cast<int>(n), MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

// What a rank needs to estimate any pair: category counts, code columns,
// the Pearson matrix and the thresholds, and the pairs in hand-out order.
struct Shared {
    DataSet data;
    Summary summary;
    Pairs pairs;
    EstimationOptions options;  // those that change what a pair's estimate holds
};

void broadcast(Shared& s, bool root) {
    std::vector<std::int32_t> ints;
    std::vector<double> doubles;
    if (root) {
        ints = {s.data.NVar, s.data.N, static_cast<std::int32_t>(s.pairs.size()), s.options.exact, s.options.seeded,
                static_cast<std::int32_t>(s.options.seed), s.options.diagnostics, s.options.keepDraws,
                s.options.maximumLikelihood};
        ints.insert(ints.end(), s.data.NCat.begin(), s.data.NCat.end());
        ints.insert(ints.end(), s.summary.Low.begin(), s.summary.Low.end());
        ints.insert(ints.end(), s.summary.K.begin(), s.summary.K.end());
        for (const auto& [i, j] : s.pairs) {
            ints.push_back(i);
            ints.push_back(j);
        }
        for (const auto& col : s.summary.Xcol) ints.insert(ints.end(), col.begin(), col.end());
        for (const auto& row : s.summary.r) doubles.insert(doubles.end(), row.begin(), row.end());
        for (const auto& c : s.summary.Cx) doubles.insert(doubles.end(), c.begin(), c.end());
    }
    broadcastInts(ints);
    broadcastDoubles(doubles);
    if (root) return;
    std::size_t at = 0;
    s.data.NVar = ints[at++];
    s.data.N = ints[at++];
    const auto pairCount = static_cast<std::size_t>(ints[at++]);
    s.options.exact = ints[at++] != 0;
    s.options.seeded = ints[at++] != 0;
    s.options.seed = static_cast<std::uint32_t>(ints[at++]);
    s.options.diagnostics = ints[at++] != 0;
    s.options.keepDraws = ints[at++] != 0;
    s.options.maximumLikelihood = ints[at++] != 0;
    const auto nv = static_cast<std::size_t>(s.data.NVar), n = static_cast<std::size_t>(s.data.N);
    auto take = [&](std::vector<std::int32_t>& v) {
        v.assign(ints.begin() + static_cast<std::ptrdiff_t>(at), ints.begin() + static_cast<std::ptrdiff_t>(at + nv));
        at += nv;
    };
    take(s.data.NCat);
    take(s.summary.Low);
    take(s.summary.K);
    s.data.VarName.assign(nv, std::string());
    for (std::size_t k = 0; k < pairCount; ++k, at += 2) s.pairs.emplace_back(ints[at], ints[at + 1]);
    s.summary.Xcol.resize(nv);
    for (std::size_t i = 0; i < nv; ++i, at += n)
        s.summary.Xcol[i].assign(ints.begin() + static_cast<std::ptrdiff_t>(at), ints.begin() + static_cast<std::ptrdiff_t>(at + n));
    std::size_t d = 0;
    s.summary.r.assign(nv, std::vector<double>(nv));
    for (std::size_t i = 0; i < nv; ++i)
        for (std::size_t j = 0; j < nv; ++j) s.summary.r[i][j] = doubles[d++];
    s.summary.Cx.resize(nv);
    for (std::size_t i = 0; i < nv; ++i)
        for (std::int32_t k = 0; k + 1 < s.summary.K[i]; ++k) s.summary.Cx[i].push_back(doubles[d++]);
}

// A pair's estimate as doubles, for the trip to rank 0: the summaries, the
// counts, the diagnostics and, when kept, the draws of every chain.
std::vector<double> pack(const PairEstimate& e, std::int32_t k) {
    const PairDiagnostics& g = e.diagnostics;
    std::vector<double> v = {static_cast<double>(k), e.mean, e.q1, e.median, e.q3, e.lower, e.upper, e.sgm_rho,
                             static_cast<double>(e.adaptiveChains), static_cast<double>(e.n),
                             static_cast<double>(e.exactSteps), static_cast<double>(e.boundedSteps),
                             static_cast<double>(e.exactTables), static_cast<double>(e.boundedTables),
                             e.boundsFailed ? 1.0 : 0.0, g.sd, g.rhat, g.essBulk, g.essTail, g.mcseMean, g.mle,
                             g.mleSe, g.mleAtBoundary ? 1.0 : 0.0, static_cast<double>(g.acceptance.size()),
                             static_cast<double>(g.draws.size())};
    v.insert(v.end(), g.acceptance.begin(), g.acceptance.end());
    for (const auto& chain : g.draws) {
        v.push_back(static_cast<double>(chain.size()));
        v.insert(v.end(), chain.begin(), chain.end());
    }
    return v;
}

PairEstimate unpack(const std::vector<double>& v, std::size_t& k) {
    std::size_t at = 0;
    auto next = [&] { return v[at++]; };
    k = static_cast<std::size_t>(next());
    PairEstimate e;
    e.mean = next(), e.q1 = next(), e.median = next(), e.q3 = next(), e.lower = next(), e.upper = next();
    e.sgm_rho = next();
    e.adaptiveChains = static_cast<std::int32_t>(next());
    e.n = static_cast<std::int32_t>(next());
    e.exactSteps = static_cast<std::int64_t>(next());
    e.boundedSteps = static_cast<std::int64_t>(next());
    e.exactTables = static_cast<std::int64_t>(next());
    e.boundedTables = static_cast<std::int64_t>(next());
    e.boundsFailed = next() != 0.0;
    PairDiagnostics& g = e.diagnostics;
    g.sd = next(), g.rhat = next(), g.essBulk = next(), g.essTail = next(), g.mcseMean = next(), g.mle = next();
    g.mleSe = next();
    g.mleAtBoundary = next() != 0.0;
    const auto acceptance = static_cast<std::size_t>(next()), chains = static_cast<std::size_t>(next());
    for (std::size_t c = 0; c < acceptance; ++c) g.acceptance.push_back(next());
    for (std::size_t c = 0; c < chains; ++c) {
        const auto length = static_cast<std::size_t>(next());
        g.draws.emplace_back(v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return e;
}


// A failure travels as the pair's number (-1 for none) followed by its text.
std::string failureMessage(std::size_t k, const std::exception_ptr& failure) {
    const std::int32_t pair = k == PairPool::kNoPair ? kNone : static_cast<std::int32_t>(k);
    std::string message(sizeof pair, '\0');
    std::memcpy(message.data(), &pair, sizeof pair);
    return message + WhatOf(failure);
}

// Rank 0's feed: the one list from which its own workers and the other
// ranks take pairs, and the results of both.
struct Handout : LargestFirstFeed {
    Handout(const Pairs& pairs, const DataSet& data, const EstimationOptions& options)
        : LargestFirstFeed(pairs, data, options.observer), cancel(options.stop) {}
    std::optional<std::size_t> Next() override {
        if (stop || (cancel && cancel->load())) return std::nullopt;
        return LargestFirstFeed::Next();
    }
    void Failed(std::size_t, const std::exception_ptr&) override { stop = true; }

    const std::atomic<bool>* const cancel;
    std::atomic<bool> stop{false};  // set with the first failure anywhere
};

// The feed of the other ranks: pairs asked of rank 0, results and failures sent to it.
struct Remote : PairFeed {
    std::optional<std::size_t> Next() override {
        if (failed) return std::nullopt;
        std::int32_t k = kNone;
        {
            const std::lock_guard<std::mutex> lock(mpiMutex);
            MPI_Send(nullptr, 0, MPI_CHAR, 0, kRequest, MPI_COMM_WORLD);
            MPI_Recv(&k, 1, MPI_INT32_T, 0, kAssign, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
        if (k == kNone) return std::nullopt;
        return static_cast<std::size_t>(k);
    }
    void Finished(std::size_t k, PairEstimate&& estimate) override {
        const std::vector<double> buffer = pack(estimate, static_cast<std::int32_t>(k));
        const std::lock_guard<std::mutex> lock(mpiMutex);
        MPI_Send(buffer.data(), static_cast<int>(buffer.size()), MPI_DOUBLE, 0, kResult, MPI_COMM_WORLD);
    }
    void Failed(std::size_t k, const std::exception_ptr& failure) override {
        failed = true;
        const std::string message = failureMessage(k, failure);
        const std::lock_guard<std::mutex> lock(mpiMutex);
        MPI_Send(message.data(), static_cast<int>(message.size()), MPI_CHAR, 0, kFailure, MPI_COMM_WORLD);
    }

    std::atomic<bool> failed{false};
};

}  // namespace

std::vector<PairEstimate> Coordinate(const Pairs& pairs, const DataSet& data, const Summary& summary,
                                     const EstimationOptions& options) {
    int ranks = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    std::int32_t go = 1;
    MPI_Bcast(&go, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    Shared shared{data, summary, pairs, options};
    broadcast(shared, true);

    Handout feed(pairs, data, options);
    PairPool pool(pairs, data, summary, options);
    pool.Start(feed, options.jobs);  // a failure to start is kept for Wait; the other ranks are still served

    // Serve the other ranks until each has said it is finished.
    int finished = 0;
    while (finished < ranks - 1) {
        MPI_Status status;
        int flag = 0;
        {
            const std::lock_guard<std::mutex> lock(mpiMutex);
            MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &status);
            if (!flag) {
                // Nothing waiting: sleep below instead of spinning beside the chains.
            } else if (status.MPI_TAG == kRequest) {
                MPI_Recv(nullptr, 0, MPI_CHAR, status.MPI_SOURCE, kRequest, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                const std::optional<std::size_t> k = feed.Next();
                const std::int32_t reply = k ? static_cast<std::int32_t>(*k) : kNone;
                MPI_Send(&reply, 1, MPI_INT32_T, status.MPI_SOURCE, kAssign, MPI_COMM_WORLD);
            } else if (status.MPI_TAG == kResult) {
                int length = 0;
                MPI_Get_count(&status, MPI_DOUBLE, &length);
                std::vector<double> buffer(static_cast<std::size_t>(length));
                MPI_Recv(buffer.data(), length, MPI_DOUBLE, status.MPI_SOURCE, kResult, MPI_COMM_WORLD,
                         MPI_STATUS_IGNORE);
                std::size_t k = 0;
                PairEstimate e = unpack(buffer, k);
                feed.Finished(k, std::move(e));
            } else if (status.MPI_TAG == kFailure) {
                int length = 0;
                MPI_Get_count(&status, MPI_CHAR, &length);
                std::string message(static_cast<std::size_t>(length), '\0');
                MPI_Recv(message.data(), length, MPI_CHAR, status.MPI_SOURCE, kFailure, MPI_COMM_WORLD,
                         MPI_STATUS_IGNORE);
                std::int32_t pair = kNone;
                std::memcpy(&pair, message.data(), sizeof pair);
                const std::size_t k = pair == kNone ? PairPool::kNoPair : static_cast<std::size_t>(pair);
                feed.stop = true;
                pool.Fail(k, std::make_exception_ptr(EstimationError(
                                 message.substr(sizeof pair) + " (on rank " + std::to_string(status.MPI_SOURCE) + ")")));
            } else if (status.MPI_TAG == kFinished) {
                MPI_Recv(nullptr, 0, MPI_CHAR, status.MPI_SOURCE, kFinished, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                ++finished;
            }
        }
        if (!flag) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    pool.Wait();  // the first failure, here or on another rank, in pair order
    return std::move(feed.estimates);
}

void Dismiss() {
    std::int32_t go = 0;
    MPI_Bcast(&go, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
}

bool Serve(std::int32_t jobs) {
    std::int32_t go = 0;
    MPI_Bcast(&go, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    if (!go) return false;
    Shared shared;
    broadcast(shared, false);
    Remote feed;
    {
        PairPool pool(shared.pairs, shared.data, shared.summary, shared.options);
        pool.Start(feed, jobs);
        try {
            pool.Wait();
        } catch (...) {
            // Rank 0 has been sent every failure as it happened.
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mpiMutex);
        MPI_Send(nullptr, 0, MPI_CHAR, 0, kFinished, MPI_COMM_WORLD);
    }
    return !feed.failed;
}

}  // namespace polychoric::mpi
