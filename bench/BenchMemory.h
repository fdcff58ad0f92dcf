// Memory figures the benchmarks print: the heap in use (mallinfo2) and the resident size, in KiB.
#pragma once

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

inline long HeapKiB()
{
    return long(mallinfo2().uordblks / 1024);
}

inline long ResidentKiB()
{
    FILE* lp_statm = std::fopen("/proc/self/statm", "r");
    long l_size = 0;
    long l_resident = 0;
    if (lp_statm)
    {
        if (std::fscanf(lp_statm, "%ld %ld", &l_size, &l_resident) != 2)
            l_resident = 0;
        std::fclose(lp_statm);
    }
    return l_resident * (sysconf(_SC_PAGESIZE) / 1024);
}
