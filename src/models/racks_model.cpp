/*
 * Reads and writes the rack configuration as JSON: a top-level array of racks, each with a name
 * and a receivers array, and each receiver with a name, a channelType from 0 to kMaxChannelType
 * and an address_list. Parsing nests Receiver::fromJson inside Rack::fromJson inside
 * RackManager::fromJson and stops at the first bad value with a message. As a result, load()
 * replaces racks only when the whole file is valid. Output is built by hand with appendJsonString.
 * savedJson keeps the text last saved or loaded, and isJsonModified() compares it with a fresh
 * toJson(). Count changes are published through rackCount and each rack's receiverCount.
 */
#include "racks_model.h"

#include "utils/filepath_helper.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QTimer>

#include <climits>
#include <cmath>

namespace {

// Appends `text` as a JSON string: quote, backslash and control characters escaped, everything
// else as raw UTF-8.
void appendJsonString(QByteArray &out, const QString &text)
{
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    // The loop walks UTF-8 bytes, not characters, so a multibyte character passes through one byte
    // at a time.
    for (const char c : utf8) {
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            // The cast matters: bytes from 0x80 up are negative as signed char and would otherwise
            // fall into this branch, so lead and continuation bytes are copied raw.
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out.append(buffer);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

// The value as a whole number, or nothing when it is not a number without a fractional part
// that fits in 64 bits.
std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    // Any JSON number is a double in QJsonValue, so integers are told apart below.
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() returns its default when the number has a fraction or does not fit. With two
    // different defaults a real integer gives the same value twice. For example, 7 gives 7 and 7,
    // and 0 gives 0 and 0, but 2.5 gives 0 and 1 and is rejected.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Receiver

Receiver::Receiver(const QString &name, qint64 channelType)
    : name(name), channelType(channelType), addressOfChannels(qMax<qint64>(channelType, 0), 0)
{
}

// Returns an empty pointer and, when error is given, a message on the first bad field; fields are
// checked in the order name, channelType, address_list.
std::shared_ptr<Receiver> Receiver::fromJson(const QJsonValue &json, QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return std::shared_ptr<Receiver>();
    };
    if (!json.isObject())
        return fail(QStringLiteral("a receiver is not a JSON object"));
    const QJsonObject object = json.toObject();

    const QJsonValue name = object.value(QStringLiteral("name"));
    if (!name.isString())
        return fail(QStringLiteral("a receiver's \"name\" is not a string"));
    const std::optional<qint64> channelType = jsonInteger(object.value(QStringLiteral("channelType")));
    if (!channelType)
        return fail(QStringLiteral("a receiver's \"channelType\" is not an integer"));
    if (*channelType < 0 || *channelType > kMaxChannelType)
        return fail(QStringLiteral("a receiver's \"channelType\" %1 is outside 0 to %2")
                        .arg(*channelType)
                        .arg(kMaxChannelType));
    const QJsonValue list = object.value(QStringLiteral("address_list"));
    if (!list.isArray())
        return fail(QStringLiteral("a receiver's \"address_list\" is not an array"));

    // The constructor gives the receiver channelType slots, all 0.
    auto receiver = std::make_shared<Receiver>(name.toString(), *channelType);
    const QJsonArray addresses = list.toArray();
    qint64 slot = 0;
    for (const QJsonValue &entry : addresses) {
        // Only the first channelType entries are read and checked. For channelType 2, [5] gives
        // [5,0] and [5,6,"x"] gives [5,6].
        if (slot >= *channelType)
            break; // further entries are ignored unchecked
        const std::optional<qint64> address = jsonInteger(entry);
        if (!address)
            return fail(QStringLiteral("an entry of a receiver's \"address_list\" is not an integer"));
        // The address itself is not range-checked: any 64-bit integer, negative included, is
        // stored.
        receiver->addressOfChannels[slot] = *address;
        ++slot;
    }
    return receiver;
}

// Writes every slot of addressOfChannels, so the list read back has the same length, with no
// whitespace between tokens.
QByteArray Receiver::toJson() const
{
    QByteArray out;
    out.append("{\"name\":");
    appendJsonString(out, name);
    out.append(",\"channelType\":");
    out.append(QByteArray::number(channelType));
    out.append(",\"address_list\":[");
    for (qsizetype i = 0; i < addressOfChannels.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(QByteArray::number(addressOfChannels[i]));
    }
    out.append("]}");
    return out;
}

// An index outside 0 to channelType−1 returns false and leaves the slots unchanged; the address is
// not checked.
bool Receiver::setChannel(qint64 index, qint64 address)
{
    if (index < 0 || index >= channelType)
        return false;
    addressOfChannels[index] = address;
    return true;
}

void Receiver::cancelAllChannel(const std::function<void(int address)> &dispose)
{
    // dispose may be empty; the slots are zeroed either way.
    for (qint64 &address : addressOfChannels) {
        // Addresses outside the int range cannot belong to a channel; passing them on would
        // truncate them into some other, real address.
        if (address > 0 && address <= INT_MAX && dispose)
            dispose(int(address));
    }
    // Zeroing every slot, including those passed to dispose, leaves the receiver with no channel
    // placed.
    addressOfChannels.fill(0);
}

// ---------------------------------------------------------------------------------------------
// Rack

Rack::Rack(const QString &name) : name(name) {}

// The same error pointer is passed to each receiver, so a receiver's message reaches the caller
// unchanged. The first bad receiver discards the whole rack.
std::shared_ptr<Rack> Rack::fromJson(const QJsonValue &json, QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return std::shared_ptr<Rack>();
    };
    if (!json.isObject())
        return fail(QStringLiteral("a rack is not a JSON object"));
    const QJsonObject object = json.toObject();

    const QJsonValue name = object.value(QStringLiteral("name"));
    if (!name.isString())
        return fail(QStringLiteral("a rack's \"name\" is not a string"));
    const QJsonValue receivers = object.value(QStringLiteral("receivers"));
    if (!receivers.isArray())
        return fail(QStringLiteral("a rack's \"receivers\" is not an array"));

    auto rack = std::make_shared<Rack>(name.toString());
    const QJsonArray list = receivers.toArray();
    for (const QJsonValue &entry : list) {
        auto receiver = Receiver::fromJson(entry, error);
        if (!receiver)
            return nullptr;
        rack->receivers.append(std::move(receiver));
    }
    return rack;
}

QByteArray Rack::toJson() const
{
    QByteArray out;
    out.append("{\"name\":");
    appendJsonString(out, name);
    out.append(",\"receivers\":[");
    for (qsizetype i = 0; i < receivers.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(receivers[i]->toJson());
    }
    out.append("]}");
    return out;
}

// Unlike fromJson, channelType is not checked against kMaxChannelType here. A negative value gives
// no slots through the constructor's qMax.
std::shared_ptr<Receiver> Rack::addReceiver(const QString &name, qint64 channelType)
{
    auto receiver = std::make_shared<Receiver>(name, channelType);
    receivers.append(receiver);
    return receiver;
}

// ---------------------------------------------------------------------------------------------
// RackManager

RackManager::RackManager(QObject *parent) : QObject(parent), logger(QmLog::getLogger(QStringLiteral("RackManager")))
{
}

// For no racks the result is "[]".
QByteArray RackManager::toJson() const
{
    QByteArray out;
    out.append('[');
    for (qsizetype i = 0; i < racks.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(racks[i]->toJson());
    }
    out.append(']');
    return out;
}

// path and savedJson change only after a successful write, so a failed save keeps isJsonModified()
// true and path on the previous file.
bool RackManager::save(const QString &path, QString *errorString)
{
    const QByteArray text = toJson();
    QString error;
    if (!FilePathHelper::writeFileAtomically(path, text, &error)) {
        logger.warning(QStringLiteral("Error saving to JSON file: ") + error);
        if (errorString)
            *errorString = error;
        return false;
    }
    this->path = path;
    savedJson = QString::fromUtf8(text);
    return true;
}

std::optional<QList<std::shared_ptr<Rack>>> RackManager::fromJson(const QByteArray &bytes, QString *error)
{
    auto fail = [error](const QString &message) -> std::optional<QList<std::shared_ptr<Rack>>> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The text itself is not kept: decoding it tells whether the bytes are valid UTF-8.
    [[maybe_unused]] const QString text = decoder(bytes);
    if (decoder.hasError())
        return fail(QStringLiteral("the file is not valid UTF-8 text"));

    QJsonParseError parseError;
    // The bytes are parsed again here. On a syntax error the message carries the byte offset where
    // parsing stopped.
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(parseError.errorString() + QStringLiteral(" at offset ") + QString::number(parseError.offset));
    if (!doc.isArray())
        return fail(QStringLiteral("the top-level value is not an array"));

    QList<std::shared_ptr<Rack>> loaded;
    const QJsonArray array = doc.array();
    // The first rack that fails returns its message, and the racks parsed so far are dropped.
    for (const QJsonValue &entry : array) {
        QString why;
        auto rack = Rack::fromJson(entry, &why);
        if (!rack)
            return fail(why);
        loaded.append(std::move(rack));
    }

    return loaded;
}

QCoro::Task<bool> RackManager::load(QString path)
{
    auto fail = [this](const QString &error) {
        logger.warning(QStringLiteral("Error loading from JSON file: ") + error);
        return false;
    };

    QString readError;
    // Reading is capped at kMaxUserFileBytes; a larger or unreadable file fails with readError
    // before any parsing.
    const std::optional<QByteArray> content =
        FilePathHelper::readFileBounded(path, FilePathHelper::kMaxUserFileBytes, &readError);
    if (!content)
        co_return fail(readError);
    const QByteArray &bytes = *content;

    QString error;
    std::optional<QList<std::shared_ptr<Rack>>> loaded = fromJson(bytes, &error);
    if (!loaded)
        co_return fail(error);

    // Everything was read: replace the configuration in one step.
    racks = std::move(*loaded);
    // Observers are told only through this deferred call, after racks is already replaced.
    _notifyAfterLoad();
    this->path = path;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // savedJson holds the file's own text, so isJsonModified() reports no change only when
    // toJson() reproduces those bytes exactly.
    savedJson = decoder(bytes);
    co_return true;
}

void RackManager::_notifyAfterLoad()
{
    // With this as the timer's context, the callback does not run if the manager is destroyed
    // within the 100 ms.
    QTimer::singleShot(100, this, [this] {
        // Setting 0 first makes the value change even when the count is unchanged. For example, 3
        // racks replaced by 3 others go 3→0→3.
        rackCount.set(0);
        rackCount.set(int(racks.size()));
        const auto current = racks; // observers may edit the list while being told
        for (const auto &rack : current) {
            rack->receiverCount.set(0);
            rack->receiverCount.set(int(rack->receivers.size()));
        }
    });
}

// Compares text, not structure: any difference in spacing or key order counts as a change.
bool RackManager::isJsonModified() const
{
    return QString::fromUtf8(toJson()) != savedJson;
}

std::shared_ptr<Rack> RackManager::addNewRack()
{
    // Named from the count before the append, so a manager with two racks names the new one
    // "RACK3".
    auto rack = std::make_shared<Rack>(QStringLiteral("RACK") + QString::number(racks.size() + 1));
    racks.append(rack);
    rackCount.set(int(racks.size()));
    return rack;
}

void RackManager::deleteRack(const std::shared_ptr<Rack> &rack)
{
    // A rack that is no longer part of the configuration (replaced by a load) has nothing to
    // release: its addresses may be placed again by the configuration now shown.
    if (!rack || !racks.contains(rack))
        return;
    // Each receiver's placed addresses are passed to channelDisposer before the rack is dropped.
    for (const auto &receiver : rack->receivers)
        receiver->cancelAllChannel(channelDisposer);
    rack->receivers.clear();
    racks.removeOne(rack);
    rackCount.set(int(racks.size()));
}

// Concatenates every slot in rack and receiver order, zeros included. For example, receivers [5,0]
// and [7] give [5,0,7].
QList<qint64> RackManager::getSelectedChannelList() const
{
    QList<qint64> list;
    for (const auto &rack : racks)
        for (const auto &receiver : rack->receivers)
            list.append(receiver->addressOfChannels);
    return list;
}
