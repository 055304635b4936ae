/*
 * Rank 0 broadcasts the data in Coordinate and then answers small tagged messages, while the other
 * ranks run Serve, whose workers ask for a pair number, estimate that pair and send the result
 * back. Handout and Remote feed the same kind of PairPool on the two sides, one from the list
 * itself and the other over MPI. Begin comes first on every rank, the broadcasts must then match
 * in order and size, and Farewell comes last. mpiMutex guards the MPI calls made while workers
 * run, and gLost remembers a rank that fell silent, after which the job has to be aborted.
 */
#include "Distributed.h"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "estimation/PairPool.h"
#include "output/PairFields.h"

namespace polychoric::mpi {

namespace {

enum Tag : int { kRequest = 1, kAssign = 2, kResult = 3, kFailure = 4, kFinished = 5, kAlive = 6, kFarewell = 7 };
// Stands for "no pair left" in a kAssign reply and for "no particular pair" in a kFailure message.
constexpr std::int32_t kNone = -1;

// Only one thread at a time may call MPI (MPI_THREAD_SERIALIZED).
std::mutex mpiMutex;

double gTimeout = 60.0;  // seconds
// Stays -1 while every rank answers. A stalled broadcast sets it to 0, because a broadcast does
// not tell which rank held it up.
int gLost = -1;
MPI_Comm gFarewells = MPI_COMM_NULL;

using Clock = std::chrono::steady_clock;

// How often a rank says it is alive: often beside the timeout.
Clock::duration beat(double timeout) {
    // A tenth of the timeout, within limits: 60 s would give 6 and is cut to 2 s, 5 s gives 0.5 s,
    // and 0.1 s would give 0.01 and is raised to 0.02 s. Several beats thus fit into one timeout
    // even at the shortest setting.
    const double seconds = std::clamp(timeout / 10, 0.02, 2.0);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::string secondsText(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// A broadcast that rank 0 waits for only as long as the rank timeout: a rank
// that has stopped would otherwise hold it for ever.
void bcast(void* data, int count, MPI_Datatype type, int root, MPI_Comm comm) {
    MPI_Request request;
    // The non-blocking form lets rank 0 give up; a plain MPI_Bcast could not be left. mpiMutex is
    // not taken, so this may run only before the pool and the heartbeat thread start.
    MPI_Ibcast(data, count, type, root, comm, &request);
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    if (rank != root) {
        MPI_Wait(&request, MPI_STATUS_IGNORE);
        return;
    }
    // Each broadcast gets a full timeout of its own, so sending the data in several parts may take
    // longer than one timeout in all.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gTimeout));
    for (int done = 0;;) {
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done) return;
        if (Clock::now() > deadline) {
            // The request is still pending when this throws, so MPI cannot be shut down normally
            // any more; LostRank() tells the caller to abort.
            gLost = 0;
            throw EstimationError("a rank has not answered for " + secondsText(gTimeout) +
                                  " seconds while the data were sent to it (stopped, frozen or cut off), so the job "
                                  "is ended and no report is written; --rank-timeout sets how long to wait");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// The length goes first so that the receivers can size their vector. An empty vector sends only
// its length, and both sides skip the second broadcast.
void broadcastInts(std::vector<std::int32_t>& v) {
    std::int64_t n = static_cast<std::int64_t>(v.size());
    bcast(&n, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
    v.resize(static_cast<std::size_t>(n));
    if (n > 0) bcast(v.data(), static_cast<int>(n), MPI_INT32_T, 0, MPI_COMM_WORLD);
}

void broadcastDoubles(std::vector<double>& v) {
    std::int64_t n = static_cast<std::int64_t>(v.size());
    bcast(&n, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
    v.resize(static_cast<std::size_t>(n));
    if (n > 0) bcast(v.data(), static_cast<int>(n), MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

// What a rank needs to estimate any pair: category counts, code columns,
// the Pearson matrix and the thresholds, and the pairs in hand-out order.
struct Shared {
    DataSet data;
    Summary summary;
    // A pair's position here is its number in every message, so all ranks must hold the same list
    // in the same order.
    Pairs pairs;
    EstimationSettings settings;  // what decides a pair's estimate, the same on every rank
};

// Every rank runs the same program, so the settings travel as their bytes.
static_assert(std::is_trivially_copyable_v<EstimationSettings>);

// Packs everything into one list of integers, one of doubles and one string, which the other ranks
// unpack in exactly the order of packing. Few lengths are sent, so a field added or moved on one
// side must be added or moved on the other, or all that follows is misread.
void broadcast(Shared& s, bool root) {
    std::vector<std::int32_t> ints;
    std::vector<double> doubles;
    if (root) {
        ints = {s.data.NVar, s.data.N, static_cast<std::int32_t>(s.pairs.size())};
        ints.insert(ints.end(), s.data.NCat.begin(), s.data.NCat.end());
        ints.insert(ints.end(), s.summary.Low.begin(), s.summary.Low.end());
        ints.insert(ints.end(), s.summary.K.begin(), s.summary.K.end());
        for (const auto& [i, j] : s.pairs) {
            ints.push_back(i);
            ints.push_back(j);
        }
        // Each column's codes, then how many cases are missing and which.
        for (const CodeColumn& col : s.summary.Xcol) {
            ints.insert(ints.end(), col.begin(), col.end());
            const std::size_t count = ints.size();
            // A placeholder for the number of missing cases, filled in once they are listed. With
            // four cases of which 1 and 3 are missing, the column travels as its four codes, then
            // 2, 1, 3.
            ints.push_back(0);
            for (std::size_t k = 0; k < col.size(); ++k)
                if (col.Missing(k)) ints.push_back(static_cast<std::int32_t>(k));
            ints[count] = static_cast<std::int32_t>(ints.size() - count - 1);
        }
        for (const auto& row : s.summary.r) doubles.insert(doubles.end(), row.begin(), row.end());
        for (const auto& c : s.summary.Cx) doubles.insert(doubles.end(), c.begin(), c.end());
    }
    bcast(&s.settings, static_cast<int>(sizeof s.settings), MPI_BYTE, 0, MPI_COMM_WORLD);
    broadcastInts(ints);
    broadcastDoubles(doubles);
    // The names, NUL-separated, for the pairs' messages, which carry every field.
    std::string joined;
    if (root)
        for (const std::string& name : s.data.VarName) joined += name + '\0';
    std::int64_t length = static_cast<std::int64_t>(joined.size());
    bcast(&length, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
    joined.resize(static_cast<std::size_t>(length));
    if (length > 0) bcast(joined.data(), static_cast<int>(length), MPI_CHAR, 0, MPI_COMM_WORLD);
    // Rank 0 keeps its own originals; the rest rebuilds them on the receiving ranks.
    if (root) return;
    std::vector<std::string> names;
    // Each name ends with a NUL, the last one too, so find always succeeds. The names "ab" and "c"
    // make five characters: the first ends at 2, the next starts at 3 and ends at 4, and at 5 the
    // loop stops. An empty name survives as an empty string.
    for (std::size_t at = 0, end; at < joined.size(); at = end + 1) {
        end = joined.find('\0', at);
        names.push_back(joined.substr(at, end - at));
    }
    std::size_t at = 0;
    s.data.NVar = ints[at++];
    s.data.N = ints[at++];
    const auto pairCount = static_cast<std::size_t>(ints[at++]);
    const auto nv = static_cast<std::size_t>(s.data.NVar), n = static_cast<std::size_t>(s.data.N);
    // Reads the next block of one number per variable and moves the position past it.
    auto take = [&](std::vector<std::int32_t>& v) {
        v.assign(ints.begin() + static_cast<std::ptrdiff_t>(at), ints.begin() + static_cast<std::ptrdiff_t>(at + nv));
        at += nv;
    };
    take(s.data.NCat);
    take(s.summary.Low);
    take(s.summary.K);
    s.data.VarName = names;
    for (std::size_t k = 0; k < pairCount; ++k, at += 2) s.pairs.emplace_back(ints[at], ints[at + 1]);
    s.summary.Xcol.clear();
    for (std::size_t i = 0; i < nv; ++i) {
        std::vector<std::int32_t> codes(ints.begin() + static_cast<std::ptrdiff_t>(at),
                                        ints.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        const auto count = static_cast<std::size_t>(ints[at++]);
        // A column with no missing case gets an empty mask, any other one flag per case.
        std::vector<bool> missing(count > 0 ? n : 0, false);
        for (std::size_t m = 0; m < count; ++m) missing[static_cast<std::size_t>(ints[at++])] = true;
        s.summary.Xcol.emplace_back(std::move(codes), std::move(missing));
    }
    std::size_t d = 0;
    s.summary.r.assign(nv, std::vector<double>(nv));
    for (std::size_t i = 0; i < nv; ++i)
        for (std::size_t j = 0; j < nv; ++j) s.summary.r[i][j] = doubles[d++];
    s.summary.Cx.resize(nv);
    // No lengths travel with the thresholds: a variable with K = 4 is taken to have 3. Cx on rank
    // 0 must therefore hold exactly K - 1 values per variable, and K must have been unpacked
    // before this.
    for (std::size_t i = 0; i < nv; ++i)
        for (std::int32_t k = 0; k + 1 < s.summary.K[i]; ++k) s.summary.Cx[i].push_back(doubles[d++]);
}

// A failure travels as the pair's number (-1 for none) followed by its text.
std::string failureMessage(std::size_t k, const std::exception_ptr& failure) {
    const std::int32_t pair = k == PairPool::kNoPair ? kNone : static_cast<std::int32_t>(k);
    // The number takes the first four bytes as raw memory; Coordinate copies them out again and
    // cuts them off before using the text.
    std::string message(sizeof pair, '\0');
    std::memcpy(message.data(), &pair, sizeof pair);
    return message + WhatOf(failure);
}

// Rank 0's feed: the one list from which its own workers and the other
// ranks take pairs, and the results of both.
struct Handout : LargestFirstFeed {
    Handout(const Pairs& pairs, const DataSet& data, const EstimationOptions& options)
        : LargestFirstFeed(pairs, data, options.observer, options.finishedPair), cancel(options.stop) {}
    // Called by rank 0's own workers and by Coordinate on behalf of the other ranks, so a failure
    // or a cancellation ends the hand-out for both.
    std::optional<std::size_t> Next() override {
        if (stop || (cancel && cancel->load())) return std::nullopt;
        return LargestFirstFeed::Next();
    }
    // Only stops the hand-out. The failure itself is left to the pool, whose Wait reports it in
    // Coordinate.
    void Failed(std::size_t, const std::exception_ptr&) override { stop = true; }

    // May be null, when the caller offers no way to cancel.
    const std::atomic<bool>* const cancel;
    std::atomic<bool> stop{false};  // set with the first failure anywhere
};

// The feed of the other ranks: pairs asked of rank 0, results and failures sent to it.
struct Remote : PairFeed {
    explicit Remote(const Shared& s) : shared(s) {}
    std::optional<std::size_t> Next() override {
        if (failed) return std::nullopt;
        std::int32_t k = kNone;
        {
            // The lock is held from the request to its answer, so one request at a time is open on
            // this rank and the reply reaches the thread that asked. The heartbeat has to wait
            // meanwhile, but the request itself counts as a sign of life on rank 0.
            const std::lock_guard<std::mutex> lock(mpiMutex);
            MPI_Send(nullptr, 0, MPI_CHAR, 0, kRequest, MPI_COMM_WORLD);
            MPI_Recv(&k, 1, MPI_INT32_T, 0, kAssign, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
        if (k == kNone) return std::nullopt;
        return static_cast<std::size_t>(k);
    }
    void Finished(std::size_t k, PairEstimate&& estimate) override {
        const auto [i, j] = shared.pairs[k];
        // Packed before the lock is taken, so that other threads can use MPI in the meantime.
        const std::vector<std::uint8_t> message =
            PairMessage(k, {static_cast<std::size_t>(i), static_cast<std::size_t>(j), shared.data, estimate});
        const std::lock_guard<std::mutex> lock(mpiMutex);
        MPI_Send(message.data(), static_cast<int>(message.size()), MPI_BYTE, 0, kResult, MPI_COMM_WORLD);
    }
    void Failed(std::size_t k, const std::exception_ptr& failure) override {
        // Set before the message goes out, so that this rank's other workers stop asking for pairs
        // as early as possible.
        failed = true;
        const std::string message = failureMessage(k, failure);
        const std::lock_guard<std::mutex> lock(mpiMutex);
        MPI_Send(message.data(), static_cast<int>(message.size()), MPI_CHAR, 0, kFailure, MPI_COMM_WORLD);
    }

    const Shared& shared;
    std::atomic<bool> failed{false};
};

}  // namespace

std::vector<PairEstimate> Coordinate(const Pairs& pairs, const DataSet& data, const Summary& summary,
                                     const EstimationOptions& options) {
    int ranks = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    // Answers the first broadcast that Serve waits for: 1 means that data follow, 0 comes from
    // Dismiss.
    std::int32_t go = 1;
    bcast(&go, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    Shared shared{data, summary, pairs, static_cast<const EstimationSettings&>(options)};
    broadcast(shared, true);
    // The other ranks take rank 0's timeout for their heartbeat, even if their own arguments gave
    // a different one.
    bcast(&gTimeout, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gTimeout));
    // The clocks start after the data are sent, so the time spent on sending is not counted as
    // silence.
    std::vector<Clock::time_point> heard(static_cast<std::size_t>(ranks), Clock::now());
    std::vector<bool> done(static_cast<std::size_t>(ranks), false);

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
            // Probing shows the sender, tag and size before anything is received, so that a buffer
            // of the right length can be made. The lock is kept until the message is taken.
            MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &status);
            // Any message counts as a sign of life, not only kAlive.
            if (flag) heard[static_cast<std::size_t>(status.MPI_SOURCE)] = Clock::now();
            if (!flag) {
                // Nothing waiting: sleep below instead of spinning beside the chains.
            } else if (status.MPI_TAG == kAlive) {
                MPI_Recv(nullptr, 0, MPI_CHAR, status.MPI_SOURCE, kAlive, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            } else if (status.MPI_TAG == kRequest) {
                MPI_Recv(nullptr, 0, MPI_CHAR, status.MPI_SOURCE, kRequest, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                const std::optional<std::size_t> k = feed.Next();
                const std::int32_t reply = k ? static_cast<std::int32_t>(*k) : kNone;
                // A reply is due even when no pair is left, because the asking thread is blocked
                // until it comes; -1 then ends its work.
                MPI_Send(&reply, 1, MPI_INT32_T, status.MPI_SOURCE, kAssign, MPI_COMM_WORLD);
            } else if (status.MPI_TAG == kResult) {
                int length = 0;
                MPI_Get_count(&status, MPI_BYTE, &length);
                std::vector<std::uint8_t> message(static_cast<std::size_t>(length));
                MPI_Recv(message.data(), length, MPI_BYTE, status.MPI_SOURCE, kResult, MPI_COMM_WORLD,
                         MPI_STATUS_IGNORE);
                std::size_t k = 0;
                PairEstimate e = FromPairMessage(message, k);
                // Results from other ranks enter the feed through the same call as those of local
                // workers.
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
                // The loop goes on after a failure: the other ranks still need answers to their
                // requests and have results and kFinished messages to deliver.
                feed.stop = true;
                pool.Fail(k, std::make_exception_ptr(EstimationError(
                                 message.substr(sizeof pair) + " (on rank " + std::to_string(status.MPI_SOURCE) + ")")));
            } else if (status.MPI_TAG == kFinished) {
                MPI_Recv(nullptr, 0, MPI_CHAR, status.MPI_SOURCE, kFinished, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                // A finished rank sends no more heartbeats, so it must be left out of the check
                // for silence.
                done[static_cast<std::size_t>(status.MPI_SOURCE)] = true;
                ++finished;
            }
        }
        // Waiting messages are all taken before any rank is judged silent, so a heartbeat still in
        // the queue is not mistaken for silence.
        if (flag) continue;
        // A rank that has gone quiet (stopped, frozen, cut off) would hold the job for ever.
        const Clock::time_point now = Clock::now();
        for (int r = 1; r < ranks && gLost < 0; ++r)
            if (!done[static_cast<std::size_t>(r)] && now - heard[static_cast<std::size_t>(r)] > timeout) gLost = r;
        if (gLost >= 0) {
            feed.stop = true;
            pool.Fail(PairPool::kNoPair,
                      std::make_exception_ptr(EstimationError(
                          "rank " + std::to_string(gLost) + " has not answered for " + secondsText(gTimeout) +
                          " seconds (stopped, frozen or cut off), so the job is ended and no report is written; "
                          "--rank-timeout sets how long to wait")));
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Local workers may still be busy when the last remote rank has finished, so the estimates may
    // be moved out only after this.
    pool.Wait();  // the first failure, here or on another rank, in pair order
    return std::move(feed.estimates);
}

// Takes the place of Coordinate and must not follow it, since each Serve waits for a single
// go-ahead number.
void Dismiss() {
    std::int32_t go = 0;
    try {
        bcast(&go, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    } catch (const EstimationError& e) {
        std::fprintf(stderr, "polychoric-mpi: %s\n", e.what());  // LostRank() now ends the job
    }
}

void Begin(double rankTimeout) {
    // MPI_Comm_dup is collective, so every rank has to call Begin, or those that do will wait.
    gTimeout = rankTimeout;
    // Goodbyes travel apart from the pairs' messages, which rank 0 takes in any order.
    MPI_Comm_dup(MPI_COMM_WORLD, &gFarewells);
}

int LostRank() { return gLost; }

int Farewell() {
    int rank = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    if (rank != 0) {
        MPI_Send(nullptr, 0, MPI_CHAR, 0, kFarewell, gFarewells);
        return -1;
    }
    // One deadline covers all goodbyes together: with 60 s and three other ranks, the whole wait
    // is about 60 s, not 180.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gTimeout));
    for (int r = 1; r < ranks; ++r) {
        MPI_Request request;
        MPI_Irecv(nullptr, 0, MPI_CHAR, r, kFarewell, gFarewells, &request);
        for (int flag = 0; !flag;) {
            // Tested before the clock is read, so a goodbye that has already arrived can still be
            // taken after the deadline.
            MPI_Test(&request, &flag, MPI_STATUS_IGNORE);
            if (flag) break;
            if (Clock::now() > deadline) {
                MPI_Cancel(&request);
                return gLost = r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return -1;
}

bool Serve(std::int32_t jobs) {
    std::int32_t go = 0;
    bcast(&go, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    if (!go) return false;
    Shared shared;
    broadcast(shared, false);
    double timeout = 0;
    bcast(&timeout, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    Remote feed(shared);
    // Rank 0 hears from this rank several times a second, however long its pairs take.
    std::mutex beating;
    std::condition_variable stopBeating;
    bool stopped = false;
    // wait_for returns false when the interval has passed without a stop, which sends a beat, and
    // true once stopped is set, which ends the thread at once instead of after a full interval.
    std::thread heart([&] {
        std::unique_lock<std::mutex> hold(beating);
        while (!stopBeating.wait_for(hold, beat(timeout), [&] { return stopped; })) {
            const std::lock_guard<std::mutex> lock(mpiMutex);
            MPI_Send(nullptr, 0, MPI_CHAR, 0, kAlive, MPI_COMM_WORLD);
        }
    });
    {
        EstimationOptions options;
        // Copies only the settings that decide an estimate; everything else in the options keeps
        // its default on this rank.
        static_cast<EstimationSettings&>(options) = shared.settings;
        PairPool pool(shared.pairs, shared.data, shared.summary, options);
        pool.Start(feed, jobs);
        // The exception must not leave Serve: the heartbeat thread still has to be joined and rank
        // 0 still waits for kFinished.
        try {
            pool.Wait();
        } catch (...) {
            // Rank 0 has been sent every failure as it happened.
        }
    }
    {
        const std::lock_guard<std::mutex> hold(beating);
        // Changed under the lock, so that the heartbeat thread cannot miss the wake-up between
        // checking the flag and going to sleep.
        stopped = true;
    }
    stopBeating.notify_all();
    // Joined before kFinished is sent, which makes that the last message of this rank. Rank 0
    // stops receiving after the last kFinished, so a later heartbeat would never be taken.
    heart.join();
    {
        const std::lock_guard<std::mutex> lock(mpiMutex);
        MPI_Send(nullptr, 0, MPI_CHAR, 0, kFinished, MPI_COMM_WORLD);
    }
    // False only for a failure on this rank; one elsewhere just means that no more pairs are
    // handed out here.
    return !feed.failed;
}

}  // namespace polychoric::mpi
