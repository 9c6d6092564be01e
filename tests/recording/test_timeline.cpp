// The Timeline tab as the user drives it: a generated 8-hour, 64-channel recording opened from
// its file (no bus), zoomed with the wheel and panned by dragging, with the cursor's values; and
// the live recording of a session against a simulated rack: record/stop, a marker typed after M,
// and the warning when the recording stops on a write error.

#include "harness/sim_rack_fixture.h"
#include "recording/recording_generator.h"
#include "recording/recording_reader.h"
#include "recording/show_recorder.h"
#include "recording/show_recording_policy.h"
#include "utils/qm_shared_preferences.h"
#include "views/timeline_page.h"
#include "views/timeline_view.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

namespace {

const QByteArray kRack = R"({
  "name": "Live", "seed": 3,
  "timing": {"delayScale": 0},
  "environment": {"noiseFloor": 3, "ripple": 0, "jitter": 0},
  "receivers": [
    {"name": "RX-A", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 608.0],
     "plan": [[470.250, 480.000, 490.000]], "squelch": [2, 5], "eq": [5, 10],
     "channels": [
       {"address": 1, "name": "VOX 1", "group": 1, "channel": 1, "transmitter": {"rfA": 44, "rfB": 40, "audio": 3, "battery": 4}},
       {"address": 2, "name": "VOX 2", "group": 1, "channel": 2, "transmitter": {"rfA": 41, "rfB": 40, "audio": 2, "battery": 5}}
     ]}
  ]
})";

constexpr qint64 kHour = 3600 * 1000;
constexpr int kEveryMs = 5000;

void wheel(TimelineView *view, double x, int delta)
{
    const QPointF pos(x, 40);
    QWheelEvent e(pos, view->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &e);
}

bool waitShown(TimelinePage *page)
{
    QSignalSpy shown(page, &TimelinePage::dataShown);
    return shown.wait(20000);
}

} // namespace

class TestTimeline : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString longShow;

