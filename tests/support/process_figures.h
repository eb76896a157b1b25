#pragma once

// Figures of this process that the fault tests and the benchmarks read: memory in use and CPU time.
namespace strovane::test {

// Resident memory (VmRSS) in megabytes; 0 when it cannot be read.
double residentMegabytes();

// CPU time, user and system, of every thread of the process.
double processCpuSeconds();

// CPU time of the calling thread alone.
double threadCpuSeconds();

}  // namespace strovane::test
