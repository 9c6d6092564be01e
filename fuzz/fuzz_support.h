#pragma once

// Shared by the fuzz targets: the application object that Qt's file, timer and socket classes
// expect, a check that stops the run on a broken invariant, and a reader of the fuzz input.

#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Fuzz {

// One QCoreApplication for the whole process, made on the first input.
inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "ombrevo-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

// Reads the fuzz input front to back; past its end every read gives 0 / an empty array.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : _data(data), _size(size) {}
    bool atEnd() const { return _pos >= _size; }
    uint8_t byte() { return _pos < _size ? _data[_pos++] : 0; }
    QByteArray bytes(size_t n)
    {
        if (n > _size - _pos)
            n = _size - _pos;
        QByteArray out(reinterpret_cast<const char *>(_data + _pos), qsizetype(n));
        _pos += n;
        return out;
    }
    QByteArray rest() { return bytes(_size - _pos); }

private:
    const uint8_t *_data;
    size_t _size;
    size_t _pos = 0;
};

// Cuts `bytes` into chunks whose sizes (1 to 17 bytes, or the whole rest) follow from `seed`, so
// that the fuzzer reaches every way of splitting a stream.
inline QList<QByteArray> chunks(const QByteArray &bytes, uint8_t seed)
{
    QList<QByteArray> out;
    uint32_t state = seed * 2654435761u + 1;
    qsizetype at = 0;
    while (at < bytes.size()) {
        state = state * 1103515245u + 12345u;
        const uint32_t pick = (state >> 16) % 18;
        const qsizetype n = pick == 17 ? bytes.size() - at : qsizetype(pick) + 1;
        out << bytes.mid(at, n);
        at += n;
    }
    return out;
}

} // namespace Fuzz

#define FUZZ_CHECK(condition)                                                                                            \
    do {                                                                                                                 \
        if (!(condition))                                                                                                \
            ::Fuzz::fail(#condition, __FILE__, __LINE__);                                                                \
    } while (false)
