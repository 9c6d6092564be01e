/*
 * Reads an HTTP/1.x request head from the bytes received so far and answers with one of three
 * results: incomplete, complete with the parsed request, or refused with a status and a reason. It
 * also looks up headers, tests for a WebSocket upgrade, names status lines and scans JSON text for
 * an object that repeats a key. parseHttpHead works in one pass: it splits the request line on its
 * two spaces, checks each header line as it goes, and applies the framing rules after the last
 * line. Header lookups compare exact bytes, so callers pass lower-case names, which is how the
 * parser stores them.
 */
#include "http_request.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

#include <vector>

QByteArray HttpRequest::value(QByteArrayView name) const
{
    // Only the first header with that name is returned; later ones of the same name are not seen
    // here.
    for (const auto &[key, text] : headers) {
        if (key == name)
            return text;
    }
    return {};
}

bool HttpRequest::has(QByteArrayView name) const
{
    for (const auto &header : headers) {
        if (header.first == name)
            return true;
    }
    return false;
}

namespace {

// Splits a comma list and compares each trimmed part without regard to case, so "Keep-Alive,
// Close" holds "close".
bool hasToken(const QByteArray &list, QByteArrayView token)
{
    for (const QByteArray &part : list.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isTokenChar(char c)
{
    // RFC 9110 tchar
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Every refusal path builds its result here, so each check can end the parse with a single return.
HttpHead refuse(int status, const QString &error)
{
    HttpHead head;
    head.state = HttpHead::State::refused;
    head.status = status;
    head.error = error;
    return head;
}

} // namespace

bool HttpRequest::isWebSocketUpgrade() const
{
    return value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

HttpHead parseHttpHead(QByteArrayView data, qsizetype maxBytes, int maxHeaders)
{
    // Leading CR LF pairs are skipped but still counted from the start of data, so headBytes
    // covers them and the caller drops them with the head.
    qsizetype start = 0;
    while (data.size() - start >= 2 && data[start] == '\r' && data[start + 1] == '\n')
        start += 2;
    const qsizetype end = data.indexOf(QByteArrayView("\r\n\r\n"), start);
    // The blank line's four bytes must fit within maxBytes as well. If the head has not ended yet,
    // it is refused only once the received data fills maxBytes. For example, with maxBytes 16384
    // and 100 bytes with no blank line, the result is incomplete; at 16384 bytes the result is
    // 431.
    if (end < 0 || end + 4 > maxBytes) {
        if (data.size() >= maxBytes)
            return refuse(431, QStringLiteral("the request head is over %1 KiB").arg(maxBytes / 1024));
        return {};
    }
    HttpHead head;
    head.headBytes = end + 4;
    HttpRequest &r = head.request;
    // The slice ends after the CR LF of the last header line, so every line in it, the last
    // included, ends with CR LF.
    const QByteArrayView text = data.sliced(start, end + 2 - start); // every line with its CR LF
    qsizetype at = 0;
    bool first = true;
    bool lengthSeen = false;
    int lines = 0;
    while (at < text.size()) {
        const qsizetype eol = text.indexOf('\n', at);
        // eol equal to at means a bare LF starting a line; a LF not preceded by CR is refused too.
        if (eol <= at || text[eol - 1] != '\r')
            return refuse(400, QStringLiteral("every line of the head must end with CR LF"));
        const QByteArrayView line = text.sliced(at, eol - 1 - at);
        at = eol + 1;
        if (line.contains('\r') || line.contains('\0'))
            return refuse(400, QStringLiteral("a stray CR or NUL in the head"));
        if (first) {
            first = false;
            const qsizetype sp1 = line.indexOf(' ');
            const qsizetype sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
            // Exactly two spaces and a non-empty method are required. An empty target (two
            // adjacent spaces) passes here and fails the '/' check below.
            if (sp1 <= 0 || sp2 < 0 || line.indexOf(' ', sp2 + 1) >= 0)
                return refuse(400, QStringLiteral("the request line must be METHOD TARGET HTTP/1.1"));
            r.method = line.first(sp1).toByteArray();
            r.target = line.sliced(sp1 + 1, sp2 - sp1 - 1).toByteArray();
            const QByteArrayView version = line.sliced(sp2 + 1);
            for (char c : std::as_const(r.method)) {
                if (c < 'A' || c > 'Z')
                    return refuse(400, QStringLiteral("the request line must be METHOD TARGET HTTP/1.1"));
            }
            if (version != "HTTP/1.1" && version != "HTTP/1.0")
                return refuse(400, QStringLiteral("only HTTP/1.1 and HTTP/1.0"));
            if (!r.target.startsWith('/'))
                return refuse(400, QStringLiteral("the target must be a path"));
            // HTTP/1.0 starts as close and HTTP/1.1 as keep-alive; the Connection header may still
            // change this at the end.
            r.keepAlive = version == "HTTP/1.1";
            // The path is cut at the first '?' and then percent-decoded, so "%2F" turns into '/'
            // in path while target keeps the raw bytes.
            const QByteArray rawPath = r.target.left(r.target.indexOf('?') < 0 ? r.target.size() : r.target.indexOf('?'));
            r.path = QUrl::fromPercentEncoding(rawPath);
            continue;
        }
        // Only header lines count toward maxHeaders, not the request line.
        if (++lines > maxHeaders)
            return refuse(431, QStringLiteral("more than %1 header lines").arg(maxHeaders));
        if (line.startsWith(' ') || line.startsWith('\t'))
            return refuse(400, QStringLiteral("a header folded over two lines"));
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return refuse(400, QStringLiteral("a header line without a name"));
        const QByteArrayView name = line.first(colon);
        for (char c : name) {
            if (!isTokenChar(c))
                return refuse(400, QStringLiteral("a header name with a space or a separator"));
        }
        QByteArray key = name.toByteArray().toLower();
        const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
        static const QSet<QByteArray> single = {"host", "authorization", "content-type", "origin", "upgrade"};
        // The test runs before this line is appended, so the second occurrence of a single-valued
        // header is the one refused.
        if (single.contains(key) && r.has(key))
            return refuse(400, QStringLiteral("two %1 headers").arg(QString::fromLatin1(name)));
        if (key == "content-length") {
            // At most 15 digits keeps toLongLong far from overflow. Leading zeros are allowed, so
            // "007" and "7" count as the same length.
            bool digits = !value.isEmpty() && value.size() <= 15;
            for (char c : value)
                digits = digits && c >= '0' && c <= '9';
            if (!digits)
                return refuse(400, QStringLiteral("Content-Length must be one number"));
            const qint64 length = value.toLongLong();
            if (lengthSeen && length != r.contentLength)
                return refuse(400, QStringLiteral("two different Content-Length headers"));
            lengthSeen = true;
            r.contentLength = length;
        }
        // Content-Length is kept among the headers as well as in contentLength.
        r.headers.append({std::move(key), value});
    }
    // Any Transfer-Encoding is refused, whatever its value.
    if (r.has("transfer-encoding")) {
        if (lengthSeen)
            return refuse(400, QStringLiteral("Content-Length and Transfer-Encoding together"));
        return refuse(411, QStringLiteral("a body must come with Content-Length (no chunked bodies)"));
    }
    // keepAlive still reflects only the version here, because the Connection header is applied
    // after this check.
    if (r.keepAlive && !r.has("host"))
        return refuse(400, QStringLiteral("an HTTP/1.1 request needs Host"));
    const QByteArray connection = r.value("connection");
    // When both tokens are present, close wins.
    if (hasToken(connection, "close"))
        r.keepAlive = false;
    else if (hasToken(connection, "keep-alive"))
        r.keepAlive = true;
    head.state = HttpHead::State::complete;
    return head;
}

QByteArray httpReason(int status)
{
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: break;
    }
    // An unlisted status still gets a non-empty reason phrase.
    return "Status";
}

bool jsonHasDuplicateKeys(QByteArrayView json)
{
    // The keys of each open object; null for an open array. The text is valid JSON: a string
    // that follows '{' or ',' inside an object is a key.
    std::vector<QSet<QByteArray>> keys;
    std::vector<bool> isObject;
    // Set right after '{' or a ',' inside an object, and cleared once a string or a closing
    // bracket is read.
    bool expectKey = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '{' || c == '[') {
            isObject.push_back(c == '{');
            keys.emplace_back();
            expectKey = c == '{';
        } else if (c == '}' || c == ']') {
            // A stray closer with nothing open is ignored instead of popping empty stacks.
            if (!isObject.empty()) {
                isObject.pop_back();
                keys.pop_back();
            }
            expectKey = false;
        } else if (c == ',') {
            expectKey = !isObject.empty() && isObject.back();
        } else if (c == '"') {
            qsizetype j = i + 1;
            bool escaped = false;
            while (j < json.size() && json[j] != '"') {
                // A backslash skips the character after it, so an escaped quote does not end the
                // string.
                if (json[j] == '\\') {
                    escaped = true;
                    ++j;
                }
                ++j;
            }
            if (expectKey && !keys.empty()) {
                // The length is clamped so that an unterminated string at the end of the text
                // stays in range.
                const QByteArray quoted = json.sliced(i, std::min(j + 1, json.size()) - i).toByteArray();
                // The key as the parser reads it (its escapes read), without its quotes.
                const QByteArray key = escaped ? QJsonDocument::fromJson("[" + quoted + "]").array().at(0).toString().toUtf8()
                                               : quoted.mid(1, quoted.size() - 2);
                if (keys.back().contains(key))
                    return true;
                keys.back().insert(key);
            }
            expectKey = false;
            // i lands on the closing quote, and the loop's increment then steps past it.
            i = j;
        }
    }
    return false;
}
