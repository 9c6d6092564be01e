/*
 * Writes a spectrum point table in three file formats and reads scan files of several shapes back
 * into points. The point table holds dBuV per x in MHz; unmeasured points carry kUnmeasuredDbuv,
 * and slots skipped by a wide step repeat the previous x. The writers collapse those repeats
 * through forEachSlot and convert levels to dBm with kDbuvToDbm. parse routes content whose first
 * non-blank character is '<' to the XML reader and everything else to the text reader. The text
 * reader infers the separator, the columns, the frequency unit and the level unit. Both readers
 * return points in MHz and dBm, fail on the first bad value with a line-numbered message, and list
 * the lines they skipped.
 */
#include "spectrum_scan_file.h"

#include "utils/filepath_helper.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace {

constexpr double kDbuvToDbm = SpectrumScanFile::kDbuvToDbm;

qint64 toKHz(double mhz)
{
    return std::llround(mhz * 1000.0);
}

// Every slot of a point table except the copies a wide step leaves in the slots it skips (they
// carry the x of the point before them).
template <typename Fn>
void forEachSlot(const QList<QPointF> &spotList, Fn fn)
{
    std::optional<double> previousX;
    for (const QPointF &p : spotList) {
        // Only exact equality with the last kept x counts as a copy: x values 470.0, 470.0,
        // 470.025 call fn twice.
        if (previousX && *previousX == p.x())
            continue;
        previousX = p.x();
        fn(p);
    }
}

bool isUnmeasured(const QPointF &p)
{
    // An exact comparison with the marker value.
    return p.y() == SpectrumScanFile::kUnmeasuredDbuv;
}

QString timeText(const ScanFileInfo &info, const QString &format)
{
    // An invalid time means now. Each call reads the clock on its own.
    const QDateTime t = info.time.isValid() ? info.time : QDateTime::currentDateTime();
    return t.toString(format);
}

QByteArray encodeSemicolon(const QList<QPointF> &spotList, const ScanFileInfo &info)
{
    QByteArray out;
    const auto line = [&out](const QString &text) { out += text.toUtf8() + "\r\n"; };
    // The header's fields are separated by semicolons: a name cannot carry one.
    QString receiver = info.receiver;
    // Semicolons become commas and line ends become blanks, so the receiver name stays one field
    // on one line.
    receiver.replace(QLatin1Char(';'), QLatin1Char(',')).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    line(QStringLiteral("Receiver;") + receiver);
    line(QStringLiteral("Date/Time;") + timeText(info, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    line(QStringLiteral("RFUnit;dBm"));
    // The range spans the first and last slot of the table, unmeasured ones included; an empty
    // table writes 0;0.
    const qint64 start = spotList.isEmpty() ? 0 : toKHz(spotList.first().x());
    const qint64 stop = spotList.isEmpty() ? 0 : toKHz(spotList.last().x());
    line(QStringLiteral("Frequency Range [kHz];%1;%2;%3").arg(start).arg(stop).arg(info.stepKHz));
    line(QStringLiteral("Frequency;RF level (%);RF level"));
    forEachSlot(spotList, [&line](const QPointF &p) {
        // Unmeasured slots get no row. The middle percent column stays empty, and the level is
        // written in dBm with one decimal.
        if (!isUnmeasured(p))
            line(QStringLiteral("%1;;%2").arg(toKHz(p.x())).arg(p.y() + kDbuvToDbm, 0, 'f', 1));
    });
    return out;
}

QByteArray encodeXml(const QList<QPointF> &spotList, const ScanFileInfo &info)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(1);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("scan_data_source"));
    w.writeAttribute(QStringLiteral("ver"), QStringLiteral("1"));
    w.writeAttribute(QStringLiteral("model"), QStringLiteral("Ombrevo"));
    w.writeAttribute(QStringLiteral("name"), info.receiver);
    w.writeAttribute(QStringLiteral("date"), timeText(info, QStringLiteral("yyyy-MM-dd")));
    w.writeAttribute(QStringLiteral("time"), timeText(info, QStringLiteral("HH:mm:ss")));
    w.writeStartElement(QStringLiteral("data_sets"));
    w.writeAttribute(QStringLiteral("count"), QStringLiteral("1"));
    // The no-data value is written without decimals.
    w.writeAttribute(QStringLiteral("no_data_value"), QString::number(SpectrumScanFile::kNoDataDbm, 'f', 0));
    w.writeStartElement(QStringLiteral("freq_set"));
    // freq_set lists every slot, unmeasured ones too, so that each f has a v below; an unmeasured
    // v carries kNoDataDbm.
    forEachSlot(spotList, [&w](const QPointF &p) { w.writeTextElement(QStringLiteral("f"), QString::number(toKHz(p.x()))); });
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("data_set"));
    w.writeAttribute(QStringLiteral("index"), QStringLiteral("0"));
    w.writeAttribute(QStringLiteral("freq_units"), QStringLiteral("KHz"));
    w.writeAttribute(QStringLiteral("ampl_units"), QStringLiteral("dBm"));
    // An empty table writes no start or stop attribute.
    if (!spotList.isEmpty()) {
        w.writeAttribute(QStringLiteral("start_freq"), QString::number(toKHz(spotList.first().x())));
        w.writeAttribute(QStringLiteral("stop_freq"), QString::number(toKHz(spotList.last().x())));
    }
    w.writeAttribute(QStringLiteral("step_freq"), QString::number(info.stepKHz));
    forEachSlot(spotList, [&w](const QPointF &p) {
        const double dbm = isUnmeasured(p) ? SpectrumScanFile::kNoDataDbm : p.y() + kDbuvToDbm;
        w.writeTextElement(QStringLiteral("v"), QString::number(dbm, 'f', 1));
    });
    // These close data_set, data_sets and scan_data_source, in that order.
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

