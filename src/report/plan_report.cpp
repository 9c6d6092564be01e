/*
 * Turns a frequency plan into an HTML page, a PDF or a sweep image. html walks the sheet's
 * channels twice. The first pass gives each run of channels with the same rack its own table, and
 * the second puts the channels with no rack into one table. sweepPicture draws the sweep points on
 * black. htmlFile and pdf both build the page with html and differ only in how the picture reaches
 * it: htmlFile embeds a PNG data URL, and pdf registers the image under a name in the
 * QTextDocument before setting the HTML.
 */
#include "plan_report.h"

#include "utils/torva_helper.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

namespace {

// The level axis runs over these bounds. toView clamps readings outside them to the nearest edge,
// so -120 dBm is drawn at -110.
constexpr double kLowDbm = -110.0;
constexpr double kHighDbm = -40.0;
const QColor kCurve(0x00, 0xE6, 0x76);

QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// Does not escape: callers pass text that is already HTML. An empty text becomes &nbsp;, so the
// cell still has content.
QString cell(const QString &text, bool right = false)
{
    return QStringLiteral("<td%1>%2</td>").arg(right ? QStringLiteral(" align=\"right\"") : QString(), text.isEmpty() ? QStringLiteral("&nbsp;") : text);
}

// The name is escaped, or shown as an italic "not found". A frequency of 0 or less leaves its cell
// blank. Other frequencies get three decimals, so 470.5 prints as 470.500.
QString channelCells(const PlanChannel &c)
{
    QString row;
    row += cell(TorvaHelper::toStringAddress(c.address));
    row += cell(c.found ? esc(c.name) : QStringLiteral("<i>not found</i>"));
    row += cell(c.frequency > 0 ? QString::number(c.frequency, 'f', 3) : QString(), true);
    row += cell(c.groupChannelText());
    row += cell(c.tvChannelText());
    return row;
}

// The rack tables and the table of channels in no rack both use this start and these headings, so
// their columns match.
const QString kTableStart = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\">");
const QString kChannelHeads = QStringLiteral("<th>Address</th><th>Name</th><th>Frequency (MHz)</th><th>GR-CH</th><th>TV ch.</th>");

} // namespace

