#include "estimation/Memory.h"

#include <gtest/gtest.h>

#include <string>

#include "../FakeCgroups.h"

namespace {

// The memory check's room below a cgroup limit, in a fake tree.
class CgroupMemory : public FakeCgroups {
protected:
    std::optional<std::uint64_t> room(const std::string& self) {
        return polychoric::CgroupMemoryRoom(self, root.string());
    }
};

// The tightest limit of the group and its parents, less what that group
// uses apart from file cache.
TEST_F(CgroupMemory, Version2TheTightestLimitOfTheGroupOrAParent) {
    put("job/memory.max", "max\n");
    put("job/step/memory.max", "1000000000\n");
    put("job/step/memory.current", "300000000\n");
    put("job/step/memory.stat", "anon 100000000\nfile 200000000\n");
    EXPECT_EQ(room("0::/job/step\n"), 900000000u);
    put("job/memory.max", "500000000\n");  // the parent's limit is tighter
    put("job/memory.current", "450000000\n");
    EXPECT_EQ(room("0::/job/step\n"), 50000000u);
    put("job/memory.current", "600000000\n");  // over the limit: no room
    EXPECT_EQ(room("0::/job/step\n"), 0u);
}

// Version 1: the memory controller's hierarchy, "no limit" near 2^63.
TEST_F(CgroupMemory, Version1OfTheMemoryController) {
    put("memory/slurm/job7/memory.limit_in_bytes", "2000000000\n");
    put("memory/slurm/job7/memory.usage_in_bytes", "700000000\n");
    put("memory/slurm/job7/memory.stat", "cache 1\ntotal_cache 200000000\n");
    put("memory/memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_EQ(room("4:memory:/slurm/job7\n3:cpu,cpuacct:/slurm/job7\n"), 1500000000u);
    EXPECT_FALSE(room("4:memory:/\n"));
}

TEST_F(CgroupMemory, NothingWhenUnlimitedUnreadableOrMalformed) {
    put("memory.max", "max\n");
    EXPECT_FALSE(room("0::/\n"));
    EXPECT_FALSE(room("0::/absent\n"));
    put("bad/memory.max", "lots\n");
    EXPECT_FALSE(room("0::/bad\n"));
    EXPECT_FALSE(room("garbage\n\n"));
    EXPECT_FALSE(room(""));
}

}  // namespace
