#pragma once
// The memory a run will need, known before its first pair, against what the
// process may use (the machine's available memory, ulimit -v, a cgroup's
// limit), so that a run too large stops at once with the reason instead of
// failing hours later.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "estimation/Estimation.h"
#include "input/DataSet.h"

namespace polychoric {

// The run would need more memory than the process may use.
class InsufficientMemoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the estimation and the outputs will hold, roughly (a little more
// rather than less): bytes kept for every pair until the end, the matrices of
// the variables, and the pairs being estimated at once.
struct MemoryNeed {
    std::uint64_t pairs = 0;
    std::uint64_t largestTable = 0;  // cells of the largest pair's table
    std::uint64_t perPair = 0, allPairs = 0, matrices = 0, inFlight = 0;
    std::uint64_t Total() const { return allPairs + matrices + inFlight; }
};

// outputs: the JSON or CSV (held whole before they are written) are asked for.
MemoryNeed MemoryNeeded(const DataSet& data, const EstimationOptions& options, bool outputs);

// The memory the process may still take, and what sets that bound.
struct MemoryRoom {
    std::uint64_t bytes = UINT64_MAX;
    // What sets it: "ulimit -v", the cgroup's limit, four fifths of the
    // machine's free memory; "" when nothing is known.
    std::string limit;
    bool virtualLimit = false;  // the bound is on address space (thread stacks count too)
};
// The room below the tightest memory limit of the cgroups that
// /proc/self/cgroup's text names (the group's or a parent's, v2's memory.max
// or v1's memory.limit_in_bytes, read under root, normally /sys/fs/cgroup):
// the limit less what that group uses apart from file cache, which the kernel
// gives back under pressure. Nothing when no limit is set or none can be read.
std::optional<std::uint64_t> CgroupMemoryRoom(const std::string& procSelfCgroup, const std::string& root);

// threads: the threads the run will start (their stacks count against ulimit -v).
MemoryRoom MemoryAvailable(std::int32_t threads);

// The threads a run of that many jobs starts after its memory check: the
// pool's workers or one pair's chains, and one for the front end (its
// progress or its run's own thread, where it starts them later).
std::int32_t RunThreads(std::int32_t jobs);

// Throws InsufficientMemoryError when need exceeds room: the message gives
// the pairs, the memory needed and the bound with its cause, and what to do.
void CheckMemory(const MemoryNeed& need, const MemoryRoom& room);

// "1.4 GB", "350 MB": a size for a message; "49,995,000": a count.
std::string SizeText(std::uint64_t bytes);
std::string Grouped(std::uint64_t n);

// A message for memory that ran out anyway, during what (for example
// "reading /data/x.csv"), with the bound the process had.
std::string OutOfMemoryMessage(const std::string& during);

}  // namespace polychoric