QImage PlanReport::sweepPicture(const QList<QPointF> &mhzDbm, const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    // With no points the image stays plain black: no grid, no labels.
    if (mhzDbm.isEmpty())
        return image;
    QList<QPointF> points = mhzDbm;
    // The curve and the filled area are drawn in point order, so a sorted copy makes them run left
    // to right. The stable sort keeps points with equal x in their given order.
    std::stable_sort(points.begin(), points.end(), [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
    double start = points.first().x();
    double end = points.last().x();
    // When every point has the same frequency, end - start would be 0 and toView would divide by
    // it. The range is widened instead: points all at 500 give 499.5 to 500.5.
    if (end <= start) {
        start -= 0.5;
        end += 0.5;
    }
    // The margins leave 70 px on the left for the level labels and room below for the frequency
    // labels. At the default 1200x420 the plot is 1110x366, with its bottom at y 380.
    const QRectF plot(70, 14, size.width() - 90, size.height() - 54);
    // Example at the default size: -75 dBm is (−75+110)/70 = 0.5 of the height, so y = 380 − 183 =
    // 197.
    const auto toView = [&](const QPointF &p) {
        const double level = std::clamp(p.y(), kLowDbm, kHighDbm);
        return QPointF(plot.left() + (p.x() - start) / (end - start) * plot.width(),
                       plot.bottom() - (level - kLowDbm) / (kHighDbm - kLowDbm) * plot.height());
    };

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
    // One grid line every 10 dBm from -110 up to -40, which is 8 lines. The y values come from the
    // same mapping as the curve.
    for (double level = kLowDbm; level <= kHighDbm; level += 10) {
        const double y = toView(QPointF(start, level)).y();
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    QPainterPath curve;
    QPainterPath area;
    // The area starts on the bottom edge under the first point, follows every point, and closes on
    // the bottom edge under the last. The fill therefore lies only under the curve.
    area.moveTo(toView(QPointF(points.first().x(), kLowDbm)));
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QPointF v = toView(points.at(i));
        if (i == 0)
            curve.moveTo(v);
        else
            curve.lineTo(v);
        area.lineTo(v);
    }
    area.lineTo(toView(QPointF(points.last().x(), kLowDbm)));
    area.closeSubpath();
    QColor fill = kCurve;
    fill.setAlphaF(0.3);
    painter.fillPath(area, fill);
    painter.setPen(QPen(kCurve, 1.5));
    painter.drawPath(curve);

    // The labels and the frame are drawn after the fill and the curve, so neither covers them.
    painter.setPen(Qt::white);
    for (double level = kLowDbm; level <= kHighDbm; level += 10) {
        const double y = toView(QPointF(start, level)).y();
        painter.drawText(QRectF(0, y - 10, plot.left() - 8, 20), Qt::AlignRight | Qt::AlignVCenter, QString::number(level, 'f', 0));
    }
    painter.drawText(QRectF(0, 0, plot.left() - 8, 14), Qt::AlignRight | Qt::AlignTop, QStringLiteral("dBm"));
    const QRectF below(plot.left(), plot.bottom() + 6, plot.width(), 30);
    painter.drawText(below, Qt::AlignLeft | Qt::AlignTop, QString::number(start, 'f', 3));
    painter.drawText(below, Qt::AlignRight | Qt::AlignTop, QString::number(end, 'f', 3) + QStringLiteral(" MHz"));
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(plot);
    return image;
}

QString PlanReport::html(const PlanSheet &sheet, const PlanReportInfo &info, const QString &pictureSrc)
{
    // An invalid info.time is replaced by the current time.
    const QDateTime time = info.time.isValid() ? info.time : QDateTime::currentDateTime();
    QString h = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>"
                               "<style>body{font-family:sans-serif;font-size:10pt} th{background:#ddd;text-align:left} "
                               "table{border-collapse:collapse;margin-bottom:12pt}</style></head><body>\n")
                    .arg(esc(info.title));
    h += QStringLiteral("<h1>%1</h1>\n<p>%2").arg(esc(info.title), time.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    h += sheet.tvCountry.isEmpty() ? QStringLiteral(" &middot; no TV table chosen")
                                   : QStringLiteral(" &middot; TV channels of %1").arg(esc(sheet.tvCountry));
    h += QStringLiteral("</p>\n");

    // One table per rack, the receivers' slots in order.
    QString currentRack;
    bool open = false;
    // Tables follow the order of sheet.channels with no sorting. A new table opens whenever a
    // racked channel's rack differs from the previous racked one, so a rack seen in two separate
    // runs gets two tables.
    for (const PlanChannel &c : sheet.channels) {
        if (c.rack.isEmpty())
            continue;
        if (!open || c.rack != currentRack) {
            if (open)
                h += QStringLiteral("</table>\n");
            currentRack = c.rack;
            open = true;
            h += QStringLiteral("<h2>%1</h2>\n%2<tr><th>Receiver</th><th>Slot</th>%3</tr>\n").arg(esc(c.rack), kTableStart, kChannelHeads);
        }
        h += QStringLiteral("<tr>%1%2%3</tr>\n").arg(cell(esc(c.receiver)), cell(QString::number(c.slot)), channelCells(c));
    }
    if (open)
        h += QStringLiteral("</table>\n");

    // Channels with no rack are kept out of the rack tables and gathered here. The heading is
    // written only when at least one exists.
    QString loose;
    for (const PlanChannel &c : sheet.channels)
        if (c.rack.isEmpty())
            loose += QStringLiteral("<tr>%1</tr>\n").arg(channelCells(c));
    if (!loose.isEmpty())
        h += QStringLiteral("<h2>Found channels in no rack</h2>\n%1<tr>%2</tr>\n%3</table>\n").arg(kTableStart, kChannelHeads, loose);
    // This message appears only when the sheet has no channel at all, not when every channel is in
    // no rack.
    if (sheet.channels.isEmpty())
        h += QStringLiteral("<p>No channel in the plan.</p>\n");

    // The picture needs both points and a source. html called with an empty pictureSrc leaves the
    // sweep out even when points exist.
    if (!info.sweepDbm.isEmpty() && !pictureSrc.isEmpty()) {
        h += QStringLiteral("<h2>Last sweep</h2>\n<p>%1</p>\n<p><img src=\"%2\" width=\"640\"></p>\n")
                 .arg(esc(info.sweepCaption), pictureSrc.toHtmlEscaped());
    }
    h += QStringLiteral("</body></html>\n");
    return h;
}

QByteArray PlanReport::htmlFile(const PlanSheet &sheet, const PlanReportInfo &info)
{
    QString src;
    // No sweep points means src stays empty, and html then leaves the image out.
    if (!info.sweepDbm.isEmpty()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        sweepPicture(info.sweepDbm).save(&buffer, "PNG");
        src = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    }
    return html(sheet, info, src).toUtf8();
}

QByteArray PlanReport::pdf(const PlanSheet &sheet, const PlanReportInfo &info)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(info.title);
        writer.setCreator(QStringLiteral("Ombrevo"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setResolution(150);
        QTextDocument document;
        // The same name serves as the resource URL and as the img src, so the document finds the
        // image among its own resources rather than on disk.
        const QString src = QStringLiteral("ombrevo-sweep.png");
        if (!info.sweepDbm.isEmpty())
            document.addResource(QTextDocument::ImageResource, QUrl(src), QVariant(sweepPicture(info.sweepDbm)));
        document.setHtml(html(sheet, info, src));
        document.print(&writer);
    }
    return bytes;
}
