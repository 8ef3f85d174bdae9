// Reading a CPU quota out of the texts Linux control groups give, as pure
// functions of those texts, so that every case is tested on any system.
// `platform_cpu_count` (app/platform_cpus_posix.cpp) reads the files.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The cores a quota of `quota` microseconds of processor time in every
// `period` microseconds amounts to, rounded up (1.5 cores' worth keeps two
// threads busy at three quarters each rather than one thread starved): 0
// for no quota (`quota` or `period` not positive).
unsigned cpu_quota_cores(int64_t quota, int64_t period);

// The cores the text of a cgroup v2 "cpu.max" file grants: "150000 100000"
// is 2; "max 100000" and anything unreadable are 0, no quota.
unsigned cgroup2_cpu_max_cores(const char *text);

// The cores of a cgroup v1 CFS quota: the texts of "cpu.cfs_quota_us"
// ("-1" for none) and "cpu.cfs_period_us". 0 for no quota.
unsigned cgroup1_cfs_quota_cores(const char *quota_text, const char *period_text);

// Where a process's control group lies, from the text of
// "/proc/self/cgroup". With `controller` null, the cgroup v2 line
// ("0::/path"); otherwise the v1 line whose controller list holds that name
// ("4:cpu,cpuacct:/path"). Copies the path into `path` (`size` bytes);
// false when there is no such line or it does not fit.
bool cgroup_path_in(const char *proc_cgroup, const char *controller, char *path, size_t size);

// A cgroup file system mounted in the process's view, from the text of
// "/proc/self/mountinfo": the first mount of type "cgroup2" (`controller`
// null) or of type "cgroup" with `controller` among its options. Copies the
// folder it is mounted on and the group it shows as its root; false when
// there is none or a name does not fit.
bool cgroup_mount_in(const char *mountinfo, const char *controller, char *mount_point, char *root, size_t size);

// `cpus` lowered to `quota_cores` where that is set (not 0); at least 1.
unsigned cpu_count_within_quota(unsigned cpus, unsigned quota_cores);