// --- reading ---

ScanReadResult failure(int line, const QString &error)
{
    ScanReadResult r;
    r.errorLine = line;
    r.error = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(error) : error;
    return r;
}

QString shown(const QString &text)
{
    QString t = text.left(40);
    // Texts longer than 40 characters are cut and end with an ellipsis.
    if (text.size() > 40)
        t += QStringLiteral("\u2026");
    return QLatin1Char('"') + t + QLatin1Char('"');
}

// MHz per unit of a frequency, from the size of the number: MHz below 10,000, kHz below
// 10,000,000, Hz above.
int unitClass(double value)
{
    const double a = std::fabs(value);
    // 470.125 gives 0 (MHz), 470125 gives 1 (kHz), and 470125000 gives 2 (Hz); exactly 10000
    // already counts as kHz. The class indexes the two arrays below.
    return a < 1e4 ? 0 : a < 1e7 ? 1 : 2;
}

constexpr double kUnitToMhz[] = {1.0, 1e-3, 1e-6};
const char *const kUnitNames[] = {"MHz", "kHz", "Hz"};

bool mentionsDbuv(const QString &text)
{
    const QString lower = text.toLower();
    // Both the micro sign and the Greek mu are accepted.
    return lower.contains(QStringLiteral("dbuv")) || lower.contains(QStringLiteral("db\u00b5v")) || lower.contains(QStringLiteral("db\u03bcv"));
}

struct TextLayout {
    QChar separator; // ';', '\t', ',' or ' ' (any run of blanks)
    int freqColumn = 0;
    int levelColumn = 1;
};

QStringList splitFields(const QString &line, QChar separator)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The blank separator collapses runs and drops empty fields. Other separators keep empty
    // fields, so "470;;-72" keeps the level in column 2.
    QStringList fields = separator == QLatin1Char(' ') ? line.split(blanks, Qt::SkipEmptyParts) : line.split(separator);
    for (QString &f : fields) {
        f = f.trimmed();
        // Only a quote pair around the whole field is removed; doubled quotes inside are left as
        // they are.
        if (f.size() >= 2 && f.startsWith(QLatin1Char('"')) && f.endsWith(QLatin1Char('"')))
            f = f.mid(1, f.size() - 2).trimmed();
    }
    return fields;
}

