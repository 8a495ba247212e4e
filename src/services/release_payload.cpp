#include "release_payload.h"

#include "errors.h"
#include "version_key.h"

#include <QJsonValue>

namespace {

// A member read as text: missing or null is empty text, any other non-text is a wrong shape.
QString text_member(const QJsonObject& object, const QString& key, const char* what) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        throw BadResponseError(std::string("поле \"") + key.toStdString() + "\" " + what +
                               " не является текстом");
    return value.toString();
}

QString release_text(const QJsonObject& release, const QString& key) {
    return text_member(release, key, "релиза");
}

// The tag, else the name; both may be empty.
QString release_title(const QJsonObject& release) {
    const QString tag = release_text(release, QStringLiteral("tag_name"));
    return tag.isEmpty() ? release_text(release, QStringLiteral("name")) : tag;
}

bool is_draft(const QJsonObject& release) {
    return release.value(QStringLiteral("draft")).toBool(false);
}

struct AssetEntry {
    QString name;
    QString url;
};

QList<AssetEntry> assets_of(const QJsonObject& release) {
    const QJsonValue value = release.value(QStringLiteral("assets"));
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isArray())
        throw BadResponseError("поле \"assets\" релиза не является списком");
    QList<AssetEntry> assets;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isObject())
            throw BadResponseError("элемент \"assets\" релиза не является объектом");
        const QJsonObject asset = entry.toObject();
        assets.append({text_member(asset, QStringLiteral("name"), "файла релиза"),
                       text_member(asset, QStringLiteral("browser_download_url"), "файла релиза")});
    }
    return assets;
}

const AssetEntry* find_archive(const QList<AssetEntry>& assets) {
    for (const AssetEntry& asset : assets) {
        if (asset.url.toLower().endsWith(QLatin1String(".zip")))
            return &asset;
    }
    return assets.isEmpty() ? nullptr : &assets.front();
}

const AssetEntry* find_installer(const QList<AssetEntry>& assets) {
    for (const AssetEntry& asset : assets) {
        const QString name = asset.name.toLower();
        if (asset.url.toLower().endsWith(QLatin1String(".exe")) &&
            (name.contains(QLatin1String("setup")) || name.contains(QLatin1String("installer"))))
            return &asset;
    }
    return nullptr;
}

bool is_checksum_name(const QString& lower_name) {
    return lower_name.endsWith(QLatin1String(".sha256")) ||
           lower_name.endsWith(QLatin1String(".sha256.txt")) ||
           lower_name == QLatin1String("checksums.txt") ||
           lower_name == QLatin1String("sha256sums.txt");
}

// The checksum file that names the archive, else the first one.
const AssetEntry* find_checksum(const QList<AssetEntry>& assets, const QString& archive_name) {
    const QString archive = archive_name.toLower();
    const AssetEntry* first = nullptr;
    for (const AssetEntry& asset : assets) {
        const QString name = asset.name.toLower();
        if (!is_checksum_name(name))
            continue;
        if (!archive.isEmpty() && name.contains(archive))
            return &asset;
        if (!first)
            first = &asset;
    }
    return first;
}

QString strip_leading_v(QString text) {
    qsizetype start = 0;
    while (start < text.size() &&
           (text[start] == QLatin1Char('v') || text[start] == QLatin1Char('V')))
        ++start;
    return text.mid(start).trimmed();
}

} // namespace

std::optional<QJsonObject> _select_release_from_list(const QJsonArray& releases) {
    for (const QJsonValue& entry : releases) {
        if (!entry.isObject())
            continue;
        const QJsonObject release = entry.toObject();
        if (!is_draft(release) && !release_title(release).trimmed().isEmpty())
            return release;
    }
    return std::nullopt;
}

UpdateResult _extract_release_payload(const QJsonObject& release_data,
                                      const QString& repository_url, const QString& current_version,
                                      const QString& releases_page) {
    UpdateResult result;
    result.repository_url = repository_url;
    result.latest_tag = release_title(release_data);
    result.latest_version = strip_leading_v(result.latest_tag);
    result.current_version = current_version;
    result.release_url = release_text(release_data, QStringLiteral("html_url"));
    if (result.release_url.isEmpty())
        result.release_url = releases_page;
    result.release_notes = release_text(release_data, QStringLiteral("body")).trimmed();

    const QList<AssetEntry> assets = assets_of(release_data);
    if (const AssetEntry* archive = find_archive(assets)) {
        result.download_url = archive->url;
        result.download_name = archive->name;
    }
    if (const AssetEntry* installer = find_installer(assets)) {
        result.installer_url = installer->url;
        result.installer_name = installer->name;
    }
    if (const AssetEntry* checksum = find_checksum(assets, result.download_name))
        result.checksum_url = checksum->url;
    result.has_update = _is_newer_version(result.latest_version, current_version);
    return result;
}
