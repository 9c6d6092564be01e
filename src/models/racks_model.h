#pragma once

#include "utils/qm_int_provider.h"

#include "utils/qm_log.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// One receiver of a rack: a fixed number of channel slots, each holding the bus address of the
// channel placed there or 0 when the slot is empty.
class Receiver {
public:
    // The largest slot count a configuration file may ask for; the bus has 64 addresses, so no
    // receiver can use more.
    static constexpr qint64 kMaxChannelType = 64;

    Receiver(const QString &name, qint64 channelType);

    QString name;
    qint64 channelType;
    // Always exactly `channelType` entries, all 0 at construction, never resized.
    QList<qint64> addressOfChannels;

    // Builds a receiver from one element of a rack's "receivers" array. Answers nothing and puts
    // the reason into `error` when the element breaks the file's reading rules.
    static std::shared_ptr<Receiver> fromJson(const QJsonValue &json, QString *error);
    // Compact JSON object with the keys in file order: "name", "channelType", "address_list".
    QByteArray toJson() const;

    // Puts `address` (0 empties the slot) into slot `index`. Answers false and changes nothing
    // when the index is outside 0 .. channelType - 1.
    bool setChannel(qint64 index, qint64 address);

    // Releases every assigned channel (dispose, when set, for each slot above 0, in slot order;
    // the owning RackManager's channelDisposer) and empties all slots.
    void cancelAllChannel(const std::function<void(int address)> &dispose);
};

// One rack: a name and its receivers in display order.
class Rack {
public:
    explicit Rack(const QString &name);

    QString name;
    QList<std::shared_ptr<Receiver>> receivers;
    // The number of receivers as last announced; the rack tile redraws when it changes. Starts
    // at 0, also for a rack read from a file, until the announcement after loading.
    QmIntProvider receiverCount;

    static std::shared_ptr<Rack> fromJson(const QJsonValue &json, QString *error);
    // Compact JSON object with the keys in file order: "name", "receivers".
    QByteArray toJson() const;

    // Appends a new receiver and answers it. receiverCount is left to the caller to announce.
    std::shared_ptr<Receiver> addReceiver(const QString &name, qint64 channelType);
};

// The rack configuration and its JSON file. The home page's UI state owns the window's one;
// tests make their own.
class RackManager : public QObject {
    Q_OBJECT
public:
    // Called once for each address that leaves the racks through deleteRack() or
    // Receiver::cancelAllChannel() (each slot value above 0, in rack, receiver and slot order),
    // so that the channel state object of that address is disposed and dropped by the channel
    // registry. Empty by default: the owner points it at its bus session's disposal.
    std::function<void(int address)> channelDisposer;

    explicit RackManager(QObject *parent = nullptr);

    QmLogger logger;
    // Path of the file last saved to or loaded from; empty until the first save or load.
    std::optional<QString> path;
    QList<std::shared_ptr<Rack>> racks;
    // The number of racks as last announced; the page's list of rack tiles follows it.
    QmIntProvider rackCount;
    // The JSON text last written to or read from a file; the reference for isJsonModified().
    QString savedJson = QStringLiteral("[]");

    // Writes the configuration to `path` as compact UTF-8 JSON, replacing the file in one step.
    // On success `path` and `savedJson` take the new values. On failure the previous file is
    // left whole, nothing changes here, and the file system's message goes to `errorString`.
    bool save(const QString &path, QString *errorString = nullptr);

    // Reads the file at `path` and, only when all of it is valid, replaces the configuration and
    // announces the new counts 100 ms later. Any failure logs a warning and leaves the
    // configuration, `path` and `savedJson` exactly as they were.
    QCoro::Task<bool> load(QString path);

    // The racks of a configuration file's content: UTF-8 JSON, an array of racks. Answers nothing
    // and puts the reason into `error` when any part of it breaks the reading rules.
    static std::optional<QList<std::shared_ptr<Rack>>> fromJson(const QByteArray &bytes, QString *error);

    // Whether the configuration differs from the text last saved or loaded.
    bool isJsonModified() const;
    bool isEmpty() const { return racks.isEmpty(); }

    // Appends a rack named "RACK" + (number of racks + 1) and announces the new count.
    std::shared_ptr<Rack> addNewRack();
    // Releases the channels of every receiver of `rack`, removes it and announces the count.
    void deleteRack(const std::shared_ptr<Rack> &rack);

    // Every slot value, rack by rack, receiver by receiver, slot by slot, empty slots included.
    QList<qint64> getSelectedChannelList() const;

    // The compact JSON text of `racks`, exactly as save() writes it.
    QByteArray toJson() const;

private:
    void _notifyAfterLoad();
};
