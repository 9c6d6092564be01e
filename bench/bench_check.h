#pragma once

// What makes a benchmark's figures measurements at all: each benchmark states what must hold of
// what it measured (every point of a sweep measured, every channel of the rack found, a count
// above zero, an analysis that ended well) with expect(), and answers exitCode() from main. A
// figure that fails its expectation is still printed; the line "BROKEN MEASUREMENT: ..." on
// standard error names what failed, and the exit code is 1. CI's smoke run relies on that exit
// code. Speed targets are never expectations here: a slow figure is a figure, a missing one is not.
//
// Every benchmark also takes --smoke: the same measurements, shortened to a few seconds, to show
// that each still measures something (see README.md).

#include <cstdarg>
#include <cstdio>

namespace BenchCheck {

inline int &brokenCount()
{
    static int count = 0;
    return count;
}

// Records a broken measurement unless ok; what (printf format) says what should have held.
// Answers ok.
[[gnu::format(printf, 2, 3)]] inline bool expect(bool ok, const char *what, ...)
{
    if (ok)
        return true;
    ++brokenCount();
    std::fflush(stdout);
    std::fputs("BROKEN MEASUREMENT: ", stderr);
    va_list args;
    va_start(args, what);
    std::vfprintf(stderr, what, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return false;
}

// 0 when every expectation held; 1 otherwise, after a closing line with their number.
inline int exitCode()
{
    std::fflush(stdout);
    if (brokenCount() == 0)
        return 0;
    std::fprintf(stderr, "%d broken measurement%s\n", brokenCount(), brokenCount() == 1 ? "" : "s");
    return 1;
}

} // namespace BenchCheck
