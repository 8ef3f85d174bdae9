// The processors a POSIX process can use: on Linux its affinity mask
// (`taskset`, a container's cpuset) lowered by the CPU quota of its control
// group, which a container runtime sets from "--cpus" and which the mask
// does not show; elsewhere the processors online.
#include "app/platform.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>

#include "app/cpu_quota.h"
#endif

#ifdef __linux__
namespace {

constexpr size_t k_path_size = 4096;

// The whole of a small system file as text, at most `size - 1` bytes
// (more is cut off); false when it cannot be read.
bool read_text_file(const char *name, char *text, size_t size)
{
	FILE *file = fopen(name, "rb");
	if (!file) return false;
	size_t got = fread(text, 1, size - 1, file);
	fclose(file);
	text[got] = '\0';
	return got > 0;
}

// The processors of the affinity mask. A machine may have more processors
// than the default set holds (1024), so the set grows until it fits.
unsigned affinity_cpus()
{
	for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
		cpu_set_t *set = CPU_ALLOC((size_t)cpus);
		if (!set) return 0;
		size_t size = CPU_ALLOC_SIZE((size_t)cpus);
		CPU_ZERO_S(size, set);
		int result = sched_getaffinity(0, size, set);
		unsigned count = result == 0 ? (unsigned)CPU_COUNT_S(size, set) : 0;
		CPU_FREE(set);
		if (result == 0) return count;
		if (errno != EINVAL) return 0;
	}
	return 0;
}

// The folder of the process's own group in a mounted cgroup file system
// (`controller` null for cgroup v2), written to `folder`; the mount point
// goes to `mount_point`. A quota set on any group between the two applies.
bool own_group_folder(const char *controller, char *mount_point, char *folder)
{
	// Mount tables of a few thousand lines exist; the cgroup mounts come
	// early in them. Allocated, not static: callers on several threads may
	// ask at once.
	constexpr size_t k_cgroup_size = 1 << 16, k_mounts_size = 1 << 18;
	char *text = (char *)malloc(k_cgroup_size + k_mounts_size);
	if (!text) return false;
	char *mounts = text + k_cgroup_size;
	char root[k_path_size], path[k_path_size];
	bool found = read_text_file("/proc/self/cgroup", text, k_cgroup_size) &&
	             cgroup_path_in(text, controller, path, sizeof(path)) &&
	             read_text_file("/proc/self/mountinfo", mounts, k_mounts_size) &&
	             cgroup_mount_in(mounts, controller, mount_point, root, k_path_size);
	free(text);
	if (!found) return false;
	// The mount shows the hierarchy from `root` on; the group's path is
	// written from the hierarchy's top. A group outside the mount (another
	// namespace's) leaves the mount's own top as the best guess.
	size_t root_length = strcmp(root, "/") == 0 ? 0 : strlen(root);
	const char *below = path;
	if (root_length > 0) {
		bool inside = strncmp(path, root, root_length) == 0 && (path[root_length] == '/' || path[root_length] == '\0');
		below = inside ? path + root_length : "";
	}
	if (strcmp(below, "/") == 0) below = "";
	int written = snprintf(folder, k_path_size, "%s%s", mount_point, below);
	return written > 0 && (size_t)written < k_path_size;
}

// The smallest quota of the process's group and the groups above it, up to
// the mount point; 0 for none. `quota_of` reads one group's folder.
template <typename QuotaOf> unsigned lowest_quota(const char *controller, QuotaOf quota_of)
{
	char mount_point[k_path_size], folder[k_path_size];
	if (!own_group_folder(controller, mount_point, folder)) return 0;
	size_t mount_length = strlen(mount_point);
	unsigned lowest = 0;
	for (;;) {
		unsigned cores = quota_of(folder);
		if (cores != 0 && (lowest == 0 || cores < lowest)) lowest = cores;
		char *slash = strrchr(folder, '/');
		if (!slash || (size_t)(slash - folder) < mount_length) break;
		*slash = '\0';
	}
	return lowest;
}

unsigned cgroup2_quota_cores()
{
	return lowest_quota(nullptr, [](const char *folder) {
		char name[k_path_size + 16], text[128];
		snprintf(name, sizeof(name), "%s/cpu.max", folder);
		return read_text_file(name, text, sizeof(text)) ? cgroup2_cpu_max_cores(text) : 0u;
	});
}

unsigned cgroup1_quota_cores()
{
	return lowest_quota("cpu", [](const char *folder) {
		char name[k_path_size + 32], quota[64], period[64];
		snprintf(name, sizeof(name), "%s/cpu.cfs_quota_us", folder);
		if (!read_text_file(name, quota, sizeof(quota))) return 0u;
		snprintf(name, sizeof(name), "%s/cpu.cfs_period_us", folder);
		if (!read_text_file(name, period, sizeof(period))) return 0u;
		return cgroup1_cfs_quota_cores(quota, period);
	});
}

} // namespace
#endif

unsigned platform_cpu_count(void)
{
	long online = sysconf(_SC_NPROCESSORS_ONLN);
	unsigned cpus = online > 0 ? (unsigned)online : 1;
#ifdef __linux__
	unsigned allowed = affinity_cpus();
	if (allowed > 0) cpus = allowed;
	// A system has one cgroup version in use for the cpu controller; a
	// hybrid one may mount both, and then the lower quota holds.
	unsigned quota = cgroup2_quota_cores();
	unsigned v1 = cgroup1_quota_cores();
	if (v1 != 0 && (quota == 0 || v1 < quota)) quota = v1;
	cpus = cpu_count_within_quota(cpus, quota);
#endif
	return cpus > 0 ? cpus : 1;
}
