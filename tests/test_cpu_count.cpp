// The thread count of a conversion: CPU quotas read from the texts of
// Linux control groups, and the processors a pinned process may use.
#include <gtest/gtest.h>

#include <string>

#include "app/cpu_quota.h"
#include "app/platform.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace {

TEST(CpuQuota, QuotasAreRoundedUpToWholeCores)
{
	struct quota_case {
		const char *text;
		unsigned cores;
	};
	// Each text holds a quota and a period, and the expected cores are their quotient rounded up:
	// 150000 / 100000 is 1.5, so 2. Zero stands for no usable limit, which covers "max", a quota
	// of zero or less, a zero period, a missing field, trailing characters and a number too large
	// for 64 bits.
	const quota_case cases[] = {
		{"max 100000\n", 0},    {"200000 100000\n", 2}, {"150000 100000\n", 2}, {"50000 100000\n", 1},
		{"1 100000", 1},        {"100000 100000", 1},   {"1500000 100000", 15}, {"0 100000", 0},
		{"-1 100000", 0},       {"200000 0", 0},        {"", 0},                {"200000", 0},
		{"2e5 100000", 0},      {"200000 100000x", 0},  {"max", 0},
		{"99999999999999999999 100000", 0},
	};
	for (const quota_case &tc : cases) {
		SCOPED_TRACE(tc.text);
		EXPECT_EQ(cgroup2_cpu_max_cores(tc.text), tc.cores);
	}
	// The older version keeps quota and period in separate texts and writes -1 for no limit;
	// 250000 over 100000 is 2.5, so 3.
	EXPECT_EQ(cgroup1_cfs_quota_cores("-1\n", "100000\n"), 0u);
	EXPECT_EQ(cgroup1_cfs_quota_cores("250000\n", "100000\n"), 3u);
	EXPECT_EQ(cgroup1_cfs_quota_cores("250000\n", "abc\n"), 0u);
	// A quotient beyond 65535 is capped there instead of wrapping to a small count.
	EXPECT_EQ(cpu_quota_cores(INT64_MAX, 1), 0xFFFFu);
}

TEST(CpuQuota, AQuotaOnlyEverLowersTheProcessorCount)
{
	// A quota of 0 leaves the 15 processors as they are, while 0 processors still give 1, so there
	// is always a thread to run.
	EXPECT_EQ(cpu_count_within_quota(15, 0), 15u);
	EXPECT_EQ(cpu_count_within_quota(15, 2), 2u);
	EXPECT_EQ(cpu_count_within_quota(2, 8), 2u);
	EXPECT_EQ(cpu_count_within_quota(0, 0), 1u);
}

TEST(CpuQuota, TheGroupOfTheProcessIsFoundForEitherVersion)
{
	const char *hybrid = "12:cpuset:/\n"
	                     "4:cpu,cpuacct:/user.slice/job\n"
	                     "3:memory:/user.slice\n"
	                     "0::/user.slice/job/unit\n";
	char path[64];
	// A null controller selects the "0::" line; a name must equal one whole entry of a
	// comma-separated list.
	ASSERT_TRUE(cgroup_path_in(hybrid, nullptr, path, sizeof(path)));
	EXPECT_STREQ(path, "/user.slice/job/unit");
	ASSERT_TRUE(cgroup_path_in(hybrid, "cpu", path, sizeof(path)));
	EXPECT_STREQ(path, "/user.slice/job");
	EXPECT_FALSE(cgroup_path_in(hybrid, "pids", path, sizeof(path)));
	// "cpuacct" alone is not "cpu".
	EXPECT_FALSE(cgroup_path_in("2:cpuacct:/a\n", "cpu", path, sizeof(path)));
	EXPECT_FALSE(cgroup_path_in("4:cpu:/a\n", nullptr, path, sizeof(path)));
	// A path that does not fit in the 8 bytes is a failure, not a shortened path.
	EXPECT_FALSE(cgroup_path_in("0::/a-path-longer-than-the-buffer\n", nullptr, path, 8));
	ASSERT_TRUE(cgroup_path_in("0::/", nullptr, path, sizeof(path))); // no line end
	EXPECT_STREQ(path, "/");
}

TEST(CpuQuota, TheMountOfEachVersionIsFoundWithItsRoot)
{
	// The cpuacct mount comes before the cpu,cpuacct one, so a search matching only part of a name
	// would stop too early.
	const char *mountinfo =
		"22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
		"36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
		"38 36 0:34 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
		"37 36 0:33 /docker/abc /sys/fs/cgroup/cpu,cpuacct rw,relatime master:7 - cgroup cgroup rw,cpu,cpuacct\n"
		"46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
	char mount_point[64], root[64];
	// One size serves both output buffers, so they must be equally long.
	ASSERT_TRUE(cgroup_mount_in(mountinfo, "cpu", mount_point, root, sizeof(root)));
	EXPECT_STREQ(mount_point, "/sys/fs/cgroup/cpu,cpuacct");
	EXPECT_STREQ(root, "/docker/abc");
	ASSERT_TRUE(cgroup_mount_in(mountinfo, nullptr, mount_point, root, sizeof(root)));
	EXPECT_STREQ(mount_point, "/sys/fs/cgroup/unified");
	EXPECT_STREQ(root, "/");
	EXPECT_FALSE(cgroup_mount_in(mountinfo, "pids", mount_point, root, sizeof(root)));
	EXPECT_FALSE(cgroup_mount_in("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n", nullptr, mount_point, root, sizeof(root)));
}

#ifdef __linux__
// Pinned to one processor, the process runs one thread: the count follows
// the affinity mask, not the machine's processors.
TEST(CpuCount, FollowsTheAffinityMask)
{
	cpu_set_t saved;
	ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
	unsigned allowed = (unsigned)CPU_COUNT(&saved);
	unsigned count = platform_cpu_count();
	EXPECT_GE(count, 1u);
	EXPECT_LE(count, allowed);

	// Processor 0 may be outside the allowed set, so the pin uses the first one that is in it.
	int first = 0;
	while (!CPU_ISSET(first, &saved)) first++;
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(first, &one);
	ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
	EXPECT_EQ(platform_cpu_count(), 1u);
	// The check above does not return on failure, so later tests get the full mask back even when
	// the count is wrong.
	ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
}
#else
TEST(CpuCount, IsAtLeastOne) { EXPECT_GE(platform_cpu_count(), 1u); }
#endif

} // namespace
