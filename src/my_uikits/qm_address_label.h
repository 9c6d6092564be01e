#pragma once

#include <QColor>
#include <QWidget>

// A rounded box (radius 6) of a fixed size and background colour holding a short text in white
// bold monospace, scaled so that the line fills the box's height (and shrunk further only when it
// would not fit the width). Used for two-digit channel addresses.
class QmAddressLabel : public QWidget
{
    Q_OBJECT
public:
    QmAddressLabel(const QString &text, qreal width, qreal height, const QColor &colour = Qt::black,
                   QWidget *parent = nullptr);

    QString text() const { return _text; }
    QColor colour() const { return _colour; }
    void setText(const QString &text);
    void setColour(const QColor &colour);

    // The font the text is drawn with at the current size.
    QFont fittedFont() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    QSizeF _size;
    QColor _colour;
};
