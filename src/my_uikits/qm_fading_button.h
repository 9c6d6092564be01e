#pragma once

#include <QPushButton>

// A push button that can be dimmed: it paints itself, style sheet included, at the opacity set.
// (A QGraphicsOpacityEffect does the same at a high price: before each paint of the button it
// sends every pending move and resize event of the whole window, hidden pages included.)
class QmFadingButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
public:
    explicit QmFadingButton(const QString &text, QWidget *parent = nullptr);

    qreal opacity() const { return _opacity; }
    void setOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal _opacity = 1.0;
};
