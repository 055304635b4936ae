#include "estimation/Memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "estimation/Cgroups.h"
#include "estimation/JointPair.h"
#include "estimation/PairRun.h"

namespace polychoric {

namespace {

constexpr std::uint64_t kMB = 1000000;

// A chain's arrays per cell of its table (the counts, the exact and the
// bounded tables with their work space: about 40 bytes, measured on 1000 x
// 1000 categories) and per chain (its draws). A pair holds its four main
// chains at once (the adaptive ones come and go before them).
constexpr std::uint64_t kBytesPerCellAndChain = 48;
constexpr std::uint64_t kBytesPerChain = 3001 * 8 + 4096;
// The pooled, sorted and ranked draws of a pair's diagnostics.
constexpr std::uint64_t kDiagnosticsBytes = 12000 * 8 * 6;
// What the run allocates besides (the report's and the writers' buffers, the
// summary); the program and the data are in use already.
constexpr std::uint64_t kBaseBytes = 8 * kMB;
// A thread's stack, counted against an address-space limit.
constexpr std::uint64_t kStackBytes = 8 << 20;

// A number from a file of the kernel's, or 0 when there is none ("max").
std::uint64_t readNumber(const std::string& path) {
    const std::string text = ReadKernelFile(path).value_or("");
    if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
    return std::stoull(text);
}

// A field of /proc/meminfo or /proc/self/status, in bytes.
std::uint64_t procField(const char* file, const char* field) {
    std::ifstream in(file);
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}

}  // namespace

std::optional<std::uint64_t> CgroupMemoryRoom(const std::string& procSelfCgroup, const std::string& root) {
    std::uint64_t best = 0, room = 0;
    for (const CgroupFolder& folder : CgroupFolders(procSelfCgroup, root, "memory")) {
        const std::string& dir = folder.path;
        const std::uint64_t limit = readNumber(dir + (folder.v2 ? "/memory.max" : "/memory.limit_in_bytes"));
        // Version 1 writes "no limit" as a number near 2^63.
        if (limit == 0 || limit >= (std::uint64_t{1} << 62) || (best != 0 && limit >= best)) continue;
        std::uint64_t used = readNumber(dir + (folder.v2 ? "/memory.current" : "/memory.usage_in_bytes")), cache = 0;
        std::istringstream stat(ReadKernelFile(dir + "/memory.stat").value_or(""));
        std::string name;
        std::uint64_t value;
        while (stat >> name >> value)
            if (name == (folder.v2 ? "file" : "total_cache")) cache = value;
        used = used > cache ? used - cache : 0;
        best = limit;
        room = limit > used ? limit - used : 0;
    }
    if (best == 0) return std::nullopt;
    return room;
}

std::string Grouped(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
        out += digits[k];
    }
    return out;
}

std::string SizeText(std::uint64_t bytes) {
    char text[32];
    if (bytes >= 1000 * kMB) std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    else std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>((bytes + kMB - 1) / kMB));
    return text;
}

MemoryNeed MemoryNeeded(const DataSet& data, const EstimationOptions& options, bool outputs) {
    MemoryNeed m;
    const auto nv = static_cast<std::uint64_t>(data.NVar);
    m.pairs = nv * (nv - (nv > 0)) / 2;
    std::vector<std::uint64_t> cats(data.NCat.begin(), data.NCat.end());
    std::sort(cats.rbegin(), cats.rend());
    if (cats.size() >= 2) m.largestTable = cats[0] * cats[1];
    // Kept for every pair: its estimate, its place in the lists of the pool,
    // its draws when they are kept, its share of the JSON and CSV.
    m.perPair = sizeof(PairEstimate) + 4 * 8 + 48 + 3 * sizeof(std::size_t) + 2 * sizeof(std::int32_t) +
                sizeof(std::exception_ptr);
    // The joint mode's chains are longer, and hold every threshold's draws while they run.
    const std::uint64_t length = options.jointThresholds ? JointPair::kLength : 3000;
    if (options.keepDraws) m.perPair += 4 * (length * 8 + 32);
    if (outputs) m.perPair += 3000;
    m.allPairs = m.perPair * m.pairs;
    // The Pearson matrix, the matrices of means and medians and the check of
    // the means (and in the JSON two more), with their rows.
    m.matrices = (nv * nv * 8 + nv * 32) * (outputs ? 8 : 5);
    const auto jobs = static_cast<std::uint64_t>(std::max<std::int32_t>(1, options.jobs));
    const std::uint64_t onePair = PairRun::kChains * (kBytesPerChain + kBytesPerCellAndChain * m.largestTable) + kDiagnosticsBytes +
                                  (data.HasMissing() ? 8 * static_cast<std::uint64_t>(data.N) : 0) +
                                  (options.jointThresholds && cats.size() >= 2
                                       ? PairRun::kChains * length * 8 * (cats[0] + cats[1]) + 16 * m.largestTable
                                       : 0);
    m.inFlight = kBaseBytes + std::min(jobs, std::max<std::uint64_t>(m.pairs, 1)) * onePair;
    return m;
}

