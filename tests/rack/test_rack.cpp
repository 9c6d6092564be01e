// The rack model and its JSON configuration file, with real files in a temporary folder.

#include "models/racks_model.h"
#include "rack/file_size_limit.h"
#include "rack/padded_json.h"
#include "utils/filepath_helper.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

namespace {

// Answers the whole content, or the text "<unreadable>" when the file cannot be opened, so a
// comparison against expected JSON fails with a visible value instead of an empty one.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Replaces the file with exactly these bytes; a failing QVERIFY or QCOMPARE here records the
// failure and returns from this helper only, so the calling test goes on and reports it as failed.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

bool load(RackManager &manager, const QString &path)
{
    // QCoro::waitFor runs an event loop until the coroutine returned by manager.load finishes,
    // then answers its boolean result; anything that load announces later still needs further
    // event processing.
    return QCoro::waitFor(manager.load(path));
}

// RACK1: RX1 (4 slots: 7, 0, 12, 0) and RX2 (1 slot: 3); RACK2: no receiver.
void buildSample(RackManager &manager)
{
    auto rack1 = manager.addNewRack();
    auto rx1 = rack1->addReceiver(QStringLiteral("RX1"), 4);
    // setChannel takes a slot index and an address; slots never set keep 0, which is how RX1 ends
    // up as [7, 0, 12, 0].
    rx1->setChannel(0, 7);
    rx1->setChannel(2, 12);
    auto rx2 = rack1->addReceiver(QStringLiteral("RX2"), 1);
    rx2->setChannel(0, 3);
    manager.addNewRack();
}

// The exact bytes a save of buildSample must produce: compact, no final line break, keys in this
// fixed order, and channelType equal to the slot count given to addReceiver (4 and 1).
const QByteArray kSampleJson =
    R"([{"name":"RACK1","receivers":[{"name":"RX1","channelType":4,"address_list":[7,0,12,0]},)"
    R"({"name":"RX2","channelType":1,"address_list":[3]}]},{"name":"RACK2","receivers":[]}])";

} // namespace

class TestRack : public QObject {
    Q_OBJECT

private:
    // One folder for the whole test object, so files outlive a single test function and reused
    // names such as sample.json are overwritten, not recreated.
    QTemporaryDir _dir;
    // Addresses passed to the disposer, in call order; emptied by init before each test function.
    QList<int> _disposed;

    QString file(const QString &name) const { return _dir.filePath(name); }

private slots:
    void init()
    {
        QVERIFY(_dir.isValid());
        _disposed.clear();
    }

    // What a manager's owner wires in: here a record of the released addresses.
    std::function<void(int)> recorder()
    {
        // The lambda captures this, so it is only used by managers that live inside one test
        // function.
        return [this](int address) { _disposed.append(address); };
    }

    void saveWritesCompactJsonInKeyOrder()
    {
        RackManager manager;
        manager.channelDisposer = recorder();
        QVERIFY(manager.isEmpty());
        QVERIFY(!manager.isJsonModified());
        // Even with no racks a file is written, holding the two bytes "[]".
        QVERIFY(manager.save(file(QStringLiteral("empty.json"))));
        QCOMPARE(readBytes(file(QStringLiteral("empty.json"))), QByteArray("[]"));

        buildSample(manager);
        // Modification follows the content: buildSample makes it differ from what was last saved.
        QVERIFY(manager.isJsonModified());
        const QString path = file(QStringLiteral("sample.json"));
        QVERIFY(manager.save(path));
        QCOMPARE(readBytes(path), kSampleJson);
        QCOMPARE(manager.path, std::optional<QString>(path));
        QVERIFY(!manager.isJsonModified());
    }

