// The processors a Windows process can use: the active processors of its
// affinity within its processor group (a thread runs in one group at a
// time unless it asks for another), lowered by a hard CPU rate cap of the
// job it runs in, which the affinity does not show.
#include <windows.h>

#include "app/cpu_quota.h"
#include "app/platform.h"

namespace {

unsigned bits_set(DWORD_PTR mask)
{
	unsigned count = 0;
	for (; mask != 0; mask &= mask - 1) count++;
	return count;
}

// The cores the job's hard cap grants, rounded up: its rate is in
// hundredths of a percent of all the machine's processors. 0 for no cap,
// or outside a job.
unsigned job_cap_cores()
{
	JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate = {};
	if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof(rate), nullptr)) return 0;
	if (!(rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) ||
	    !(rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) ||
	    (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED))
		return 0;
	DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
	return cpu_quota_cores((int64_t)rate.CpuRate * (int64_t)all, 10000);
}

} // namespace

unsigned platform_cpu_count(void)
{
	DWORD_PTR process_mask = 0, system_mask = 0;
	unsigned cpus = 0;
	if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) cpus = bits_set(process_mask);
	// A process spread over several groups reports no mask: the processors
	// of the group the calling thread runs in are what one group's threads
	// get.
	if (cpus == 0) {
		PROCESSOR_NUMBER where = {};
		GetCurrentProcessorNumberEx(&where);
		cpus = GetActiveProcessorCount(where.Group);
	}
	return cpu_count_within_quota(cpus, job_cap_cores());
}
