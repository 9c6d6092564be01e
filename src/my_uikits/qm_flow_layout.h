#pragma once

#include <QLayout>
#include <QList>

// A layout that places its items left to right and wraps them onto the next line when the width
// runs out (Qt's flow-layout pattern). Each item keeps its size hint; spacing applies both
// between items on a line and between lines.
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

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    int doLayout(const QRect &rect, bool testOnly) const;

    QList<QLayoutItem *> _items;
};
