/*
 * Checks the processor limits read from a fake cgroup tree and from the real affinity mask. The
 * fixture hands CgroupCpuQuota the text of a process's cgroup list and the tree's root, and put
 * writes the limit files under it; files stay for the rest of a test, so later expectations build
 * on earlier ones.
 */
#include "run/UsableCpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <thread>

#include "../FakeCgroups.h"

namespace {

// The processors' quota of a fake tree.
class CpuQuota : public FakeCgroups {
protected:
    std::optional<double> quota(const std::string& self) { return polychoric::CgroupCpuQuota(self, root.string()); }
};

TEST_F(CpuQuota, Version2QuotaOfTheGroupOrAParentTheTightest) {
    put("job/cpu.max", "max 100000\n");
    put("job/step/cpu.max", "250000 100000\n");
    // 250000 / 100000 gives 2.5; the parent's max sets no limit.
    EXPECT_DOUBLE_EQ(*quota("0::/job/step\n"), 2.5);
    put("cpu.max", "150000 100000\n");  // the root's limit is tighter
    EXPECT_DOUBLE_EQ(*quota("0::/job/step\n"), 1.5);
    put("unified/other/cpu.max", "50000 100000\n");  // beside v1's controllers
    EXPECT_DOUBLE_EQ(*quota("0::/other\n"), 0.5);
}

TEST_F(CpuQuota, Version1QuotaOfTheCpuController) {
    put("cpu,cpuacct/slurm/job7/cpu.cfs_quota_us", "300000\n");
    put("cpu,cpuacct/slurm/job7/cpu.cfs_period_us", "100000\n");
    EXPECT_DOUBLE_EQ(*quota("4:memory:/slurm/job7\n3:cpu,cpuacct:/slurm/job7\n"), 3.0);
    put("cpu/cpu.cfs_quota_us", "-1\n");
    put("cpu/cpu.cfs_period_us", "100000\n");
    EXPECT_FALSE(quota("1:cpu:/\n"));
}

TEST_F(CpuQuota, NoQuotaWhenUnlimitedUnreadableOrMalformed) {
    put("cpu.max", "max 100000\n");
    EXPECT_FALSE(quota("0::/\n"));
    EXPECT_FALSE(quota("0::/absent\n"));
    put("bad/cpu.max", "lots\n");
    EXPECT_FALSE(quota("0::/bad\n"));
    EXPECT_FALSE(quota("garbage\n\n"));
}

// A thread bound to one processor (as taskset -c N binds the command line) is given one job.
TEST(UsableCpus, FollowTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_LE(polychoric::UsableCpus(), CPU_COUNT(&all));
    EXPECT_GE(polychoric::UsableCpus(), 1);
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    std::int32_t bound = 0;
    // The binding is made in a thread of its own, since it would otherwise stay on the main thread
    // for later tests.
    std::thread t([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        // A refused binding leaves bound at 0, which fails the check.
        if (sched_setaffinity(0, sizeof one, &one) == 0) bound = polychoric::UsableCpus();
    });
    t.join();
    EXPECT_EQ(bound, 1);
}

}  // namespace
