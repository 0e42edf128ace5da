#pragma once

#include <cstring>
#include <fstream>
#include <string>

// A size field of /proc/self/status ("VmRSS:" for the resident memory,
// "VmHWM:" for its high-water mark), in KiB; -1 when the field is missing.
inline long processStatusKiB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::stol (line.substr (std::strlen (field)));

    return -1;
}
