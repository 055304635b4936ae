/*
 * Takes the smaller of two limits on this process's processors: the CPUs in the affinity mask and
 * the tightest cgroup CPU quota, rounded up. UsableCpus gets a count from the mask first and then
 * lowers it by CgroupCpuQuota, which goes through the folders from CgroupFolders and keeps the
 * least quota. A quota that is absent or unreadable is an empty optional and leaves the count as
 * it was.
 */
#include "run/UsableCpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

#include "estimation/Cgroups.h"

namespace polychoric {

namespace {

// "max 100000" or "150000 100000"; or a v1 quota of -1 (none) and its period.
std::optional<double> quotaOf(const std::string& quota, const std::string& period) {
    if (quota.rfind("max", 0) == 0) return std::nullopt;
    try {
        const double q = std::stod(quota), p = std::stod(period);
        // "150000 100000" gives 1.5. A v1 quota of -1 fails this test and counts as none, like
        // text that stod rejects.
        if (q > 0.0 && p > 0.0) return q / p;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void tighten(std::optional<double>& least, std::optional<double> q) {
    if (q && (!least || *q < *least)) least = q;
}

std::optional<std::int32_t> affinityCpus() {
    // A mask large enough for any machine's processors.
    for (std::size_t cpus = 1024; cpus <= (1u << 20); cpus *= 4) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) return std::nullopt;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int got = sched_getaffinity(0, size, set);
        const int count = CPU_COUNT_S(size, set);
        CPU_FREE(set);
        if (got == 0) return count > 0 ? std::optional<std::int32_t>(count) : std::nullopt;
        // EINVAL means the mask is smaller than the kernel's, so the next try is four times as
        // large. Another error would not go away with size.
        if (errno != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> CgroupCpuQuota(const std::string& procSelfCgroup, const std::string& root) {
    std::optional<double> least;
    for (const CgroupFolder& folder : CgroupFolders(procSelfCgroup, root, "cpu")) {
        if (folder.v2) {
            if (const auto text = ReadKernelFile(folder.path + "/cpu.max")) {
                std::istringstream fields(*text);
                std::string quota, period;
                fields >> quota >> period;
                tighten(least, quotaOf(quota, period));
            }
            continue;
        }
        const auto quota = ReadKernelFile(folder.path + "/cpu.cfs_quota_us");
        const auto period = ReadKernelFile(folder.path + "/cpu.cfs_period_us");
        if (quota && period) tighten(least, quotaOf(*quota, *period));
    }
    return least;
}

std::int32_t UsableCpus() {
    const unsigned hardware = std::thread::hardware_concurrency();
    std::int32_t cpus = affinityCpus().value_or(hardware > 0 ? static_cast<std::int32_t>(hardware) : 1);
    // A quota of 1.5 allows 2 processors and one of 0.2 allows 1; min keeps a large quota from
    // raising the affinity count.
    if (const auto self = ReadKernelFile("/proc/self/cgroup"))
        if (const auto quota = CgroupCpuQuota(*self, "/sys/fs/cgroup"))
            cpus = std::min(cpus, static_cast<std::int32_t>(std::max(1.0, std::ceil(*quota))));
    return std::max(cpus, std::int32_t{1});
}

}  // namespace polychoric
