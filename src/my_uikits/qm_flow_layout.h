#pragma once

#include <QLayout>
#include <QList>

// A layout that places its items left to right and wraps them onto the next line when the width
// runs out (Qt's flow-layout pattern). Each item keeps its size hint and sits in the middle of its
// line's height; spacing applies both between items on a line and between lines. Its size hint is
// its narrowest (the widest item) unless setPrefersOneLine(true): then all items on one line,
// so that a box layout gives it that much while there is room and it wraps only when there is not.
class QmFlowLayout : public QLayout
{
public:
    explicit QmFlowLayout(QWidget *parent = nullptr, int spacing = 10);
    ~QmFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    // Moves the item at from to position to (both clamped); the geometry is redone.
    void moveItem(int from, int to);
    void setPrefersOneLine(bool oneLine);

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    int doLayout(const QRect &rect, bool testOnly) const;

    QList<QLayoutItem *> _items;
    bool _oneLine = false;
};
