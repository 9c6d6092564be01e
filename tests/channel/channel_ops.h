/*
 * Turns one operation text from a test table into a call on a TorvaChannel coroutine and answers
 * its outcome as a QVariant, so table-driven tests can name channel operations as plain strings.
 * run splits the text on single spaces and reads the first two arguments as ints, and the first
 * also as a double, before it knows which operation is meant; each operation then takes only the
 * values it needs. all() supplies one complete text per operation for loops that run every
 * operation against the same channel.
 */
#pragma once

// Runs a channel operation named in a table row: "readModel", "writeSquelch 2",
// "writeFrequencyReturnADC 470.0 150", "writeName AB" (the rest of the text is the name),
// "getMaxChannel 2 1". Answers the operation's result (bool, or int for getMaxChannel, or
// true for the operations without one).

#include "torva_connect/torva_channel.h"

#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

namespace ChannelOps {

// The shared_ptr and the text are taken by value so both live in the coroutine frame across every
// co_await; references could dangle once the caller's row text goes out of scope.
inline QCoro::Task<QVariant> run(std::shared_ptr<TorvaChannel> ch, QString op)
{
    const QStringList parts = op.split(QLatin1Char(' '));
    const QString name = parts.value(0);
    // A missing or non-numeric argument reads as 0, because QStringList::value answers an empty
    // string and toInt of it is 0; so "writeMute" alone writes false.
    const int a1 = parts.value(1).toInt();
    const int a2 = parts.value(2).toInt();
    // The same text is read both ways: "470.0" gives d1 470.0, while a1 from that text is 0
    // because toInt refuses the decimal point.
    const double d1 = parts.value(1).toDouble();
    if (name == QLatin1String("readModel")) co_return co_await ch->readModel();
    if (name == QLatin1String("readFirmwareVersion")) co_return co_await ch->readFirmwareVersion();
    if (name == QLatin1String("readName")) co_return co_await ch->readName();
    if (name == QLatin1String("readGroupAndChannel")) co_return co_await ch->readGroupAndChannel();
    if (name == QLatin1String("readFrequency")) co_return co_await ch->readFrequency();
    if (name == QLatin1String("readSquelch")) co_return co_await ch->readSquelch();
    if (name == QLatin1String("readEQ")) co_return co_await ch->readEQ();
    if (name == QLatin1String("readStartFrequency")) co_return co_await ch->readStartFrequency();
    if (name == QLatin1String("readMaxUserChannel")) co_return co_await ch->readMaxUserChannel();
    if (name == QLatin1String("readAdcValue")) co_return co_await ch->readAdcValue();
    // Only the truth value of this result reaches the table.
    if (name == QLatin1String("_readMaxGroupAndChannel")) co_return bool(co_await ch->_readMaxGroupAndChannel());
    if (name == QLatin1String("readMaxGroupOnly")) co_return co_await ch->readMaxGroupOnly(a1 != 0);
    if (name == QLatin1String("readMaxChannelWithGroup")) co_return co_await ch->readMaxChannelWithGroup(a1, a2 != 0);
    if (name == QLatin1String("getMaxChannel")) co_return co_await ch->getMaxChannel(a1, a2 != 0);
    // This operation and backupFreqSettings have no result to answer, so a row naming either gets
    // true once the call returns.
    if (name == QLatin1String("guaranteedGetFrequencyRange")) {
        co_await ch->guaranteedGetFrequencyRange();
        co_return true;
    }
    if (name == QLatin1String("writeMute")) co_return co_await ch->writeMute(a1 != 0);
    if (name == QLatin1String("writeSquelch")) co_return co_await ch->writeSquelch(a1);
    if (name == QLatin1String("writeEQ")) co_return co_await ch->writeEQ(a1);
    if (name == QLatin1String("writeAntenna")) co_return co_await ch->writeAntenna(TorvaAntenna(a1));
    if (name == QLatin1String("writeEncryption")) co_return co_await ch->writeEncryption(a1 != 0);
    // The name is everything after the first space, not parts[1], so "writeName A B" writes "A B";
    // with no argument at all the name is empty.
    if (name == QLatin1String("writeName")) co_return co_await ch->writeName(op.mid(name.size() + 1));
    if (name == QLatin1String("writeToEEPROM")) co_return co_await ch->writeToEEPROM();
    // For "writeFrequencyReturnADC 470.0 150" the frequency is d1, 470.0, and the second integer
    // a2, 150.
    if (name == QLatin1String("writeFrequencyReturnADC")) co_return co_await ch->writeFrequencyReturnADC(d1, a2);
    if (name == QLatin1String("writeGroupAndChannel")) co_return co_await ch->writeGroupAndChannel(a1, a2);
    if (name == QLatin1String("qir")) co_return co_await ch->qir();
    if (name == QLatin1String("backupFreqSettings")) {
        ch->backupFreqSettings();
        co_return true;
    }
    if (name == QLatin1String("restoreFreqSettings")) co_return co_await ch->restoreFreqSettings();
    co_return QVariant(); // unknown operation name: the table is wrong
}

// Every public operation once, for the link-gone checks.
inline QStringList all()
{
    // Each entry is a full text for run with its arguments, so "getMaxChannel 1 1" calls
    // getMaxChannel(1, true).
    return {QStringLiteral("readModel"), QStringLiteral("readFirmwareVersion"), QStringLiteral("readName"),
            QStringLiteral("readGroupAndChannel"), QStringLiteral("readFrequency"), QStringLiteral("readSquelch"),
            QStringLiteral("readEQ"), QStringLiteral("readStartFrequency"), QStringLiteral("readMaxUserChannel"),
            QStringLiteral("readAdcValue"), QStringLiteral("_readMaxGroupAndChannel"),
            QStringLiteral("readMaxGroupOnly 1"), QStringLiteral("readMaxChannelWithGroup 2 1"),
            QStringLiteral("getMaxChannel 1 1"), QStringLiteral("writeMute 1"), QStringLiteral("writeSquelch 2"),
            QStringLiteral("writeEQ 7"), QStringLiteral("writeAntenna 2"), QStringLiteral("writeEncryption 1"),
            QStringLiteral("writeName AB"), QStringLiteral("writeToEEPROM"),
            QStringLiteral("writeFrequencyReturnADC 470.0 150"), QStringLiteral("writeGroupAndChannel 2 1"),
            QStringLiteral("qir"), QStringLiteral("restoreFreqSettings")};
}

} // namespace ChannelOps