    void namesSurviveTheRoundTrip()
    {
        // The name mixes a quote, a backslash, a tab, a line break, a control character, non-Latin
        // letters and a character outside the Basic Multilingual Plane, so escaping and surrogate
        // pairs are exercised on both write and read.
        const QString awkward = QStringLiteral("Bühne \"A\"\\ \t\n\x01 舞台 🎤");
        RackManager manager;
        manager.channelDisposer = recorder();
        auto rack = manager.addNewRack();
        rack->name = awkward;
        // Slot 1 of a two-slot receiver, so the address list reads back as [0, 64].
        rack->addReceiver(awkward, 2)->setChannel(1, 64);
        const QString path = file(QStringLiteral("names.json"));
        QVERIFY(manager.save(path));

        // Any JSON reader sees the same names.
        const QJsonDocument doc = QJsonDocument::fromJson(readBytes(path));
        // QJsonDocument is an independent reader, so an escaping error that the manager's own
        // reader mirrors would still show here.
        QVERIFY(doc.isArray());
        QCOMPARE(doc.array().at(0)[QStringLiteral("name")].toString(), awkward);

        RackManager reloaded;
        reloaded.channelDisposer = recorder();
        QVERIFY(load(reloaded, path));
        QCOMPARE(reloaded.racks.size(), 1);
        QCOMPARE(reloaded.racks[0]->name, awkward);
        QCOMPARE(reloaded.racks[0]->receivers[0]->name, awkward);
        QCOMPARE(reloaded.racks[0]->receivers[0]->addressOfChannels, (QList<qint64>{0, 64}));
        QVERIFY(!reloaded.isJsonModified());
        // The reloaded configuration writes the same bytes as the original, so saving after a load
        // is stable.
        QCOMPARE(reloaded.toJson(), manager.toJson());
    }

    void loadReplacesAndAnnouncesCountsLater()
    {
        const QString path = file(QStringLiteral("sample.json"));
        writeBytes(path, kSampleJson);

        RackManager manager;
        manager.channelDisposer = recorder();
        manager.addNewRack();
        manager.addNewRack();
        // Kept as a shared pointer so that, after the load, the test can check it is no longer
        // among the racks.
        auto old = manager.racks[0];
        QCOMPARE(manager.rackCount.value(), 2);
        // The spy starts after the two addNewRack calls, so only what load announces is counted.
        QSignalSpy rackCounts(&manager.rackCount, &QmIntProvider::changed);

        QVERIFY(load(manager, path));
        // Replaced at once, announced later; the old racks' channels are not released.
        QCOMPARE(manager.toJson(), kSampleJson);
        QCOMPARE(manager.path, std::optional<QString>(path));
        QVERIFY(!manager.racks.contains(old));
        QVERIFY(_disposed.isEmpty());
        QCOMPARE(rackCounts.count(), 0);
        // Right after load the receiver counts have not been announced either and still read 0.
        QCOMPARE(manager.racks[0]->receiverCount.value(), 0);

        // 0 first, then the count, so that observers redraw even though the count is the same.
        QTRY_COMPARE(rackCounts.count(), 2);
        // Each emission carries two values; {2, 0} then {0, 2} shows the count dropping to 0 and
        // returning to 2, which QTRY_COMPARE waited for by processing events.
        QCOMPARE(rackCounts[0], (QVariantList{2, 0}));
        QCOMPARE(rackCounts[1], (QVariantList{0, 2}));
        QCOMPARE(manager.racks[0]->receiverCount.value(), 2);
        QCOMPARE(manager.racks[1]->receiverCount.value(), 0);
    }

    void modifiedRightAfterLoad_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<QByteArray>("readAs");