private slots:
    void initTestCase()
    {
        longShow = dir.filePath(QStringLiteral("long.ombrec"));
        QString error;
        // A reading every 5 s keeps the writing short under the sanitizers; the benchmark writes one
        // a second.
        QVERIFY2(Recording::generate(longShow, 64, 8 * kHour, kEveryMs, &error), qPrintable(error));
    }

    void cleanup() { renewTestBus(); }

    // Opened from its file: the whole show, then the wheel zooms around the pointer down to ten
    // seconds, a drag pans, and the cursor shows each row's reading at its time.
    void zoomPanAndCursorOnLongShow()
    {
        TimelinePage page(nullptr, nullptr);
        page.resize(1200, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.openFile(longShow);
        QVERIFY(waitShown(&page));
        TimelineView *view = page.view();
        QCOMPARE(view->rows().size(), 64);
        QCOMPARE(view->rows().at(4).name, QStringLiteral("CH 05"));
        QCOMPARE(view->rangeFrom(), qint64(0));
        // The span ends with the last second that holds a reading.
        QCOMPARE(view->spanTo(), 8 * kHour - kEveryMs + 1000);
        QCOMPARE(view->rangeTo(), view->spanTo());
        QCOMPARE(view->data().fromMs, qint64(0));
        QCOMPARE(view->data().columns, view->plotColumns());
        // Markers every half hour are in the data drawn.
        QCOMPARE(view->data().events.size(), 15);

        // The wheel: the time under the pointer stays there.
        const qint64 at = 2 * kHour + 1234567;
        const double x = view->xAtTime(at);
        const double msPerPx = double(view->spanTo()) / view->plotColumns();
        wheel(view, x, 120);
        QVERIFY(view->rangeTo() - view->rangeFrom() < view->spanTo());
        QVERIFY(qAbs(view->timeAtX(x) - at) <= msPerPx);
        for (int i = 0; i < 80; ++i)
            wheel(view, x, 120);
        QCOMPARE(view->rangeTo() - view->rangeFrom(), TimelineView::kMinRangeMs);
        QVERIFY(view->rangeFrom() <= at && at < view->rangeTo());
        QVERIFY(waitShown(&page) || view->data().fromMs == view->rangeFrom());
        QTRY_COMPARE(view->data().fromMs, view->rangeFrom());

        // The cursor on a reading: every row's values at that time.
        const qint64 reading = (view->rangeFrom() / kEveryMs + 1) * kEveryMs;
        QVERIFY(reading < view->rangeTo());
        view->setCursorMs(reading);
        for (int row : {0, 7, 63}) {
            const int address = view->rows().at(row).address;
            const Recording::Sample s = Recording::generatedSample(address, reading);
            const QString text = view->cursorText(row);
            if (!s.online) {
                QCOMPARE(text, QStringLiteral("offline"));
                continue;
            }
            QVERIFY2(text.startsWith(QStringLiteral("A %1  B %2 dBµV").arg(s.rfA, 0, 'f', 1).arg(s.rfB, 0, 'f', 1)), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("audio %1  battery %2").arg(s.audio).arg(s.battery)), qPrintable(text));
        }

        // A drag of 200 px to the left shows later time by 200 px' worth.
        const qint64 from = view->rangeFrom();
        const double px = double(TimelineView::kMinRangeMs) / view->plotColumns();
        const QPoint start(view->plotColumns() / 2 + TimelineView::kLabelWidth, 60);
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(start - QPoint(200, 0)), view->mapToGlobal(QPointF(start - QPoint(200, 0))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, start - QPoint(200, 0));
        QVERIFY2(qAbs(view->rangeFrom() - (from + qint64(200 * px))) <= 2, qPrintable(QString::number(view->rangeFrom() - from)));
        QTRY_COMPARE(view->data().fromMs, view->rangeFrom());
        QCOMPARE(view->data().toMs, view->rangeTo());

        // Zoomed out again: never beyond the whole show.
        for (int i = 0; i < 80; ++i)
            wheel(view, x, -120);
        QCOMPARE(view->rangeFrom(), qint64(0));
        QCOMPARE(view->rangeTo(), view->spanTo());
        QTRY_COMPARE(view->data().toMs, view->spanTo());

        // Chosen channels as rows.
        auto *channels = page.findChild<QLineEdit *>(QStringLiteral("TimelineChannels"));
        channels->setText(QStringLiteral("3, 9"));
        emit channels->editingFinished();
        QTRY_COMPARE(view->rows().size(), 2);
        QCOMPARE(view->rows().at(1).address, 9);
    }

    // A file that is not a recording: the page says so and draws nothing.
    void foreignFileRefused()
    {
        const QString path = dir.filePath(QStringLiteral("notes.ombrec"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("not a database at all\n").repeated(100));
        f.close();
        TimelinePage page(nullptr, nullptr);
        page.show();
        page.openFile(path);
        auto *status = page.findChild<QLabel *>(QStringLiteral("TimelineStatus"));
        QTRY_VERIFY(status->text().contains(QStringLiteral("not a recording")));
        QVERIFY(page.view()->rows().isEmpty());
    }

    // The live recording on the tab: it starts when the rack is found, M and a typed text put a
    // marker at now, the button stops and starts, and a write error shows a warning.
    void liveRecording()
    {
        SimRackFixture rack(kRack);
        BusSession &session = testBus();
        session.setProbedAddresses({1, 2});
        ShowRecorder recorder(session);
        QmSharedPreferences prefs(dir.filePath(QStringLiteral("prefs")));
        const QString folder = dir.filePath(QStringLiteral("Recordings"));
        // An old recording is removed when a new one starts; a fresh one stays.
        QDir().mkpath(folder);
        const QString old = folder + QStringLiteral("/show-old.ombrec"), fresh = folder + QStringLiteral("/show-fresh.ombrec");
        for (const QString &p : {old, fresh}) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
            f.close();
        }
        {
            QFile f(old);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-31), QFileDevice::FileModificationTime));
        }
        ShowRecordingPolicy policy(session, recorder, &prefs, folder);
        TimelinePage page(&recorder, &policy);
        page.resize(1000, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(rack.scan(session));
        session.monitor().selectAll();
        QTRY_VERIFY(recorder.isRecording());
        QVERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(fresh));
        QCOMPARE(QFileInfo(recorder.path()).absolutePath(), QFileInfo(folder).absoluteFilePath());
        QTRY_COMPARE(recorder.addresses(), (QList<int>{1, 2}));
        auto *file = page.findChild<QLabel *>(QStringLiteral("TimelineFileLabel"));
        QVERIFY(file->text().contains(QFileInfo(recorder.path()).fileName()));
        QTRY_COMPARE_WITH_TIMEOUT(page.view()->rows().size(), 2, 10000);

        // M, a text, Enter: a marker at now.
        QTest::keyClick(&page, Qt::Key_M);
        auto *marker = page.findChild<QLineEdit *>(QStringLiteral("TimelineMarkerText"));
        QTRY_VERIFY(marker->hasFocus());
        QTest::keyClicks(marker, QStringLiteral("act 2"));
        const qint64 typedAt = QDateTime::currentMSecsSinceEpoch();
        QTest::keyClick(marker, Qt::Key_Return);
        QVERIFY(marker->text().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!page.view()->data().events.isEmpty(), 10000);
        const RecordingReader::Event e = page.view()->data().events.last();
        QCOMPARE(e.kind, Recording::EventKind::marker);
        QCOMPARE(e.what, QStringLiteral("act 2"));
        QVERIFY(qAbs(recorder.startUtcMs() + e.tMs - typedAt) < 1000);

        // Stop and start again with the button: a new file.
        auto *record = page.findChild<QPushButton *>(QStringLiteral("TimelineRecordButton"));
        const QString first = recorder.path();
        QTest::mouseClick(record, Qt::LeftButton);
        QVERIFY(!recorder.isRecording());
        QVERIFY(!marker->isEnabled());
        QTest::qWait(1100); // file names go by the second
        QTest::mouseClick(record, Qt::LeftButton);
        QVERIFY(recorder.isRecording());
        QVERIFY(recorder.path() != first);

        // A write error: the warning shows, the console goes on.
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_VERIFY(!recorder.isRecording());
        recorder.setSizeLimit(1);
        QTest::qWait(1100);
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_VERIFY(recorder.startUtcMs() > 0);
        QVERIFY(recorder.addMarker(QString(20000, QLatin1Char('x'))));
        auto *warning = page.findChild<QLabel *>(QStringLiteral("TimelineWarning"));
        QTRY_VERIFY_WITH_TIMEOUT(warning->isVisible(), 60000);
        QVERIFY(warning->text().contains(QStringLiteral("full")));
        QVERIFY(!recorder.isRecording());
        QCOMPARE(record->text(), QStringLiteral("Record"));
        // The record dot is red.
        const QColor dot = record->icon().pixmap(24).toImage().pixelColor(12, 12);
        QVERIFY2(dot.red() > 200 && dot.green() < 120 && dot.blue() < 120, qPrintable(dot.name()));
    }
};

QTEST_MAIN(TestTimeline)
#include "test_timeline.moc"
