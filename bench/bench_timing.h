// Wall and processor time of one measured step. Processor time varies far
// less than wall time on a machine shared with other work, so benchmarks
// report both.
#pragma once

#include <time.h>

#include <chrono>

inline double cpu_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

struct Timing {
	double wall;
	double cpu;
};

struct Timer {
	std::chrono::steady_clock::time_point wall_start = std::chrono::steady_clock::now();
	double cpu_start = cpu_seconds();
	Timing stop() const
	{
		return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count(),
		        cpu_seconds() - cpu_start};
	}
};
