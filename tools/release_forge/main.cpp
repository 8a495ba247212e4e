// release_forge: serves one release newer than the running version on 127.0.0.1 until
// interrupted, so the program's update prompt can be tried without a real forge.
#include "app_version.h"
#include "release_forge.h"
#include "serve_until_interrupted.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <cstdio>

namespace {

// "v{major}.{minor + 1}.0" of the program's own version.
QString newer_tag() {
    const QStringList parts = QString::fromLatin1(APP_VERSION).split(QLatin1Char('.'));
    return QStringLiteral("v%1.%2.0").arg(parts.value(0).toInt()).arg(parts.value(1).toInt() + 1);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("release_forge"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local release forge (the /api/v1 releases API) with one demo release."));
    parser.addHelpOption();
    const QCommandLineOption port_option(QStringLiteral("port"),
                                         QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                         QStringLiteral("port"), QStringLiteral("8766"));
    const QCommandLineOption version_option(
        QStringLiteral("release"),
        QStringLiteral("Tag of the release it offers (default: one minor version above the "
                       "program's)."),
        QStringLiteral("tag"), newer_tag());
    const QCommandLineOption assets_option(
        QStringLiteral("assets"), QStringLiteral("Folder whose files are the release's assets."),
        QStringLiteral("folder"));
    parser.addOption(port_option);
    parser.addOption(version_option);
    parser.addOption(assets_option);
    parser.process(app);

    const std::optional<int> port = local_http::port_from_text(parser.value(port_option));
    if (!port) {
        std::fprintf(stderr, "release_forge: invalid port: %s\n",
                     qPrintable(parser.value(port_option)));
        return 2;
    }
    const QString tag = parser.value(version_option);

    release_forge::Forge forge;
    release_forge::Release release;
    release.tag_name = tag;
    release.name = QStringLiteral("Quillmar Chat Manager ") + tag;
    release.body = QStringLiteral("Демонстрационный релиз локального сервера релизов.\n\n"
                                  "- Проверка обновлений\n- Окно обновления");
    if (parser.isSet(assets_option)) {
        const QDir folder(parser.value(assets_option));
        forge.set_asset_folder(folder.absolutePath());
        for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
            release.assets.append({name, {}});
    } else {
        // An empty archive and its checksum file, so the download buttons lead somewhere.
        const QByteArray empty_zip = QByteArray("PK\x05\x06") + QByteArray(18, '\0');
        const QString archive = QStringLiteral("QuillmarManager.zip");
        forge.add_asset(archive, empty_zip);
        forge.add_asset(archive + QStringLiteral(".sha256"),
                        QCryptographicHash::hash(empty_zip, QCryptographicHash::Sha256).toHex() +
                            "  " + archive.toUtf8() + '\n');
        release.assets = {{archive, {}}, {archive + QStringLiteral(".sha256"), {}}};
    }
    forge.add_release(release);

    return local_http::serve_until_interrupted(
        "release_forge",
        [&]() -> QString {
            forge.start(*port);
            return QStringLiteral("Release forge: ") + forge.repository_url();
        },
        [&] { forge.stop(); });
}