std::optional<double> number(QString field, QChar separator)
{
    if (field.isEmpty())
        return std::nullopt;
    // A decimal comma, where commas do not separate the fields.
    if (separator != QLatin1Char(',') && field.count(QLatin1Char(',')) == 1 && !field.contains(QLatin1Char('.')))
        field.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = field.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

bool isComment(const QString &t)
{
    return t.startsWith(QLatin1Char('#')) || t.startsWith(QStringLiteral("//")) || t.startsWith(QLatin1Char('!'));
}

bool looksNumeric(const QString &t)
{
    // Only the first character is checked (after an opening quote): "-72" and ".5" pass, "e5" does
    // not.
    const qsizetype at = t.startsWith(QLatin1Char('"')) ? 1 : 0;
    if (t.size() <= at)
        return false;
    const QChar c = t.at(at);
    return c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('+') || c == QLatin1Char('.');
}

// Positions of the fields of a row that hold numbers.
QList<int> numericColumns(const QStringList &fields, QChar separator)
{
    QList<int> cols;
    for (int i = 0; i < fields.size(); ++i)
        if (number(fields.at(i), separator))
            cols << i;
    return cols;
}

// The frequency and level columns a header line names, when it names both.
std::optional<std::pair<int, int>> columnsFromHeader(const QStringList &names)
{
    int freq = -1;
    int level = -1;
    for (int i = 0; i < names.size(); ++i) {
        const QString n = names.at(i).toLower();
        // The first column naming "freq" is the frequency. A level column must not contain '%',
        // and the last matching one wins. For the semicolon format's header "Frequency;RF level
        // (%);RF level", this gives frequency 0 and level 2.
        if (freq < 0 && n.contains(QStringLiteral("freq")))
            freq = i;
        else if (!n.contains(QLatin1Char('%'))
                 && (n.contains(QStringLiteral("level")) || n.contains(QStringLiteral("dbm")) || mentionsDbuv(n)
                     || n.contains(QStringLiteral("rssi")) || n.contains(QStringLiteral("ampl")) || n.contains(QStringLiteral("power"))))
            level = i;
    }
    if (freq < 0 || level < 0 || freq == level)
        return std::nullopt;
    return std::make_pair(freq, level);
}

// "470,125 -72,3": numbers with decimal commas between blanks (the commas separate no fields).
bool blankSeparatedNumbers(const QString &line)
{
    const QStringList fields = splitFields(line, QLatin1Char(' '));
    if (fields.size() < 2)
        return false;
    // "470,125 -72,3" gives two fields that each parse with a decimal comma, so the comma is not
    // taken as the separator.
    return std::all_of(fields.begin(), fields.end(), [](const QString &f) { return number(f, QLatin1Char(' ')).has_value(); });
}

ScanReadResult parseText(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    // A file that uses only CR as line end gives one piece on LF, so it is split on CR instead. CR
    // LF files keep a trailing CR on each line, which is chopped off below.
    if (lines.size() == 1 && text.contains(QLatin1Char('\r')))
        lines = text.split(QLatin1Char('\r'));
    // The piece after the last line end is no line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    ScanReadResult r;
    // The separator: that of the first line that starts like a number.
    QChar separator = QLatin1Char(' ');
    for (const QString &raw : std::as_const(lines)) {
        const QString t = raw.trimmed();
        if (!looksNumeric(t))
            continue;
        if (t.contains(QLatin1Char(';')))
            separator = QLatin1Char(';');
        else if (t.contains(QLatin1Char('\t')))
            separator = QLatin1Char('\t');
        else if (t.contains(QLatin1Char(',')) && !blankSeparatedNumbers(t))
            separator = QLatin1Char(',');
        break;
    }

    std::optional<TextLayout> layout;
    int unit = 0;
    double levelOffset = 0.0;
    QStringList lastHeader;
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        QString t = lines.at(i);
        if (t.endsWith(QLatin1Char('\r')))
            t.chop(1);
        t = t.trimmed();
        if (t.isEmpty() || isComment(t)) {
            r.skippedLines << lineNo;
            continue;
        }
        const QStringList fields = splitFields(t, separator);
        if (!layout) {
            // Before the data: header lines are skipped, and the first row with a number in its
            // first field and a second number fixes the columns.
            const QList<int> cols = numericColumns(fields, separator);
            // A data row needs at least two numeric fields, the first field among them. Any other
            // line counts as a header. A dBuV mention without dBm switches the level offset on,
            // and later headers never switch it off again.
            if (cols.size() < 2 || cols.first() != 0) {
                if (mentionsDbuv(t) && !t.toLower().contains(QStringLiteral("dbm")))
                    levelOffset = kDbuvToDbm;
                // The latest multi-field header before the data is the one whose names count.
                if (fields.size() >= 2)
                    lastHeader = fields;
                r.skippedLines << lineNo;
                continue;
            }
            TextLayout l;
            l.separator = separator;
            // By default the first numeric column holds the frequency and the last the level.
            l.freqColumn = cols.first();
            l.levelColumn = cols.last();
            const std::optional<std::pair<int, int>> named = columnsFromHeader(lastHeader);
            // Header names are used only when both named columns hold numbers in this row.
            if (named && cols.contains(named->first) && cols.contains(named->second)) {
                l.freqColumn = named->first;
                l.levelColumn = named->second;
            } else if (cols.size() >= 3) {
                // An index column: whole numbers counting up by one from this row to the next.
                const double first = *number(fields.at(0), separator);
                bool counts = false;
                for (int j = i + 1; j < lines.size(); ++j) {
                    const QString next = lines.at(j).trimmed();
                    if (next.isEmpty() || isComment(next))
                        continue;
                    const std::optional<double> n = number(splitFields(next, separator).value(0), separator);
                    counts = n && *n == first + 1;
                    break;
                }
                if (first == std::floor(first) && counts) {
                    l.freqColumn = cols.at(1);
                    l.levelColumn = cols.last();
                }
            }
            // The frequency column is always one of this row's numeric columns, so the value
            // exists. Its size fixes the unit for every later row.
            unit = unitClass(*number(fields.at(l.freqColumn), separator));
            layout = l;
        }
        const std::optional<double> f = number(fields.value(layout->freqColumn), layout->separator);
        const std::optional<double> level = number(fields.value(layout->levelColumn), layout->separator);
        // Once the layout is fixed, any non-blank, non-comment line without both numbers ends the
        // read with an error, trailing text lines included.
        if (!looksNumeric(t) || !f || !level)
            return failure(lineNo, QStringLiteral("expected a frequency and a level, found %1").arg(shown(t)));
        if (*f <= 0)
            return failure(lineNo, QStringLiteral("the frequency %1 is not above 0").arg(*f));
        // For example, a first row at 470.000 (MHz) followed by a row at 10000.5 (the kHz class)
        // fails here.
        if (unitClass(*f) != unit)
            return failure(lineNo, QStringLiteral("the frequency %1 is not in %2 like the first line of data")
                                       .arg(*f)
                                       .arg(QLatin1String(kUnitNames[unit])));
        // The frequency is scaled to MHz by the fixed unit, and the offset brings dBuV levels to
        // dBm.
        r.points << QPointF(*f * kUnitToMhz[unit], *level + levelOffset);
    }
    if (r.points.isEmpty())
        return failure(0, QStringLiteral("no line holds a frequency and a level"));
    r.ok = true;
    return r;
}