MemoryRoom MemoryAvailable(std::int32_t threads) {
    MemoryRoom room;
    auto tighter = [&](std::uint64_t bytes, const char* limit, bool isVirtual) {
        if (bytes < room.bytes) {
            room.bytes = bytes;
            room.limit = limit;
            room.virtualLimit = isVirtual;
        }
    };
    // A fifth of what is free stays for the rest of the machine (and the
    // estimate's roughness): a run that filled it would make everything swap.
    if (const std::uint64_t available = procField("/proc/meminfo", "MemAvailable"))
        tighter(available / 5 * 4, "four fifths of the memory the machine has free", false);
    if (const auto cgroup = CgroupMemoryRoom(ReadKernelFile("/proc/self/cgroup").value_or(""), "/sys/fs/cgroup"))
        tighter(*cgroup, "the memory limit of the process's cgroup", false);
    struct rlimit as {};
    if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t used = procField("/proc/self/status", "VmSize") +
                                   static_cast<std::uint64_t>(std::max<std::int32_t>(threads, 0)) * kStackBytes;
        const auto limit = static_cast<std::uint64_t>(as.rlim_cur);
        tighter(limit > used ? limit - used : 0, "ulimit -v", true);
    }
    return room;
}

std::int32_t RunThreads(std::int32_t jobs) { return std::max(jobs, PairRun::kChains) + 1; }

void CheckMemory(const MemoryNeed& need, const MemoryRoom& room) {
    if (need.Total() <= room.bytes) return;
    std::string advice = "analyse fewer variables at once";
    if (need.inFlight > need.Total() / 2) advice += need.largestTable > 10000 ? ", merge rare categories" : "";
    if (need.inFlight > need.Total() / 2) advice += ", use fewer --jobs";
    advice += room.limit == "ulimit -v" ? ", or raise ulimit -v" : ", or run where more memory is free";
    // Both sizes may round to the same megabyte: the difference in finer steps.
    const std::uint64_t over = need.Total() - room.bytes;
    char shortfallText[32];
    if (over < kMB) std::snprintf(shortfallText, sizeof shortfallText, "%llu kB", static_cast<unsigned long long>((over + 999) / 1000));
    const std::string shortfall = over < kMB ? std::string(shortfallText) : SizeText(over);
    throw InsufficientMemoryError(
        "the estimation of " + Grouped(need.pairs) + " pair" + (need.pairs == 1 ? "" : "s") + " would need about " +
        SizeText(need.Total()) + " of memory (" + SizeText(need.allPairs) + " kept for the pairs, " +
        SizeText(need.matrices) + " for the matrices, " + SizeText(need.inFlight) +
        " for the pairs under way, the largest with a table of " + Grouped(need.largestTable) +
        " cells), but this process may use only about " + SizeText(room.bytes) + " (bounded by " + room.limit + "); " +
        advice + " (it needs about " + shortfall + " more than it may use)");
}

std::string OutOfMemoryMessage(const std::string& during) {
    const MemoryRoom room = MemoryAvailable(0);
    return "out of memory while " + during + (room.limit.empty() ? std::string() : " (bounded by " + room.limit + ")") +
           "; give the run more memory" +
           (room.limit == "ulimit -v" ? std::string(" (raise ulimit -v)") : std::string());
}

}  // namespace polychoric
