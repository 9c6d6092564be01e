#pragma once

#include "timeline_loader.h"

#include <QColor>
#include <QWidget>

#include <optional>

// The timeline's plot: one row per channel, RF A and B (minimum to maximum per pixel column, on
// 0..100 dBuV), audio and battery against time; alert events, changes and markers as lines; a
// cursor line with every row's values at its time. The wheel zooms around the pointer from the
// whole recording down to kMinRangeMs; dragging pans. It draws the data it is handed (for the
// range and width they were read for) and asks for new data with rangeChanged(); until they
// come it draws the data it has where they fall on the new range.
class TimelineView : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kMinRangeMs = 10 * 1000;
    static constexpr int kRowHeight = 56;
    static constexpr int kLabelWidth = 96;
    // What each trace is drawn in (the page's legend shows the same).
    static QColor rfAColor() { return QColor(0x4C, 0xAF, 0x50); }
    static QColor rfBColor() { return QColor(0x42, 0xA5, 0xF5); }
    static QColor audioColor() { return QColor(0xFF, 0xA7, 0x26); }
    static QColor batteryColor() { return QColor(0xBD, 0xBD, 0xBD); }
    static QColor offlineColor() { return QColor(0xE5, 0x48, 0x4D); }

    explicit TimelineView(QWidget *parent = nullptr);

    // The whole recording: the zoom's outer bound.
    void setSpan(qint64 fromMs, qint64 toMs);
    qint64 spanFrom() const { return _spanFrom; }
    qint64 spanTo() const { return _spanTo; }
    // The range shown (kept within the span, at least kMinRangeMs wide).
    void setRange(qint64 fromMs, qint64 toMs);
    qint64 rangeFrom() const { return _from; }
    qint64 rangeTo() const { return _to; }
    void showWholeSpan() { setRange(_spanFrom, _spanTo); }

    struct Row {
        int address = 0;
        QString name;
    };
    void setRows(const QList<Row> &rows);
    const QList<Row> &rows() const { return _rows; }
    void setData(const TimelineData &data);
    const TimelineData &data() const { return _data; }
    // Columns of the plot area (its width in pixels).
    int plotColumns() const;
    // Start of the recording's time base (ms since the epoch, UTC), for the time labels.
    void setStartUtcMs(qint64 utcMs);

    // The cursor, at a time of the recording (none: hidden).
    void setCursorMs(std::optional<qint64> ms);
    std::optional<qint64> cursorMs() const { return _cursor; }
    // What the cursor shows of row (its values at the cursor's time: the column there).
    QString cursorText(int row) const;
    // Time at a plot x position and back.
    qint64 timeAtX(double x) const;
    double xAtTime(qint64 ms) const;

    QSize sizeHint() const override;

signals:
    void rangeChanged(qint64 fromMs, qint64 toMs);
    void cursorMoved();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The summary drawn at plot column x of row (from the data held, whatever range they were for).
    std::optional<Recording::Summary> _summaryAt(int address, int x) const;
    QRect _plotRect() const;

    QList<Row> _rows;
    TimelineData _data;
    qint64 _spanFrom = 0, _spanTo = kMinRangeMs;
    qint64 _from = 0, _to = kMinRangeMs;
    qint64 _startUtcMs = 0;
    std::optional<qint64> _cursor;
    std::optional<int> _dragX;
    qint64 _dragFrom = 0, _dragTo = 0;
};
