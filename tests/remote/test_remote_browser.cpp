// The live page in a real browser: Debian's chromium, headless, driven over its DevTools
// protocol (a WebSocket) against the server on the simulated rack. The page is loaded with the
// token, its tiles must carry the receivers' names, and a scripted level change must reach them.

#include "remote_fixture.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

namespace {

// One headless chromium and a DevTools session on one page of it.
class HeadlessBrowser {
public:
    bool start(const QString &executable)
    {
        if (!_profile.isValid())
            return false;
        _process.setProgram(executable);
        _process.setArguments({QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                               QStringLiteral("--no-first-run"), QStringLiteral("--disable-extensions"),
                               QStringLiteral("--remote-debugging-address=127.0.0.1"), QStringLiteral("--remote-debugging-port=0"),
                               QStringLiteral("--user-data-dir=") + _profile.path(), QStringLiteral("about:blank")});
        _process.start();
        if (!_process.waitForStarted(10000))
            return false;
        // "DevTools listening on ws://127.0.0.1:PORT/devtools/browser/ID" on standard error.
        static const QRegularExpression listening(QStringLiteral("DevTools listening on (ws://\\S+)"));
        QByteArray err;
        QElapsedTimer wait;
        wait.start();
        QString url;
        while (url.isEmpty() && wait.elapsed() < 30000 && _process.state() == QProcess::Running) {
            _process.waitForReadyRead(200);
            err += _process.readAllStandardError();
            const auto m = listening.match(QString::fromUtf8(err));
            if (m.hasMatch())
                url = m.captured(1);
        }
        if (url.isEmpty()) {
            qWarning("chromium did not open its DevTools port: %s", err.right(2000).constData());
            return false;
        }
        QObject::connect(&_devtools, &QWebSocket::textMessageReceived, [this](const QString &text) {
            const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
            if (m.contains(QStringLiteral("id")))
                _answers.insert(m.value(QStringLiteral("id")).toInt(), m);
        });
        QSignalSpy connected(&_devtools, &QWebSocket::connected);
        _devtools.open(QUrl(url));
        return connected.wait(10000);
    }

    ~HeadlessBrowser()
    {
        _devtools.close();
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(10000);
        }
    }

    // Sends a DevTools command (to the page's session once attached) and waits for its answer.
    QJsonObject call(const QString &method, const QJsonObject &params = {}, bool onPage = true)
    {
        const int id = ++_nextId;
        QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
        if (onPage && !_session.isEmpty())
            message.insert(QStringLiteral("sessionId"), _session);
        _devtools.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        QElapsedTimer wait;
        wait.start();
        while (!_answers.contains(id) && wait.elapsed() < 15000)
            QTest::qWait(10);
        return _answers.take(id);
    }

    // Opens url in a new page and attaches to it.
    bool open(const QString &url)
    {
        const QJsonObject created = call(QStringLiteral("Target.createTarget"), {{"url", url}}, false);
        const QString target = created.value(QStringLiteral("result")).toObject().value(QStringLiteral("targetId")).toString();
        if (target.isEmpty())
            return false;
        const QJsonObject attached =
            call(QStringLiteral("Target.attachToTarget"), {{"targetId", target}, {"flatten", true}}, false);
        _session = attached.value(QStringLiteral("result")).toObject().value(QStringLiteral("sessionId")).toString();
        return !_session.isEmpty();
    }

    // The value of a JavaScript expression on the page (by value), or an undefined value.
    QJsonValue evaluate(const QString &expression)
    {
        const QJsonObject answer = call(QStringLiteral("Runtime.evaluate"), {{"expression", expression}, {"returnByValue", true}});
        return answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
    }

private:
    QTemporaryDir _profile;
    QProcess _process;
    QWebSocket _devtools;
    QString _session;
    QHash<int, QJsonObject> _answers;
    int _nextId = 0;
};

// The tiles the page shows: address -> {name, audio}.
QMap<QString, QPair<QString, QString>> tilesOf(HeadlessBrowser &browser)
{
    const QJsonValue value = browser.evaluate(QStringLiteral(
        "JSON.stringify([...document.querySelectorAll('.tile')].map(t => "
        "[t.dataset.address, t.querySelector('.name').textContent, t.dataset.audio || '']))"));
    QMap<QString, QPair<QString, QString>> out;
    for (const QJsonValue &row : QJsonDocument::fromJson(value.toString().toUtf8()).array()) {
        const QJsonArray r = row.toArray();
        out.insert(r.at(0).toString(), {r.at(1).toString(), r.at(2).toString()});
    }
    return out;
}

} // namespace

class TestRemoteBrowser : public QObject {
    Q_OBJECT

private slots:
    void livePageShowsTheRackAndFollowsIt();
};

void TestRemoteBrowser::livePageShowsTheRackAndFollowsIt()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    QVERIFY2(!chromium.isEmpty(), "chromium is not installed (scripts/install-deps.sh installs it)");
    RemoteRig rig({3, 5});
    HeadlessBrowser browser;
    QVERIFY(browser.start(chromium));
    QVERIFY(browser.open(rig.url(QStringLiteral("/")).toString() + QStringLiteral("#token=") + QString::fromUtf8(kTestToken)));

    // The tiles come with the receivers' names (read once the stream's leases run their set-up).
    QMap<QString, QPair<QString, QString>> tiles;
    QTRY_VERIFY_WITH_TIMEOUT((tiles = tilesOf(browser), tiles.value(QStringLiteral("03")).first == rig.rack.bus.channel(3)->name
                              && tiles.value(QStringLiteral("05")).first == rig.rack.bus.channel(5)->name),
                             30000);
    QCOMPARE(tiles.keys(), (QStringList{"03", "05"}));
    // The token left the address bar; the page keeps it for the tab only.
    QCOMPARE(browser.evaluate(QStringLiteral("location.hash")).toString(), QString());
    QCOMPARE(browser.evaluate(QStringLiteral("sessionStorage.getItem('ombrevoToken')")).toString(), QString::fromUtf8(kTestToken));

    // A scripted level change arrives: channel 3's audio goes from sounding to silent.
    QTRY_VERIFY_WITH_TIMEOUT((tiles = tilesOf(browser), !tiles.value(QStringLiteral("03")).second.isEmpty()
                              && tiles.value(QStringLiteral("03")).second != QStringLiteral("0")),
                             15000);
    rig.rack.bus.channel(3)->transmitter.audio = 0;
    QTRY_COMPARE_WITH_TIMEOUT(tilesOf(browser).value(QStringLiteral("03")).second, QStringLiteral("0"), 15000);
    QCOMPARE(rig.server->streamClientCount(), 1);
}

QTEST_GUILESS_MAIN(TestRemoteBrowser)
#include "test_remote_browser.moc"
