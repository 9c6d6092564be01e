#pragma once

#include "tv_channel_table.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// Finds and loads the TV channel tables shipped as assets "assets/tv_channels/<key>.csv".
class TvChannelHelper {
public:
    static inline const QString kTablePrefix = QStringLiteral("assets/tv_channels/");

    // The country keys of the tables found among the assets (file names without extension), in
    // the stable order of the asset listing.
    static QCoro::Task<QStringList> listCountries();

    // The asset paths that begin with "assets/tv_channels/", sorted by name.
    static QCoro::Task<QStringList> _listAssets();

    // Loads the table of `country`; answers nothing when the asset is missing or unreadable.
    static QCoro::Task<std::optional<TvChannelTable>> loadTableWithCountry(QString country);

    // Where the asset paths are looked up: ":/" (the compiled-in resources) unless set
    // otherwise, for example to a folder holding an "assets/tv_channels" folder of its own.
    static QString assetRoot();
    static void setAssetRoot(const QString &root);

private:
    static QString _assetFile(const QString &assetPath);
};
