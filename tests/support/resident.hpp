#pragma once
// Resident memory of this process (Linux): a figure of /proc/self/status, and a fresh start of
// its peak, so that the growth one step causes can be read.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// A line of /proc/self/status ("VmRSS", "VmHWM") in MiB; 0 when absent.
inline double status_mib(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kib = 0;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') kib = std::atof(line + n + 1);
    std::fclose(f);
    return kib / 1024.0;
}

// Starts a new peak of resident memory (the kernel's VmHWM) and gives the resident size now, in
// MiB. Freed heap pages go back to the system first: pages an earlier step left resident would
// otherwise be reused without any growth of the resident size, and the step would read as free.
inline double reset_peak() {
    malloc_trim(0);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    return status_mib("VmRSS");
}

// The growth of the resident peak since `base` (a reset_peak() figure), in MiB.
inline double peak_growth_mib(double base) {
    return status_mib("VmHWM") - base;
}

}  // namespace bench
