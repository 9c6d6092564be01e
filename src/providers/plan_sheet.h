#pragma once

#include "channel_readout.h"
#include "models/racks_model.h"
#include "models/tv_channel_table.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// One receiver channel of the frequency plan: where it sits in the racks (if it does) and what
// it reported.
struct PlanChannel {
    QString rack;     // empty = found on the bus but placed in no rack
    QString receiver;
    int slot = 0;     // 1-based slot of the receiver; 0 = not in a rack
    int address = 0;
    bool found = false; // answered the last scan; otherwise only the rack plan knows the address
    QString name;
    QString model;
    double frequency = 0.0; // MHz; 0 = unknown
    int group = 0;
    int channel = 0;
    int tvChannel = -1; // -1 = no TV table chosen (or frequency unknown), 0 = in no TV channel

    // "01-03"; empty when not known.
    QString groupChannelText() const;
    // "21", "none" (in no TV channel), or empty (no table chosen, frequency unknown).
    QString tvChannelText() const;
};

// The frequency plan as the exports and the printable plan show it: every slot of the racks in
// rack, receiver and slot order (empty slots left out), then the found channels placed in no
// rack, in discovery order.
class PlanSheet {
public:
    QString tvCountry; // key of the TV table the TV channels come from; empty = none
    QList<PlanChannel> channels;

    static PlanSheet make(const QList<std::shared_ptr<Rack>> &racks, const QList<ChannelReadout> &found,
                          const std::optional<TvChannelTable> &tvTable, const QString &tvCountry);

    // The channel list: a header line, then one line per channel: rack, receiver, slot,
    // address (two digits), name, frequency (MHz, three decimals), group and channel ("01-03"),
    // TV channel. Comma separated, text fields quoted where they hold a comma, a quote or a line
    // end; unknown values empty. CR LF line ends, UTF-8.
    QByteArray channelListCsv() const;
    // The frequency list: one frequency in MHz with three decimals per line, for every channel
    // whose frequency is known, in plan order.
    QByteArray frequencyList() const;
};

// A plain frequency list of a coordination program: MHz with at most three decimals, separated
// by line ends, commas, semicolons, blanks or TABs.
struct FrequencyListResult {
    QList<double> frequencies; // MHz, in file order
    QString error;             // empty when ok
    int errorLine = 0;         // 1-based line of the error, 0 when none
    bool ok = false;
};

// One frequency of an imported list and the receiver channel it goes to.
struct PlanChange {
    double frequency = 0.0; // MHz
    int address = 0;        // 0 = no receiver channel left that can take it
    QString name;
    double previous = 0.0;  // the channel's frequency now
    bool unchanged() const { return address > 0 && std::llround(previous * 1000) == std::llround(frequency * 1000); }
};

namespace PlanImport {

FrequencyListResult parseFrequencyList(const QByteArray &bytes);

// Receiver channels for the frequencies, in list order: a channel already on a frequency keeps
// it; the other frequencies go to the other found channels whose tuning range holds them and
// that take a direct frequency write (470 to 952 MHz), as many of them as can be placed,
// earlier frequencies and channels found earlier first. A frequency listed twice is given once.
// Frequencies no channel can take have address 0.
QList<PlanChange> propose(const QList<double> &frequencies, const QList<ChannelReadout> &found);

} // namespace PlanImport
