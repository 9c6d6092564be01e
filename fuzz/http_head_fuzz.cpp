// The network server's request heads and control bodies: the whole input is what a client sent.
//
// Invariants: reading a head never fails the program; a complete head lies within the input and
// the limit, a refused one answers 400, 411 or 431; the head read from a longer input (more bytes
// after it) is the same; the duplicate-key check runs on any text that parses as JSON.

#include "fuzz_support.h"

#include "remote/http_request.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype limit = 4096;
    const HttpHead head = parseHttpHead(input, limit, 20);
    switch (head.state) {
    case HttpHead::State::incomplete:
        FUZZ_CHECK(input.size() < limit);
        break;
    case HttpHead::State::refused:
        FUZZ_CHECK(head.status == 400 || head.status == 411 || head.status == 431);
        FUZZ_CHECK(!head.error.isEmpty());
        break;
    case HttpHead::State::complete: {
        FUZZ_CHECK(head.headBytes > 0 && head.headBytes <= input.size() && head.headBytes <= limit);
        FUZZ_CHECK(head.request.target.startsWith('/'));
        FUZZ_CHECK(head.request.contentLength >= 0);
        FUZZ_CHECK(!head.request.has("transfer-encoding"));
        const HttpHead again = parseHttpHead(input + "GET / HTTP/1.1\r\n", limit, 20);
        FUZZ_CHECK(again.state == HttpHead::State::complete && again.headBytes == head.headBytes);
        FUZZ_CHECK(again.request.headers == head.request.headers);
        break;
    }
    }
    QJsonParseError error;
    QJsonDocument::fromJson(input, &error);
    if (error.error == QJsonParseError::NoError)
        (void)jsonHasDuplicateKeys(input);
    return 0;
}