ScanReadResult parseXml(const QByteArray &bytes)
{
    QXmlStreamReader x(bytes);
    struct Value {
        QString text;
        int line;
    };
    QList<Value> freqs;
    QList<Value> levels;
    int dataSetLine = 0;
    int dataSets = 0;
    // Without unit declarations, frequencies are read as kHz and levels as dBm.
    QString freqUnits = QStringLiteral("khz");
    QString amplUnits = QStringLiteral("dbm");
    QString noData;
    // Only the first freq_set and the first data_set are read: f values count only inside that
    // freq_set, v values only inside that data_set.
    QString context; // "freq_set" or "data_set" while inside the first of each
    bool freqSetDone = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            const QString name = x.name().toString().toLower();
            const QXmlStreamAttributes attrs = x.attributes();
            // Unit attributes are taken from any element, and the last one read wins; the element
            // forms below overwrite them in the same way.
            for (const QXmlStreamAttribute &a : attrs) {
                const QString an = a.name().toString().toLower();
                if (an == QStringLiteral("freq_units"))
                    freqUnits = a.value().toString().trimmed().toLower();
                else if (an == QStringLiteral("ampl_units"))
                    amplUnits = a.value().toString().trimmed().toLower();
                else if (an == QStringLiteral("no_data_value"))
                    noData = a.value().toString().trimmed();
            }
            // The line number is clamped into int range for the messages.
            const int line = int(std::min<qint64>(x.lineNumber(), INT_MAX));
            if (name == QStringLiteral("freq_set") && !freqSetDone && context.isEmpty()) {
                context = name;
            } else if (name == QStringLiteral("data_set")) {
                // Every data_set is counted, but only the first one is read. It is entered only
                // outside the freq_set.
                if (++dataSets == 1 && context.isEmpty()) {
                    context = name;
                    dataSetLine = line;
                }
            } else if (name == QStringLiteral("f") && context == QStringLiteral("freq_set")) {
                freqs << Value{x.readElementText().trimmed(), line};
            } else if (name == QStringLiteral("v") && context == QStringLiteral("data_set")) {
                levels << Value{x.readElementText().trimmed(), line};
            } else if (name == QStringLiteral("freq_units")) {
                freqUnits = x.readElementText().trimmed().toLower();
            } else if (name == QStringLiteral("ampl_units")) {
                amplUnits = x.readElementText().trimmed().toLower();
            } else if (name == QStringLiteral("no_data_value")) {
                noData = x.readElementText().trimmed();
            }
        } else if (x.isEndElement()) {
            const QString name = x.name().toString().toLower();
            if (name == context) {
                if (name == QStringLiteral("freq_set"))
                    freqSetDone = true;
                context.clear();
            }
        }
    }
    if (x.hasError())
        return failure(int(std::clamp<qint64>(x.lineNumber(), 1, INT_MAX)), QStringLiteral("not well-formed XML: ") + x.errorString());
    if (freqs.isEmpty())
        return failure(0, QStringLiteral("no freq_set with <f> points"));
    if (dataSets == 0)
        return failure(0, QStringLiteral("no data_set"));
    // The counts must match exactly, or no point is taken.
    if (freqs.size() != levels.size())
        return failure(dataSetLine, QStringLiteral("the data_set has %1 levels for %2 frequencies").arg(levels.size()).arg(freqs.size()));

    double toMhz = 0;
    // Units are compared in lower case, so the encoder's "KHz" matches "khz".
    if (freqUnits == QStringLiteral("khz"))
        toMhz = 1e-3;
    else if (freqUnits == QStringLiteral("mhz"))
        toMhz = 1.0;
    else if (freqUnits == QStringLiteral("hz"))
        toMhz = 1e-6;
    else if (freqUnits == QStringLiteral("ghz"))
        toMhz = 1e3;
    else
        return failure(dataSetLine, QStringLiteral("freq_units %1 is not Hz, kHz, MHz or GHz").arg(shown(freqUnits)));
    double levelOffset = 0;
    // dBuV levels are shifted to dBm. Any other unit than dBm or dBuV fails.
    if (mentionsDbuv(amplUnits))
        levelOffset = kDbuvToDbm;
    else if (amplUnits != QStringLiteral("dbm"))
        return failure(dataSetLine, QStringLiteral("ampl_units %1 is not dBm or dBuV").arg(shown(amplUnits)));
    double noDataValue = SpectrumScanFile::kNoDataDbm;
    if (!noData.isEmpty()) {
        // Parsed with ',' as separator, so no decimal comma is converted: "-200,0" fails.
        const std::optional<double> n = number(noData, QLatin1Char(','));
        if (!n)
            return failure(dataSetLine, QStringLiteral("no_data_value %1 is not a number").arg(shown(noData)));
        noDataValue = *n;
    }

    ScanReadResult r;
    for (qsizetype i = 0; i < freqs.size(); ++i) {
        const std::optional<double> f = number(freqs.at(i).text, QLatin1Char(','));
        // The isfinite check also refuses a value that overflows when scaled, such as a huge GHz
        // number.
        if (!f || *f <= 0 || !std::isfinite(*f * toMhz))
            return failure(freqs.at(i).line, QStringLiteral("%1 is not a frequency").arg(shown(freqs.at(i).text)));
        const std::optional<double> v = number(levels.at(i).text, QLatin1Char(','));
        if (!v)
            return failure(levels.at(i).line, QStringLiteral("%1 is not a level").arg(shown(levels.at(i).text)));
        // A level exactly equal to the no-data value is dropped, and its line is recorded as
        // skipped.
        if (*v == noDataValue) {
            r.skippedLines << levels.at(i).line;
            continue;
        }
        r.points << QPointF(*f * toMhz, *v + levelOffset);
    }
    // A data set made only of no-data values is a failure, not an empty result.
    if (r.points.isEmpty())
        return failure(0, QStringLiteral("every point carries the no-data value"));
    r.ok = true;
    return r;
}

} // namespace

