#pragma once

#include <QColor>
#include <QWidget>

// A frame with a 1-pixel line and rounded corners around a child; the title sits on the top line
// at the left on its own background, hiding the line behind it.
class QmGroupWidget : public QWidget
{
    Q_OBJECT
public:
    QmGroupWidget(const QString &title, QWidget *child, const QColor &colour, const QColor &titleBackground,
                  qreal radius = 6, qreal padding = 0, QWidget *parent = nullptr);

    QString title() const { return _title; }
    QWidget *child() const { return _child; }
    void setTitle(const QString &title);

    // The rectangle of the frame line.
    QRectF frameRect() const;
    QRectF titleRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyMargins();

    QString _title;
    QWidget *_child;
    QColor _colour;
    QColor _titleBackground;
    qreal _radius;
    qreal _padding;
};
