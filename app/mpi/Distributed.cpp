#include "Distributed.h"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

namespace polychoric::mpi {

namespace {

enum Tag : int { kRequest = 1, kResult = 3, kFailure = 4, kFinished = 5, kAssignBase = 16 };  // kAssignBase + thread: the reply to one thread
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
                static_cast<std::int32_t>(s.options.seed), s.options.diagnostics, s.options.keepDraws};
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


}  // namespace

std::vector<PairEstimate> Coordinate(const Pairs& pairs, const DataSet& data, const Summary& summary,
                                     const EstimationOptions& options) {
    int ranks = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    std::int32_t go = 1;
    MPI_Bcast(&go, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    Shared shared{data, summary, pairs, options};
    broadcast(shared, true);

    const std::vector<std::size_t> order = LargestFirst(pairs, data);
    std::vector<PairEstimate> results(pairs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::int32_t> done{0};
    std::mutex failureMutex;
    std::string failure;            // under failureMutex
    std::atomic<bool> stop{false};  // set with the first failure; read without the lock
    auto fail = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (failure.empty()) failure = text;
        stop = true;
    };
    auto take = [&]() -> std::int32_t {
        const std::size_t k = next++;
        return k < order.size() && !stop ? static_cast<std::int32_t>(order[k]) : kNone;
    };
    auto finishedOne = [&] {
        if (options.observer) options.observer->OnPairDone(++done, static_cast<std::int32_t>(pairs.size()));
    };

    // This rank's own threads take pairs straight from the counter.
    ThreadGroup local;
    try {
        for (std::int32_t t = 0; t < std::max<std::int32_t>(1, options.jobs); ++t)
            local.Start([&] {
                for (std::int32_t k = take(); k != kNone; k = take()) {
                    try {
                        const auto [i, j] = pairs[static_cast<std::size_t>(k)];
                        results[static_cast<std::size_t>(k)] = EstimatePair(i, j, data, summary, options);
                        finishedOne();
                    } catch (...) {
                        fail(WhatOf(std::current_exception()));
                    }
                }
            });
    } catch (const std::exception& e) {
        fail(e.what());  // the other ranks are still served, and told there is nothing more
    }

    // Serve the other ranks until each has said it is finished.
    int finished = 0;
    while (finished < ranks - 1) {
        MPI_Status status;
        int flag = 0;
        {
            std::lock_guard<std::mutex> lock(mpiMutex);
            MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &status);
            if (!flag) {
                // Nothing waiting: sleep below instead of spinning beside the chains.
            } else if (status.MPI_TAG == kRequest) {
                std::int32_t thread = 0;
                MPI_Recv(&thread, 1, MPI_INT32_T, status.MPI_SOURCE, kRequest, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                std::int32_t reply[2] = {thread, take()};
                MPI_Send(reply, 2, MPI_INT32_T, status.MPI_SOURCE, kAssignBase + thread, MPI_COMM_WORLD);
            } else if (status.MPI_TAG == kResult) {
                int length = 0;
                MPI_Get_count(&status, MPI_DOUBLE, &length);
                std::vector<double> buffer(static_cast<std::size_t>(length));
                MPI_Recv(buffer.data(), length, MPI_DOUBLE, status.MPI_SOURCE, kResult, MPI_COMM_WORLD,
                         MPI_STATUS_IGNORE);
                std::size_t k = 0;
                PairEstimate e = unpack(buffer, k);
                results[k] = std::move(e);
                finishedOne();
            } else if (status.MPI_TAG == kFailure) {
                int length = 0;
                MPI_Get_count(&status, MPI_CHAR, &length);
                std::string text(static_cast<std::size_t>(length), '\0');
                MPI_Recv(text.data(), length, MPI_CHAR, status.MPI_SOURCE, kFailure, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                fail(text + " (on rank " + std::to_string(status.MPI_SOURCE) + ")");
            } else if (status.MPI_TAG == kFinished) {
                MPI_Recv(nullptr, 0, MPI_CHAR, status.MPI_SOURCE, kFinished, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                ++finished;
            }
        }
        if (!flag) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    local.JoinAll();
    if (stop) throw EstimationError(failure);
    return results;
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
    const EstimationOptions options = shared.options;
    std::atomic<bool> failed{false};
    auto work = [&](std::int32_t thread) {
        for (;;) {
            std::int32_t reply[2] = {0, kNone};
            {
                std::lock_guard<std::mutex> lock(mpiMutex);
                MPI_Send(&thread, 1, MPI_INT32_T, 0, kRequest, MPI_COMM_WORLD);
                MPI_Recv(reply, 2, MPI_INT32_T, 0, kAssignBase + thread, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            }
            const std::int32_t k = reply[1];
            if (k == kNone || failed) return;
            try {
                const auto [i, j] = shared.pairs[static_cast<std::size_t>(k)];
                const PairEstimate e = EstimatePair(i, j, shared.data, shared.summary, options);
                const std::vector<double> buffer = pack(e, k);
                std::lock_guard<std::mutex> lock(mpiMutex);
                MPI_Send(buffer.data(), static_cast<int>(buffer.size()), MPI_DOUBLE, 0, kResult, MPI_COMM_WORLD);
            } catch (...) {
                failed = true;
                const std::string text = WhatOf(std::current_exception());
                std::lock_guard<std::mutex> lock(mpiMutex);
                MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, kFailure, MPI_COMM_WORLD);
                return;
            }
        }
    };
    {
        ThreadGroup threads;
        try {
            for (std::int32_t t = 0; t < std::max<std::int32_t>(1, jobs); ++t) threads.Start([&work, t] { work(t); });
        } catch (const std::exception& e) {
            // Those started ask for pairs and finish; rank 0 hears why this rank did not do its share.
            if (!failed.exchange(true)) {
                const std::string text = e.what();
                std::lock_guard<std::mutex> lock(mpiMutex);
                MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, kFailure, MPI_COMM_WORLD);
            }
        }
        threads.JoinAll();
    }
    {
        std::lock_guard<std::mutex> lock(mpiMutex);
        MPI_Send(nullptr, 0, MPI_CHAR, 0, kFinished, MPI_COMM_WORLD);
    }
    return !failed;
}

}  // namespace polychoric::mpi
