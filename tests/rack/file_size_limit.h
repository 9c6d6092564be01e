#pragma once

// Makes every file write of this process beyond `bytes` fail (EFBIG), the way a full disk fails
// a write, while the object lives. Works for any user, root included.

#include <csignal>
#include <sys/resource.h>

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        _oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &_old);
        rlimit limit = _old;
        limit.rlim_cur = bytes;
        _active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &_old);
        std::signal(SIGXFSZ, _oldHandler);
    }
    bool active() const { return _active; }

private:
    rlimit _old{};
    void (*_oldHandler)(int) = nullptr;
    bool _active = false;
};
