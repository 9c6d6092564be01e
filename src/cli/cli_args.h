#pragma once

#include "providers/alert_rules.h"
#include "torva_connect/torva_model.h"

#include <QMap>
#include <cmath>
#include <QString>
#include <QStringList>

#include <optional>

// Command-line parsing of ombrevo-cli. Every bad argument becomes a UsageError whose message
// says what was wrong and what is accepted (exit status 2).
struct UsageError {
    QString message;
};

struct CliArgs {
    bool json = false;
    // --link-stats: what the link saw of late, stray, foreign and malformed replies, on standard
    // error at the end of a command.
    bool linkStats = false;
    QString command;
    QStringList positional;
    // Options of the command in the order given (an option given twice keeps the last value).
    QList<QPair<QString, QString>> options;

    bool has(const QString &name) const;
    QString value(const QString &name) const;
    // Every value of an option given more than once (or with several values), in order.
    QStringList values(const QString &name) const;
};

namespace CliParse {

inline const QStringList kCommands = {QStringLiteral("ports"), QStringLiteral("scan"),   QStringLiteral("info"),
                                      QStringLiteral("set"),   QStringLiteral("monitor"), QStringLiteral("watch"), QStringLiteral("sweep"),
                                      QStringLiteral("analyze"), QStringLiteral("rfmon"), QStringLiteral("qir"),
                                      QStringLiteral("locate"), QStringLiteral("tv"),    QStringLiteral("imd"),
                                      QStringLiteral("coordinate"), QStringLiteral("report"),
                                      QStringLiteral("serve"), QStringLiteral("record"), QStringLiteral("history")};

// Splits the arguments left after the port options into the command, its positional arguments
// and its options, and checks them against what the command accepts.
CliArgs parse(const QStringList &args);

// "01".."64" (or "1".."64") to the integer address.
int parseAddress(const QString &text);
// Highest number of MHz taken as a frequency at all (the channel's own range is checked on the bus).
inline constexpr double kMaxMhz = 10000.0;
// A number of MHz, finite, above 0 and below kMaxMhz.
double parseMhz(const QString &option, const QString &text);
// A whole number in [low, high].
int parseIntInRange(const QString &option, const QString &text, int low, int high);
// A positive number of seconds.
double parseSeconds(const QString &option, const QString &text);
// "on"/"off".
bool parseOnOff(const QString &option, const QString &text);

// The settings a set asks for, checked for form before the bus is touched.
struct SetRequest {
    std::optional<QString> name;
    std::optional<double> frequency;
    std::optional<int> group;
    std::optional<int> channel;
    std::optional<int> squelch;
    std::optional<int> eq;
    std::optional<bool> mute;
    std::optional<TorvaAntenna> antenna;
    std::optional<bool> encryption;
};


// The options of set as a request (throws UsageError).
SetRequest parseSetRequest(const CliArgs &args);

// The arguments of a bus command, checked for form before the bus is touched.
struct BusArgs {
    QList<int> addresses;
    double seconds = 0;
    // watch: the thresholds of every channel watched.
    AlertThresholds alerts;
};

// The addresses, the seconds and the command's options checked for form (throws UsageError).
BusArgs checkBusArgs(const CliArgs &args);

QString usageText();

} // namespace CliParse
