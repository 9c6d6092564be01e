/*
 * Shows either a text label or a loading placeholder in a fixed-width frame, both held in one
 * stacked layout: setText with a value shows the label, with no value the placeholder. The
 * background colour and corners come from a style sheet that applyColour rebuilds on each
 * setColour.
 */
#include "qm_color_bg_label.h"

#include "qm_loading_text.h"
#include "qm_theme.h"

#include <QLabel>
#include <QStackedLayout>
#include <QtMath>

QmColorBgLabel::QmColorBgLabel(qreal width, const std::optional<QString> &text, const QColor &colour, QWidget *parent)
    : QFrame(parent), _colour(colour)
{
    setObjectName(QStringLiteral("QmColorBgLabel"));
    // The width is rounded up, so 80.2 becomes 81.
    setFixedWidth(qCeil(width));
    auto *stack = new QStackedLayout(this);
    stack->setContentsMargins(4, 3, 4, 3);
    _label = new QLabel(this);
    _label->setAlignment(Qt::AlignCenter);
    _label->setFont(QmTheme::font(16));
    _label->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    _loading = new QmLoadingText(QmTheme::monoFont(16), Qt::black, this);
    stack->addWidget(_label);
    stack->addWidget(_loading);
    applyColour();
    // The initial text goes through setText, so the page shown matches whether a text was given.
    setText(text);
}

void QmColorBgLabel::setText(const std::optional<QString> &text)
{
    _text = text;
    // The layout is the stacked layout made in the constructor.
    auto *stack = static_cast<QStackedLayout *>(layout());
    if (text) {
        _label->setText(*text);
        stack->setCurrentWidget(_label);
    } else {
        // Cleared so an old text is not left in the hidden label.
        _label->clear();
        stack->setCurrentWidget(_loading);
    }
}

void QmColorBgLabel::setColour(const QColor &colour)
{
    _colour = colour;
    applyColour();
}

void QmColorBgLabel::applyColour()
{
    // Selected by class, not by name: screens give the label names of their own.
    setStyleSheet(QStringLiteral(".QmColorBgLabel { background: rgba(%1, %2, %3, %4); border-radius: 4px; }")
                      .arg(_colour.red())
                      .arg(_colour.green())
                      .arg(_colour.blue())
                      .arg(_colour.alpha()));
}
