#pragma once

#include <QObject>

// A program-wide observable integer. Holds one value and emits changed(previous, current)
// only when set() really changes it, so watchers redraw on real changes only.
class QmIntProvider : public QObject
{
    Q_OBJECT
public:
    explicit QmIntProvider(int initial = 0, QObject *parent = nullptr)
        : QObject(parent), _value(initial) {}

    int value() const { return _value; }

    // Replaces the value; emits changed() when it differs from the current one.
    void set(int value)
    {
        if (value == _value)
            return;
        const int previous = _value;
        _value = value;
        emit changed(previous, value);
    }

signals:
    void changed(int previous, int current);

private:
    int _value;
};
