/*
 * Builds the frequency plan from the rack layout and the last channel readouts, writes it out as
 * CSV or as a plain frequency list, and turns an imported list into proposed channel changes.
 * Frequencies are compared in whole kHz (MHz times 1000, rounded), so floating-point noise does
 * not split equal frequencies. propose first pins frequencies that a channel already carries, then
 * assigns the rest by a bipartite matching over tuning ranges.
 */
#include "plan_sheet.h"

#include "models/rx_channel_info.h"
#include "utils/torva_helper.h"

#include <QRegularExpression>
#include <QHash>
#include <QSet>

#include <functional>

#include <cmath>

namespace {

qint64 kHzOf(double mhz)
{
    // Rounding to the nearest kHz: 470.1249999 MHz gives 470125.
    return std::llround(mhz * 1000.0);
}

QString csvField(const QString &text)
{
    // A field is quoted only when it holds a comma, a quote or a line end; inner quotes are
    // doubled, so a"b becomes "a""b".
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

PlanChannel channelOf(int address, const QList<ChannelReadout> &found, const std::optional<TvChannelTable> &tvTable)
{
    PlanChannel c;
    c.address = address;
    // The first readout with this address wins. With no match, only the address is set and found
    // stays false.
    for (const ChannelReadout &r : found) {
        if (r.address.toInt() != address)
            continue;
        c.found = true;
        c.name = r.name;
        c.model = RxChannelInfo::modelLabel(r.model);
        c.frequency = r.frequency;
        c.group = r.group;
        c.channel = r.channel;
        // tvChannel stays -1 when no table is given or the frequency is unknown.
        if (tvTable && r.frequency > 0)
            c.tvChannel = tvTable->queryChannel(r.frequency);
        break;
    }
    return c;
}

} // namespace

PlanSheet PlanSheet::make(const QList<std::shared_ptr<Rack>> &racks, const QList<ChannelReadout> &found,
                          const std::optional<TvChannelTable> &tvTable, const QString &tvCountry)
{
    PlanSheet sheet;
    // The country is kept only together with a table, so an empty tvCountry means no TV channels.
    sheet.tvCountry = tvTable ? tvCountry : QString();
    QSet<int> placed;
    for (const auto &rack : racks) {
        if (!rack)
            continue;
        for (const auto &receiver : rack->receivers) {
            if (!receiver)
                continue;
            for (int slot = 0; slot < receiver->addressOfChannels.size(); ++slot) {
                const qint64 address = receiver->addressOfChannels.at(slot);
                // Slot entries with an address outside 1 to 99 are passed over.
                if (address <= 0 || address > 99)
                    continue;
                PlanChannel c = channelOf(int(address), found, tvTable);
                c.rack = rack->name;
                c.receiver = receiver->name;
                c.slot = slot + 1;
                sheet.channels << c;
                placed << int(address);
            }
        }
    }
    // Found channels that sit in no rack come after the rack slots, in discovery order, with an
    // empty rack and receiver and slot 0.
    for (const ChannelReadout &r : found) {
        const int address = r.address.toInt();
        if (!placed.contains(address))
            sheet.channels << channelOf(address, found, tvTable);
    }
    return sheet;
}

QString PlanChannel::groupChannelText() const
{
    return group > 0 && channel > 0 ? TorvaHelper::toStringAddress(group) + QLatin1Char('-') + TorvaHelper::toStringAddress(channel)
                                    : QString();
}

QString PlanChannel::tvChannelText() const
{
    // -1 gives an empty field, 0 gives "none", and a positive value gives its number.
    return tvChannel > 0 ? QString::number(tvChannel) : tvChannel == 0 ? QStringLiteral("none") : QString();
}

QByteArray PlanSheet::channelListCsv() const
{
    QStringList lines{QStringLiteral("Rack,Receiver,Slot,Address,Name,Frequency (MHz),Group-Channel,TV channel")};
    for (const PlanChannel &c : channels) {
        QStringList f;
        // Slot 0 and frequency 0 become empty fields. The address and the group-channel text are
        // never quoted.
        f << csvField(c.rack) << csvField(c.receiver) << (c.slot > 0 ? QString::number(c.slot) : QString()) << TorvaHelper::toStringAddress(c.address)
          << csvField(c.name) << (c.frequency > 0 ? QString::number(c.frequency, 'f', 3) : QString())
          << c.groupChannelText() << c.tvChannelText();
        lines << f.join(QLatin1Char(','));
    }
    // The last line also ends with CR LF.
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

QByteArray PlanSheet::frequencyList() const
{
    QByteArray out;
    for (const PlanChannel &c : channels)
        if (c.frequency > 0)
            out += QByteArray::number(c.frequency, 'f', 3) + '\n';
    return out;
}

namespace PlanImport {

FrequencyListResult parseFrequencyList(const QByteArray &bytes)
{
    FrequencyListResult r;
    // Runs of commas, semicolons and whitespace count as one separator. Lines are split on LF
    // first so the error keeps its line number; a CR left at a line end falls under \s.
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    // Up to five integer digits, optionally a dot and up to three decimals. "470.125" and "470."
    // pass; ".5", "470.1250" and "-470" fail.
    static const QRegularExpression mhz(QStringLiteral("^\\d{1,5}(\\.\\d{0,3})?$"));
    QString text = QString::fromUtf8(bytes);
    // The BOM is dropped so the first token can match.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        for (const QString &token : lines.at(i).split(separators, Qt::SkipEmptyParts)) {
            const double v = token.toDouble();
            // v <= 0 rejects "0" and "0.000", which the pattern lets through.
            if (!mhz.match(token).hasMatch() || v <= 0) {
                r.errorLine = i + 1;
                r.error = QStringLiteral("line %1: \"%2\" is not a frequency in MHz with at most three decimals")
                              .arg(i + 1)
                              .arg(token.left(40));
                // The import is all or nothing: one bad token discards every frequency read so
                // far.
                r.frequencies.clear();
                return r;
            }
            r.frequencies << v;
        }
    }
    // An empty file, or one holding only separators, fails with errorLine 0.
    if (r.frequencies.isEmpty()) {
        r.error = QStringLiteral("the list holds no frequency");
        return r;
    }
    r.ok = true;
    return r;
}

QList<PlanChange> propose(const QList<double> &frequencies, const QList<ChannelReadout> &found)
{
    QList<PlanChange> changes;
    QSet<qint64> listed;
    QSet<int> taken;
    // A channel already on a listed frequency keeps it.
    for (const double f : frequencies) {
        // A frequency whose kHz value was already listed is dropped entirely, so it yields no
        // second change.
        if (listed.contains(kHzOf(f)))
            continue;
        listed << kHzOf(f);
        PlanChange c;
        c.frequency = f;
        // The first untaken channel in discovery order that already sits on this kHz is pinned to
        // it. If none does, the change stays at address 0 for the matching below.
        for (const ChannelReadout &r : found) {
            const int a = r.address.toInt();
            if (!taken.contains(a) && kHzOf(r.frequency) == kHzOf(f)) {
                c.address = a;
                c.name = r.name;
                c.previous = r.frequency;
                taken << a;
                break;
            }
        }
        changes << c;
    }
    // The others: as many as can be placed (a matching of the frequencies to the channels whose
    // range holds them, grown by augmenting paths), frequencies in list order trying channels in
    // discovery order, so a wide-range channel never takes a frequency that only it could free
    // for a narrow one.
    QList<int> candidates; // indices into found not yet taken
    // Channels pinned above are excluded, so the matching never moves them.
    for (int i = 0; i < found.size(); ++i)
        if (!taken.contains(found.at(i).address.toInt()))
            candidates << i;
    const auto fits = [&found](int channelIndex, double f) {
        const ChannelReadout &r = found.at(channelIndex);
        const qint64 k = kHzOf(f);
        // A channel fits when the frequency lies in its tuning range and within 470000 to 952000
        // kHz.
        return k >= kHzOf(r.startFrequency) && k <= kHzOf(r.endFrequency) && k >= 470000 && k <= 952000;
    };
    QHash<int, int> holder; // channel index -> change index
    // This is an augmenting-path search. The first pass takes a free fitting channel. The second
    // pass tries to move a channel's holder elsewhere, and `seen` stops a channel from being
    // revisited within one search. Example: A fits channels 0 and 1, B fits only 0. A takes 0. For
    // B, the first pass finds nothing, so channel 0 is marked, A is re-placed on 1, and B takes 0.
    std::function<bool(int, QSet<int> &)> place = [&](int changeIndex, QSet<int> &seen) {
        // A channel nobody holds first; moving others only when none is left.
        for (const int ch : std::as_const(candidates)) {
            if (!holder.contains(ch) && fits(ch, changes.at(changeIndex).frequency)) {
                holder[ch] = changeIndex;
                return true;
            }
        }
        for (const int ch : std::as_const(candidates)) {
            if (seen.contains(ch) || !fits(ch, changes.at(changeIndex).frequency))
                continue;
            seen << ch;
            if (!holder.contains(ch) || place(holder.value(ch), seen)) {
                holder[ch] = changeIndex;
                return true;
            }
        }
        return false;
    };
    // Pinned changes are skipped. A change the search cannot place keeps address 0.
    for (int i = 0; i < changes.size(); ++i) {
        if (changes.at(i).address > 0)
            continue;
        QSet<int> seen;
        place(i, seen);
    }
    // Changes move between channels during the search, so the addresses are written back only once
    // it is done. Each change ends up in at most one holder entry.
    for (auto it = holder.cbegin(); it != holder.cend(); ++it) {
        const ChannelReadout &r = found.at(it.key());
        PlanChange &c = changes[it.value()];
        c.address = r.address.toInt();
        c.name = r.name;
        c.previous = r.frequency;
    }
    return changes;
}

} // namespace PlanImport