std::optional<ScanFormat> SpectrumScanFile::formatFromName(const QString &name)
{
    if (name == QStringLiteral("csv"))
        return ScanFormat::csv;
    if (name == QStringLiteral("semicolon"))
        return ScanFormat::semicolon;
    if (name == QStringLiteral("xml"))
        return ScanFormat::xml;
    return std::nullopt;
}

ScanFormat SpectrumScanFile::formatForPath(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Only .xml and .sdb2 mean XML. Every other suffix gives CSV, so the path never selects the
    // semicolon format.
    return suffix == QStringLiteral("xml") || suffix == QStringLiteral("sdb2") ? ScanFormat::xml : ScanFormat::csv;
}

QString SpectrumScanFile::extensionOf(ScanFormat format)
{
    // The semicolon format also gets the csv extension.
    return format == ScanFormat::xml ? QStringLiteral("sdb2") : QStringLiteral("csv");
}

QList<QPointF> SpectrumScanFile::measuredPoints(const QList<QPointF> &spotList)
{
    QList<QPointF> out;
    // Drops copies and unmeasured slots and converts the levels to dBm.
    forEachSlot(spotList, [&out](const QPointF &p) {
        if (!isUnmeasured(p))
            out << QPointF(p.x(), p.y() + kDbuvToDbm);
    });
    return out;
}

