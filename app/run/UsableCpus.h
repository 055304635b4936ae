#pragma once
// How many processors this process may use: the default number of jobs, so
// that taskset, container limits and batch schedulers are respected.

#include <cstdint>
#include <optional>
#include <string>

namespace polychoric {

// The processors of this thread's affinity mask, lowered to a cgroup CPU
// quota (rounded up) where one is set; at least 1. Where neither can be read,
// the hardware threads.
std::int32_t UsableCpus();

// The tightest CPU quota (quota / period) of the cgroups that /proc/self/cgroup's
// text names, read under root (normally /sys/fs/cgroup): cgroup v2's cpu.max
// of the group and each parent, or v1's cpu.cfs_quota_us and cpu.cfs_period_us
// of the cpu controller. Nothing when no quota is set or none can be read.
std::optional<double> CgroupCpuQuota(const std::string& procSelfCgroup, const std::string& root);

}  // namespace polychoric
