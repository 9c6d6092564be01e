// The window's remote-access switch: its settings (saved, and serving again after a restart),
// the settings it refuses with their reasons, the token file it makes, and its dialog.

#include "providers/bus_session.h"
#include "remote/remote_access.h"
#include "utils/qm_shared_preferences.h"
#include "views/home_page.h"
#include "views/home_ui_state.h"
#include "views/remote_access_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A loopback port free at the moment.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return probe.serverPort();
}

// The status of GET path on 127.0.0.1:port (0 when nothing answers).
int getStatus(int port, const QString &path, const QByteArray &token = {})
{
    QNetworkAccessManager http;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply = http.get(request);
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        done.wait(5000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

} // namespace

class TestRemoteAccess : public QObject {
    Q_OBJECT
private slots:
    void servesBySavedSettings();
    void refusals_data();
    void refusals();
    void tokenFileIsPrivate();
    void dialogTurnsTheServerOn();
};

// Off by default; on by apply(), saved, and on again with the next start of the window.
void TestRemoteAccess::servesBySavedSettings()
{
    QTemporaryDir dir;
    BusSession session;
    const int port = freePort();
    {
        QmSharedPreferences prefs(dir.path());
        RemoteAccess access(session, &prefs);
        QVERIFY(!access.isServing());
        QVERIFY(!access.settings().enabled);
        QCOMPARE(getStatus(port, QStringLiteral("/api/v1/channels")), 0);

        RemoteAccess::Settings s;
        s.enabled = true;
        s.port = port;
        QSignalSpy changed(&access, &RemoteAccess::changed);
        QCOMPARE(access.apply(s), QString());
        QCOMPARE(changed.size(), 1);
        QVERIFY(access.isServing());
        QCOMPARE(access.url(), QStringLiteral("http://127.0.0.1:%1/").arg(port));
        QCOMPARE(getStatus(port, QStringLiteral("/api/v1/channels")), 200);
    }
    // The port is free again once the switch is gone.
    QCOMPARE(getStatus(port, QStringLiteral("/api/v1/channels")), 0);
    QmSharedPreferences reread(dir.path());
    RemoteAccess again(session, &reread);
    QVERIFY(again.settings().enabled);
    QVERIFY(again.isServing());
    QCOMPARE(getStatus(port, QStringLiteral("/api/v1/channels")), 200);
    // Turned off: the port closes, and the setting says off.
    RemoteAccess::Settings off = again.settings();
    off.enabled = false;
    QCOMPARE(again.apply(off), QString());
    QCOMPARE(getStatus(port, QStringLiteral("/api/v1/channels")), 0);
    QCOMPARE(reread.value(RemoteAccess::kSettingsKey).toObject().value(QStringLiteral("enabled")).toBool(true), false);
}

void TestRemoteAccess::refusals_data()
{
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("tokenFile"); // "missing", "short", "open" (a strong token others may read) or ""
    QTest::addColumn<bool>("control");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("reason");
    QTest::newRow("network without a token") << true << QString() << false << false << QStringLiteral("needs a token");
    QTest::newRow("control without a token") << false << QString() << true << false << QStringLiteral("control needs a token file");
    QTest::newRow("token file missing") << false << QStringLiteral("missing") << false << false << QStringLiteral("cannot read the token file");
    QTest::newRow("token too short") << false << QStringLiteral("short") << false << false << QStringLiteral("too easy to guess");
    QTest::newRow("token file readable by all") << false << QStringLiteral("open") << false << false << QStringLiteral("chmod 600");
    QTest::newRow("port taken") << false << QString() << false << true << QStringLiteral("cannot listen");
}

// A refused setting leaves the server off, says why, and is kept for the user to mend.
void TestRemoteAccess::refusals()
{
    QFETCH(bool, network);
    QFETCH(QString, tokenFile);
    QFETCH(bool, control);
    QFETCH(bool, portTaken);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::Any, 0));
    RemoteAccess::Settings s;
    s.enabled = true;
    s.network = network;
    s.allowControl = control;
    s.port = portTaken ? taken.serverPort() : freePort();
    if (tokenFile == QLatin1String("short") || tokenFile == QLatin1String("open")) {
        QFile f(dir.filePath(tokenFile + QStringLiteral(".txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(tokenFile == QLatin1String("short") ? "abc\n" : "Y_INmDxjfyrFxtTxlFzffmP-O_GKjZTIA6gFaoQ_fHM\n");
        f.close();
        QVERIFY(f.setPermissions(tokenFile == QLatin1String("short") ? QFile::ReadOwner | QFile::WriteOwner
                                                                       : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    if (!tokenFile.isEmpty())
        s.tokenFile = dir.filePath(tokenFile + QStringLiteral(".txt"));
    BusSession session;
    RemoteAccess access(session, nullptr);
    const QString error = access.apply(s);
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(access.lastError(), error);
    QVERIFY(!access.isServing());
    QCOMPARE(access.settings(), s);
}

// A new token file: 43 characters (256 bits), readable and writable by its owner only, read back whole; the
// network server then takes it and nothing without it.
void TestRemoteAccess::tokenFileIsPrivate()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("token.txt"));
    QString error;
    QVERIFY2(RemoteAccess::makeTokenFile(path, &error), qPrintable(error));
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray token = RemoteAccess::readTokenFile(path, &error);
    QCOMPARE(token.size(), 43);
    // A second one replaces the first.
    QVERIFY(RemoteAccess::makeTokenFile(path, &error));
    QVERIFY(RemoteAccess::readTokenFile(path, &error) != token);

    BusSession session;
    RemoteAccess access(session, nullptr);
    RemoteAccess::Settings s;
    s.enabled = true;
    s.network = true;
    s.port = freePort();
    s.tokenFile = path;
    QCOMPARE(access.apply(s), QString());
    QCOMPARE(getStatus(s.port, QStringLiteral("/api/v1/channels")), 401);
    QCOMPARE(getStatus(s.port, QStringLiteral("/api/v1/channels"), RemoteAccess::readTokenFile(path, &error)), 200);
}

// The dialog over the window: Apply with "Serve" ticked starts the server and the status says
// where; control cannot be ticked without a token file; the application bar's button follows.
void TestRemoteAccess::dialogTurnsTheServerOn()
{
    QTemporaryDir dir;
    BusSession session;
    QmSharedPreferences prefs(dir.path());
    RemoteAccess access(session, &prefs);
    HomePage home(session);
    home.uiState().setRemoteAccess(&access);
    home.resize(1280, 720);
    home.show();
    auto *bar = home.findChild<QPushButton *>(QStringLiteral("HomeRemoteButton"));
    QVERIFY(bar && bar->isVisible());
    QCOMPARE(bar->text(), QStringLiteral("Remote: off"));

    QTest::mouseClick(bar, Qt::LeftButton);
    RemoteAccessDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = home.findChild<RemoteAccessDialog *>()) != nullptr && dialog->isVisible());
    auto *status = dialog->findChild<QLabel *>(QStringLiteral("RemoteStatus"));
    QCOMPARE(status->text(), QStringLiteral("Off"));
    auto *control = dialog->findChild<QCheckBox *>(QStringLiteral("RemoteControl"));
    QVERIFY(!control->isEnabled());

    const int port = freePort();
    dialog->findChild<QCheckBox *>(QStringLiteral("RemoteServe"))->setChecked(true);
    dialog->findChild<QSpinBox *>(QStringLiteral("RemotePort"))->setValue(port);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("RemoteApply")), Qt::LeftButton);
    QVERIFY(access.isServing());
    QVERIFY2(status->text().startsWith(QStringLiteral("Serving on http://127.0.0.1:%1/ (0 live clients)").arg(port)),
             qPrintable(status->text()));
    QCOMPARE(bar->text(), QStringLiteral("Remote: on"));
    QCOMPARE(getStatus(port, QStringLiteral("/")), 200);
    dialog->close();
}

QTEST_MAIN(TestRemoteAccess)
#include "test_remote_access.moc"
