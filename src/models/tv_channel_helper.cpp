/*
 * Finds and loads the TV channel tables under one asset root, which is shared by all callers and
 * defaults to the compiled-in resources. _listAssets lists the table folder by name, listCountries
 * turns those paths into keys, and loadTableWithCountry rebuilds a key's full path and hands it to
 * TvChannelTable::loadFile.
 */
#include "tv_channel_helper.h"

#include <QDir>
#include <QFileInfo>

namespace {
// A function-local static, so there is one root for the whole program and it exists before any
// first use.
QString &rootStore()
{
    static QString root = QStringLiteral(":/");
    return root;
}
} // namespace

QString TvChannelHelper::assetRoot()
{
    return rootStore();
}

void TvChannelHelper::setAssetRoot(const QString &root)
{
    // Forces a trailing slash so that plain concatenation works: "/data" becomes "/data/", giving
    // "/data/assets/tv_channels/usa.csv".
    rootStore() = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
}

// Asset paths are joined with '/' on every platform: resource paths and Qt file paths take it
// everywhere, Windows included.
QString TvChannelHelper::_assetFile(const QString &assetPath)
{
    return rootStore() + assetPath;
}

QCoro::Task<QStringList> TvChannelHelper::_listAssets()
{
    const QDir folder(_assetFile(kTablePrefix));
    QStringList paths;
    // Files only, sorted by name; the paths stay relative to the root so callers can join them
    // again.
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    for (const QString &name : names)
        paths.append(kTablePrefix + name);
    co_return paths;
}

QCoro::Task<QStringList> TvChannelHelper::listCountries()
{
    const QStringList paths = co_await _listAssets();
    QStringList keys;
    for (const QString &path : paths)
        keys.append(QFileInfo(path.mid(kTablePrefix.size())).completeBaseName());
    co_return keys;
}

QCoro::Task<std::optional<TvChannelTable>> TvChannelHelper::loadTableWithCountry(QString country)
{
    co_return co_await TvChannelTable::loadFile(_assetFile(kTablePrefix + country + QStringLiteral(".csv")));
}