int SpectrumScanFile::measuredCount(const QList<QPointF> &spotList)
{
    int n = 0;
    forEachSlot(spotList, [&n](const QPointF &p) { n += isUnmeasured(p) ? 0 : 1; });
    return n;
}

QByteArray SpectrumScanFile::encode(ScanFormat format, const QList<QPointF> &spotList, const ScanFileInfo &info)
{
    // CSV, and any value outside the enum, falls through to the plain writer below.
    switch (format) {
    case ScanFormat::semicolon:
        return encodeSemicolon(spotList, info);
    case ScanFormat::xml:
        return encodeXml(spotList, info);
    case ScanFormat::csv:
        break;
    }
    QByteArray csv;
    for (const QPointF &p : measuredPoints(spotList))
        csv += QStringLiteral("%1, %2\n").arg(p.x(), 0, 'f', 3).arg(p.y(), 0, 'f', 1).toUtf8();
    return csv;
}

bool SpectrumScanFile::write(const QString &path, const QList<QPointF> &spotList, QString *errorString)
{
    // The format comes from the path. The default info makes the header time the moment of
    // writing.
    return write(path, formatForPath(path), spotList, ScanFileInfo{}, errorString);
}

bool SpectrumScanFile::write(const QString &path, ScanFormat format, const QList<QPointF> &spotList, const ScanFileInfo &info,
                             QString *errorString)
{
    return FilePathHelper::writeFileAtomically(path, encode(format, spotList, info), errorString);
}

ScanReadResult SpectrumScanFile::read(const QString &path)
{
    QString error;
    // Files larger than kMaxFileBytes, or unreadable ones, fail with the helper's message and no
    // line.
    const std::optional<QByteArray> bytes = FilePathHelper::readFileBounded(path, kMaxFileBytes, &error);
    if (!bytes)
        return failure(0, error);
    return parse(*bytes);
}

ScanReadResult SpectrumScanFile::parse(const QByteArray &bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    // A NUL byte marks binary content. Its line is the number of LFs before it plus one.
    if (nul >= 0)
        return failure(int(bytes.left(nul).count('\n')) + 1, QStringLiteral("not a text file"));
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Only the first non-blank character after the BOM decides the reader.
    for (const QChar c : std::as_const(text)) {
        if (c.isSpace())
            continue;
        if (c == QLatin1Char('<')) {
            // The XML reader gets the raw bytes without the UTF-8 BOM.
            const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
            return parseXml(body);
        }
        break;
    }
    return parseText(text);
}
