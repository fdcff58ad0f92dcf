// Memory figures the benchmarks print: the heap in use (mallinfo2) and the resident size, in KiB.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// A "VmRSS"-like field of a process's /proc status in KiB (the benchmark's own when the pid is 0); -1 when
// it cannot be read.
inline long StatusKiB(long i_pid, const char* ip_field)
{
    const std::string l_path = i_pid ? "/proc/" + std::to_string(i_pid) + "/status" : "/proc/self/status";
    FILE* lp_status = std::fopen(l_path.c_str(), "r");
    if (!lp_status)
        return -1;
    const size_t l_length = std::strlen(ip_field);
    char l_line[256];
    long l_value = -1;
    while (std::fgets(l_line, sizeof l_line, lp_status))
        if (std::strncmp(l_line, ip_field, l_length) == 0 && l_line[l_length] == ':')
        {
            l_value = std::atol(l_line + l_length + 1);
            break;
        }
    std::fclose(lp_status);
    return l_value;
}
