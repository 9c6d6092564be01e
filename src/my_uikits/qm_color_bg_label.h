#pragma once

#include <QColor>
#include <QFrame>

#include <optional>

class QLabel;
class QmLoadingText;

// A label of a fixed width on a coloured background with 4-pixel corners: black, centred 16 px
// text, or a rolling placeholder (black monospace) while there is no text.
class QmColorBgLabel : public QFrame
{
    Q_OBJECT
public:
    QmColorBgLabel(qreal width, const std::optional<QString> &text, const QColor &colour, QWidget *parent = nullptr);

    std::optional<QString> text() const { return _text; }
    void setText(const std::optional<QString> &text);
    void setColour(const QColor &colour);

    QLabel *label() const { return _label; }
    QmLoadingText *loadingText() const { return _loading; }

private:
    void applyColour();

    std::optional<QString> _text;
    QColor _colour;
    QLabel *_label;
    QmLoadingText *_loading;
};