        const QByteArray spaced = R"([ {"name": "R", "receivers": [ ] } ])";
        const QByteArray compact = R"([{"name":"R","receivers":[]}])";
        QTest::newRow("written by this system") << kSampleJson << false << kSampleJson;
        QTest::newRow("same data with spaces") << spaced << true << compact;
        QTest::newRow("same data with a final line break") << compact + "\n" << true << compact;
        // With channelType 2 only the first two entries are read; the string and the object after
        // them are dropped without refusing the file.
        QTest::newRow("more entries than slots, the extra ones unchecked")
            << QByteArray(R"([{"name":"R","receivers":[{"name":"X","channelType":2,"address_list":[5,6,"junk",{}]}]}])")
            << true << QByteArray(R"([{"name":"R","receivers":[{"name":"X","channelType":2,"address_list":[5,6]}]}])");
        // Missing entries are filled with 0 up to channelType, so [9] with four slots reads as [9,
        // 0, 0, 0].
        QTest::newRow("fewer entries than slots")
            << QByteArray(R"([{"name":"R","receivers":[{"name":"Y","channelType":4,"address_list":[9]}]}])") << true
            << QByteArray(R"([{"name":"R","receivers":[{"name":"Y","channelType":4,"address_list":[9,0,0,0]}]}])");
        // Unknown keys at both levels are dropped on reading, while duplicate and negative
        // addresses are kept as they are.
        QTest::newRow("other keys, duplicate and unknown addresses")
            << QByteArray(R"([{"colour":"red","name":"R","receivers":[{"name":"Y","channelType":3,"address_list":[99,99,-1],"x":1}]}])")
            << true << QByteArray(R"([{"name":"R","receivers":[{"name":"Y","channelType":3,"address_list":[99,99,-1]}]}])");
    }
    void modifiedRightAfterLoad()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, modified);
        QFETCH(QByteArray, readAs);
        const QString path = file(QStringLiteral("in.json"));
        writeBytes(path, content);

        RackManager manager;
        manager.channelDisposer = recorder();
        QVERIFY(load(manager, path));
        QCOMPARE(manager.toJson(), readAs);
        // savedJson holds the file text exactly as read, not its re-serialized form, which is why
        // spaces or a line break alone make the manager report a modification.
        QCOMPARE(manager.savedJson, QString::fromUtf8(content));
        QCOMPARE(manager.isJsonModified(), modified);
    }

    void modifiedFollowsEdits()
    {
        RackManager manager;
        manager.channelDisposer = recorder();
        auto rack = manager.addNewRack();
        QVERIFY(manager.isJsonModified());
        manager.deleteRack(rack);
        QVERIFY(!manager.isJsonModified()); // undone by hand

        buildSample(manager);
        QVERIFY(manager.save(file(QStringLiteral("edits.json"))));
        QVERIFY(!manager.isJsonModified());

        // Each lambda indexes manager.racks afresh, because every load in the loop replaces the
        // racks and earlier pointers would refer to the old ones.
        const QList<std::function<void()>> edits = {
            [&] { manager.racks[0]->name = QStringLiteral("Stage"); },
            [&] { manager.racks[0]->receivers[0]->name = QStringLiteral("RX9"); },
            [&] { manager.racks[1]->addReceiver(QStringLiteral("RX1"), 2); },
            [&] { manager.racks[0]->receivers.removeLast(); },
            [&] { manager.racks[0]->receivers[0]->setChannel(1, 8); },
            [&] { manager.racks[0]->receivers[0]->setChannel(0, 0); },
            [&] { manager.addNewRack(); },
            [&] { manager.deleteRack(manager.racks[1]); },
        };
        // Reloading before each edit makes every edit start from the saved, unmodified state, so
        // each one is tested alone.
        for (qsizetype i = 0; i < edits.size(); ++i) {
            QVERIFY(load(manager, file(QStringLiteral("edits.json"))));
            QVERIFY(!manager.isJsonModified());
            edits[i]();
            QVERIFY2(manager.isJsonModified(), qPrintable(QStringLiteral("edit %1").arg(i)));
        }
    }

    void badFilesLeaveTheConfigurationUntouched_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Wraps the given fields as the only receiver of one rack, so each row differs only in
        // that receiver.
        auto receiverWith = [](const QByteArray &fields) {
            return R"([{"name":"R","receivers":[{)" + fields + "}]}]";
        };
        QTest::newRow("missing file") << QByteArray("<none>");
        QTest::newRow("empty file") << QByteArray("");
        QTest::newRow("not JSON") << QByteArray("[{\"name\":");
        QTest::newRow("trailing garbage") << QByteArray("[] x");
        QTest::newRow("not UTF-8") << QByteArray("[{\"name\":\"\xff\",\"receivers\":[]}]");
        QTest::newRow("top level object") << QByteArray(R"({"name":"R","receivers":[]})");
        QTest::newRow("top level string") << QByteArray(R"("racks")");
        QTest::newRow("rack not an object") << QByteArray(R"([{"name":"R","receivers":[]},1])");
        QTest::newRow("rack without name") << QByteArray(R"([{"receivers":[]}])");
        QTest::newRow("rack name a number") << QByteArray(R"([{"name":1,"receivers":[]}])");
        QTest::newRow("rack without receivers") << QByteArray(R"([{"name":"R"}])");
        QTest::newRow("receivers an object") << QByteArray(R"([{"name":"R","receivers":{}}])");
        QTest::newRow("receiver not an object") << QByteArray(R"([{"name":"R","receivers":["RX1"]}])");
        QTest::newRow("receiver without name") << receiverWith(R"("channelType":1,"address_list":[0])");
        QTest::newRow("receiver name null") << receiverWith(R"("name":null,"channelType":1,"address_list":[0])");
        QTest::newRow("channelType missing") << receiverWith(R"("name":"X","address_list":[0])");
        QTest::newRow("channelType text") << receiverWith(R"("name":"X","channelType":"4","address_list":[0])");
        QTest::newRow("channelType fraction") << receiverWith(R"("name":"X","channelType":2.5,"address_list":[0])");
        QTest::newRow("channelType negative") << receiverWith(R"("name":"X","channelType":-1,"address_list":[])");
        // 4000000000 is above 2147483647, the largest 32-bit signed int.
        QTest::newRow("channelType huge") << receiverWith(R"("name":"X","channelType":4000000000,"address_list":[])");
        QTest::newRow("address_list missing") << receiverWith(R"("name":"X","channelType":1)");
        QTest::newRow("address_list an object") << receiverWith(R"("name":"X","channelType":1,"address_list":{})");
        QTest::newRow("address text") << receiverWith(R"("name":"X","channelType":2,"address_list":[1,"2"])");
        QTest::newRow("address fraction") << receiverWith(R"("name":"X","channelType":2,"address_list":[1.5])");
        QTest::newRow("address null") << receiverWith(R"("name":"X","channelType":1,"address_list":[null])");
        // 1e30 is far above the largest qint64, about 9.2e18.
        QTest::newRow("address beyond 64 bits") << receiverWith(R"("name":"X","channelType":1,"address_list":[1e30])");
        // The first rack is valid; the load must still fail as a whole rather than keep part of
        // the file.
        QTest::newRow("bad second rack after a good one")
            << QByteArray(R"([{"name":"R","receivers":[]},{"name":"S","receivers":[{"name":"X"}]}])");
        // Larger than any real configuration: refused before it is read, valid or not.
        QTest::newRow("valid JSON one byte over 16 MiB")
            << paddedJson(R"([{"name":"R","receivers":[]}])", FilePathHelper::kMaxUserFileBytes + 1);
        QTest::newRow("sparse 4 GiB") << QByteArray("<sparse>");
    }
    void badFilesLeaveTheConfigurationUntouched()
    {
        QFETCH(QByteArray, content);
        const QString good = file(QStringLiteral("good.json"));
        RackManager manager;
        manager.channelDisposer = recorder();
        buildSample(manager);
        QVERIFY(manager.save(good));
        manager.racks[1]->name = QStringLiteral("edited"); // unsaved change must survive too
        const QByteArray before = manager.toJson();
        const auto firstRack = manager.racks[0];

        const QString bad = file(QStringLiteral("bad.json"));
        // The folder persists across rows, so an earlier row's bad.json is removed first;
        // otherwise "missing file" would find one.
        QFile::remove(bad);
        if (content == "<sparse>") {
            QFile sparse(bad);
            QVERIFY(sparse.open(QIODevice::WriteOnly));
            // qint64(4) << 30 is 4294967296 bytes, one more than the largest 32-bit unsigned
            // value; resize extends the file without writing data.
            QVERIFY(sparse.resize(qint64(4) << 30)); // costs no disk; reading it would take minutes
        } else if (content != "<none>") {
            writeBytes(bad, content);
        }
        QSignalSpy rackCounts(&manager.rackCount, &QmIntProvider::changed);

        QVERIFY(!load(manager, bad));
        QCOMPARE(manager.toJson(), before);
        // The same shared pointer as before, so the racks were not rebuilt from the good file
        // either.
        QCOMPARE(manager.racks[0], firstRack);
        QCOMPARE(manager.path, std::optional<QString>(good));
        QCOMPARE(manager.savedJson, QString::fromUtf8(kSampleJson));
        // Still modified because of the unsaved rename to "edited".
        QVERIFY(manager.isJsonModified());
        QTest::qWait(120); // past the moment a successful load announces its counts
        QCOMPARE(rackCounts.count(), 0);
    }

    void fileOfExactly16MiBLoads()
    {
        const QString path = file(QStringLiteral("limit.json"));
        // Exactly kMaxUserFileBytes bytes loads, so the limit is inclusive; padding works only
        // because kSampleJson is shorter than the limit.
        writeBytes(path, paddedJson(kSampleJson, FilePathHelper::kMaxUserFileBytes));
        RackManager manager;
        manager.channelDisposer = recorder();
        QVERIFY(load(manager, path));
        QCOMPARE(manager.toJson(), QByteArray(kSampleJson));
    }

    void rackNamesCountFromTheCurrentNumber()
    {
        RackManager manager;
        manager.channelDisposer = recorder();
        QSignalSpy rackCounts(&manager.rackCount, &QmIntProvider::changed);
        auto rack1 = manager.addNewRack();
        auto rack2 = manager.addNewRack();
        QCOMPARE(rack1->name, QStringLiteral("RACK1"));
        QCOMPARE(rack2->name, QStringLiteral("RACK2"));
        QCOMPARE(rack1->receiverCount.value(), 0);

        manager.deleteRack(rack1);
        QCOMPARE(manager.rackCount.value(), 1);
        // After RACK1 is deleted one rack remains, and the new one is named from that count plus
        // one, giving RACK2 again.
        auto again = manager.addNewRack();
        QCOMPARE(again->name, QStringLiteral("RACK2")); // repeats an existing name
        QCOMPARE(manager.racks, (QList<std::shared_ptr<Rack>>{rack2, again}));
        QCOMPARE(rackCounts.count(), 4); // 1, 2, 1, 2
    }

    void deletingReleasesTheChannels()
    {
        RackManager manager;
        manager.channelDisposer = recorder();
        auto rack1 = manager.addNewRack();
        auto a = rack1->addReceiver(QStringLiteral("RX1"), 4);
        a->setChannel(0, 5);
        a->setChannel(2, 7);
        auto b = rack1->addReceiver(QStringLiteral("RX2"), 2);
        b->setChannel(1, 12);
        auto rack2 = manager.addNewRack();
        rack2->addReceiver(QStringLiteral("RX1"), 1)->setChannel(0, 9);

        manager.deleteRack(rack1);
        // Only non-zero slots are released, receiver by receiver and slot by slot: 5 and 7 from
        // RX1, then 12 from RX2; 9 belongs to the rack that stays.
        QCOMPARE(_disposed, (QList<int>{5, 7, 12}));
        // The deleted rack is emptied and its receivers' slots zeroed even though the test still
        // holds pointers to them.
        QVERIFY(rack1->receivers.isEmpty());
        QCOMPARE(a->addressOfChannels, (QList<qint64>{0, 0, 0, 0})); // no slot left assigned
        QCOMPARE(manager.racks, (QList<std::shared_ptr<Rack>>{rack2}));
        QCOMPARE(manager.rackCount.value(), 1);
        QCOMPARE(manager.getSelectedChannelList(), (QList<qint64>{9}));

        // A rack that is no longer in the configuration releases nothing.
        _disposed.clear();
        // Deleting a rack already removed, or nullptr, changes nothing and releases nothing.
        manager.deleteRack(rack1);
        manager.deleteRack(nullptr);
        QVERIFY(_disposed.isEmpty());
        QCOMPARE(manager.racks.size(), 1);
    }

    void cancelAllChannelPassesOnlyRealAddresses()
    {
        // Slot values as a file may hold them: only those above 0 that fit an int go out.
        const QString path = file(QStringLiteral("odd.json"));
        // 4294967301 is 2^32 + 5, too large for an int; with 0 and -2 it is not released, while
        // the duplicate 3 is released twice.
        writeBytes(path, R"([{"name":"R","receivers":[{"name":"X","channelType":6,"address_list":[3,0,-2,4294967301,3,64]}]}])");
        RackManager manager;
        manager.channelDisposer = recorder();
        QVERIFY(load(manager, path));
        auto receiver = manager.racks[0]->receivers[0];
        // The disposer is passed in by the caller rather than read from the manager.
        receiver->cancelAllChannel(manager.channelDisposer);
        QCOMPARE(_disposed, (QList<int>{3, 3, 64}));
        QCOMPARE(receiver->addressOfChannels, QList<qint64>(6, 0));

        // Without a disposer wired, cancelling only empties the slots.
        receiver->setChannel(0, 8);
        // An empty std::function is passed, and only the slots are cleared.
        receiver->cancelAllChannel({});
        QCOMPARE(receiver->addressOfChannels, QList<qint64>(6, 0));
    }

    void setChannelStaysInsideTheSlots_data()
    {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("first") << qint64(0) << true;
        QTest::newRow("last") << qint64(3) << true;
        QTest::newRow("one past the end") << qint64(4) << false;
        QTest::newRow("negative") << qint64(-1) << false;
    }
    void setChannelStaysInsideTheSlots()
    {
        QFETCH(qint64, index);
        QFETCH(bool, accepted);
        Receiver receiver(QStringLiteral("RX1"), 4);
        // setChannel accepts only indexes in [0, slot count); a refused index leaves every slot at
        // 0.
        QCOMPARE(receiver.setChannel(index, 17), accepted);
        QList<qint64> expected(4, 0);
        if (accepted)
            expected[index] = 17;
        QCOMPARE(receiver.addressOfChannels, expected);
    }

    void selectedChannelListHoldsEverySlot()
    {
        RackManager manager;
        manager.channelDisposer = recorder();
        auto rack = manager.addNewRack();
        rack->addReceiver(QStringLiteral("RX1"), 2)->setChannel(0, 5);
        rack->addReceiver(QStringLiteral("RX2"), 4);
        manager.addNewRack()->addReceiver(QStringLiteral("RX1"), 1)->setChannel(0, 2);
        // Every slot of every receiver of every rack, zeros included: [5, 0] from RX1, four zeros
        // from RX2, then 2 from the second rack, seven values in all.
        QCOMPARE(manager.getSelectedChannelList(), (QList<qint64>{5, 0, 0, 0, 0, 0, 2}));
    }

    void saveFailureKeepsTheOldFile()
    {
        const QString path = file(QStringLiteral("keep.json"));
        RackManager manager;
        manager.channelDisposer = recorder();
        QVERIFY(manager.save(path)); // "[]"
        buildSample(manager);
        QString error;
        bool saved = true;
        {
            // kSampleJson is longer than 16 bytes, so writing it fails as on a full disk, while
            // "[]" is already on disk.
            FileSizeLimit diskFull(16); // shorter than the new content
            QVERIFY(diskFull.active());
            // The save runs inside the block, so the limit is lifted again before the file is read
            // back and before the later saves.
            saved = manager.save(path, &error);
        }
        QVERIFY(!saved);
        QVERIFY(!error.isEmpty());
        QCOMPARE(readBytes(path), QByteArray("[]"));
        QCOMPARE(manager.savedJson, QStringLiteral("[]"));
        QVERIFY(manager.isJsonModified());
        // Any side file whose name starts with keep.json would match this pattern, so only the
        // target itself may remain.
        QCOMPARE(QDir(_dir.path()).entryList(QStringList{QStringLiteral("keep.json*")}, QDir::Files),
                 QStringList{QStringLiteral("keep.json")}); // no temporary file left behind

        // A folder that does not exist.
        const QString elsewhere = file(QStringLiteral("missing/rack.json"));
        // The same error string is reused; clearing it makes the non-empty check prove that this
        // save wrote a message.
        error.clear();
        QVERIFY(!manager.save(elsewhere, &error));
        QVERIFY(!error.isEmpty());
        // A failed save leaves path at the last successful one.
        QCOMPARE(manager.path, std::optional<QString>(path));

        // The same save goes through once there is room.
        QVERIFY(manager.save(path, &error));
        // With the limit lifted and the folder present, the same content is written in full.
        QCOMPARE(readBytes(path), kSampleJson);
    }

    void addExtensionIfNeeded_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no extension") << QStringLiteral("/tmp/rackConf") << QStringLiteral("/tmp/rackConf.json");
        QTest::newRow("already .json") << QStringLiteral("/tmp/stage.json") << QStringLiteral("/tmp/stage.json");
        // Only a lowercase ".json" as the final suffix counts as present; ".JSON" and ".json"
        // inside the name get ".json" appended.
        QTest::newRow("capital extension") << QStringLiteral("/tmp/stage.JSON") << QStringLiteral("/tmp/stage.JSON.json");
        QTest::newRow("other extension") << QStringLiteral("/tmp/stage.txt") << QStringLiteral("/tmp/stage.txt.json");
        QTest::newRow("json inside the name") << QStringLiteral("/tmp/a.json.bak") << QStringLiteral("/tmp/a.json.bak.json");
    }
    void addExtensionIfNeeded()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(FilePathHelper::addExtensionIfNeeded(path), expected);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication without a GUI, which the event loops of
// QCoro::waitFor, QTRY_COMPARE and qWait need.
QTEST_GUILESS_MAIN(TestRack)
#include "test_rack.moc"
