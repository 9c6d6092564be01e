#pragma once

#include "models/tv_channel_table.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QmSharedPreferences;

// The TV channel state the channel control dialog watches: the tables on offer with their
// labels, the chosen country (kept in the settings file under "TvChCountry"), its loaded table,
// and the TV channel that holds the dialog's frequency. One instance serves the whole program.
class TvChannelNotifier : public QObject {
    Q_OBJECT
public:
    static inline const QString kCountryKey = QStringLiteral("TvChCountry");

    // `preferences` defaults to QmSharedPreferences::shared(); it must outlive the notifier.
    explicit TvChannelNotifier(QmSharedPreferences *preferences = nullptr, QObject *parent = nullptr);

    bool isInitialized = false;
    // Country keys, one per table offered, and their labels in the same order.
    QStringList countries;
    QStringList countryLabels;
    // Key of the chosen table; "" = none chosen.
    QString country;
    // Position of `country` in `countries`; -1 = none.
    int selectedCountryIndex = -1;
    // The loaded table of `country`.
    std::optional<TvChannelTable> table;
    // Frequency to look up, MHz.
    double frequency = 0;
    // -1 = no lookup made yet; 0 = in no TV channel of the table; else the TV channel number.
    int tvChannel = -1;

    // The label of a country key in the language of `locale`: English, Chinese in traditional
    // script, or Chinese in simplified script. Empty for a key that has no label.
    static QString countryLabel(const QString &key, const QLocale &locale);

    // Lists the tables and makes their labels in the language of `localizations` (none: no
    // labels, so nothing is offered). Works once; does not notify.
    QCoro::Task<void> init(std::optional<QLocale> localizations);

    // Reads the saved country; when one is saved, loads its table and looks the frequency up.
    // Notifies 100 ms later. Answers false when the saved table could not be loaded (the state
    // then keeps what it had and nothing is notified).
    QCoro::Task<bool> refreshCountrySetting();

    // Chooses a country: saves it, loads its table, looks the frequency up and notifies.
    // Choosing the current country does nothing. Answers false when the settings file could not
    // be written (the choice is then dropped and the state stays as it was) or the table could
    // not be loaded.
    QCoro::Task<bool> setCountry(QString country);

    // A new frequency (MHz): looks it up in the loaded table and notifies. The same value
    // again does nothing.
    void setFrequency(double frequency);

    // Emits changed() unless disposed.
    void notify();
    // Stops all further notifications.
    void dispose() { _disposed = true; }
    bool isDisposed() const { return _disposed; }

signals:
    void changed();

private:
    QStringList _genLocalizationCountries(const std::optional<QLocale> &localizations);
    QCoro::Task<bool> _updateAfterCountryChanged();
    bool _updateChannel();

    QmSharedPreferences *_preferences;
    bool _disposed = false;
};
