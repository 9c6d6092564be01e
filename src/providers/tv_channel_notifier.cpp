/*
 * Holds the TV channel lookup state for the channel dialog: the offered country tables with their
 * localized labels, the chosen country saved in preferences, its loaded table and the TV channel
 * of the current frequency. init lists the countries once. refreshCountrySetting and setCountry
 * load a table through TvChannelHelper and then recompute tvChannel, while setFrequency only
 * recomputes. After each await the code checks a QPointer to itself, so a notifier destroyed while
 * waiting is not touched. notify stays silent after dispose.
 */
#include "tv_channel_notifier.h"

#include "models/tv_channel_helper.h"
#include "utils/qm_shared_preferences.h"

#include <QPointer>
#include <QTimer>

namespace {
struct CountryLabels {
    const char16_t *key;
    const char16_t *english;
    const char16_t *traditional;
    const char16_t *simplified;
};

// A country key without a row here gets an empty label and is therefore not offered.
constexpr CountryLabels kLabels[] = {
    {u"australia", u"Australia", u"Australia 澳洲", u"Australia 澳洲"},
    {u"china", u"China 中国", u"China 中國", u"China 中国"},
    {u"europe", u"Europe", u"Europe 歐洲", u"Europe 欧洲"},
    {u"japan", u"Japan 日本", u"Japan 日本", u"Japan 日本"},
    {u"taiwan", u"Taiwan 台灣", u"Taiwan 台灣", u"Taiwan 台湾"},
    {u"usa", u"United States", u"United States 美國", u"United States 美国"},
};
} // namespace

// A null preferences pointer falls back to the shared instance.
TvChannelNotifier::TvChannelNotifier(QmSharedPreferences *preferences, QObject *parent)
    : QObject(parent), _preferences(preferences ? preferences : &QmSharedPreferences::shared())
{
}

QString TvChannelNotifier::countryLabel(const QString &key, const QLocale &locale)
{
    for (const CountryLabels &labels : kLabels) {
        if (key != QStringView(labels.key))
            continue;
        // A non-Chinese locale gets English. zh_CN (simplified script) gets the simplified label,
        // and any other Chinese script, e.g. zh_TW, gets the traditional one.
        if (locale.language() != QLocale::Chinese)
            return QString::fromUtf16(labels.english);
        if (locale.script() == QLocale::SimplifiedHanScript)
            return QString::fromUtf16(labels.simplified);
        return QString::fromUtf16(labels.traditional);
    }
    return QString();
}

void TvChannelNotifier::notify()
{
    if (!_disposed)
        emit changed();
}

QStringList TvChannelNotifier::_genLocalizationCountries(const std::optional<QLocale> &localizations)
{
    QStringList labels;
    if (!localizations)
        return labels;
    QStringList offered;
    // std::as_const avoids a detach, since countries is reassigned only after the loop.
    for (const QString &key : std::as_const(countries)) {
        const QString label = countryLabel(key, *localizations);
        if (label.isEmpty())
            continue; // no label: not offered, so both lists stay parallel
        offered.append(key);
        labels.append(label);
    }
    // countries is cut down to the offered keys, so an index into it is also an index into
    // countryLabels.
    countries = offered;
    return labels;
}

QCoro::Task<void> TvChannelNotifier::init(std::optional<QLocale> localizations)
{
    if (isInitialized)
        co_return;
    // Set before the await, so a second call made while listing is in progress returns at once.
    isInitialized = true;
    QPointer<TvChannelNotifier> self(this);
    const QStringList keys = co_await TvChannelHelper::listCountries();
    if (!self)
        co_return;
    countries = keys;
    countryLabels = _genLocalizationCountries(localizations);
}

QCoro::Task<bool> TvChannelNotifier::_updateAfterCountryChanged()
{
    QPointer<TvChannelNotifier> self(this);
    std::optional<TvChannelTable> loaded = co_await TvChannelHelper::loadTableWithCountry(country);
    if (!self || !loaded)
        co_return false;
    table = std::move(loaded);
    const qsizetype index = countries.indexOf(country);
    // A country missing from the offered keys leaves selectedCountryIndex as it was.
    if (index >= 0)
        selectedCountryIndex = int(index);
    co_return true;
}

bool TvChannelNotifier::_updateChannel()
{
    if (!table)
        return false;
    // A frequency of 0 or below makes no lookup and leaves tvChannel unchanged.
    if (frequency > 0) {
        tvChannel = table->queryChannel(frequency);
        return true;
    }
    return false;
}

QCoro::Task<bool> TvChannelNotifier::refreshCountrySetting()
{
    QPointer<TvChannelNotifier> self(this);
    const QString saved = co_await _preferences->getString(kCountryKey);
    if (!self)
        co_return false;
    country = saved;
    if (!country.isEmpty()) {
        const bool loaded = co_await _updateAfterCountryChanged();
        if (!self || !loaded)
            co_return false;
        _updateChannel();
    }
    // The notification is delayed by 100 ms; the timer's context is this, so it is dropped if the
    // notifier is destroyed first.
    QTimer::singleShot(100, this, &TvChannelNotifier::notify);
    co_return true;
}

QCoro::Task<bool> TvChannelNotifier::setCountry(QString key)
{
    if (key == country)
        co_return true;
    const QString previous = country;
    // The stored value is kept so that a failed flush can put the preferences back exactly,
    // removing the key if it was absent.
    const QJsonValue previousSaved = _preferences->values.value(kCountryKey); // undefined when absent

    country = key;
    _preferences->setString(kCountryKey, key);
    if (!_preferences->flush()) {
        // Not saved: drop the choice so that it can be made again.
        country = previous;
        if (previousSaved.isUndefined())
            _preferences->values.remove(kCountryKey);
        else
            _preferences->values.insert(kCountryKey, previousSaved);
        co_return false;
    }

    QPointer<TvChannelNotifier> self(this);
    // From here on the new country is saved, so a failed table load answers false while country
    // keeps the new key.
    const bool loaded = co_await _updateAfterCountryChanged();
    if (!self || !loaded)
        co_return false;
    _updateChannel();
    notify();
    co_return true;
}

void TvChannelNotifier::setFrequency(double f)
{
    // Compared exactly, so only a bit-identical value counts as the same.
    if (f == frequency)
        return;
    frequency = f;
    _updateChannel();
    notify();
}
