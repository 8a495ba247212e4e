#include "qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

QString install_qt_translations() {
    const QString beside = QCoreApplication::applicationDirPath();
    const QStringList folders = {beside, beside + QStringLiteral("/translations"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    // qt_ru is what windeployqt ships: a catalogue that loads qtbase_ru beside it.
    const QStringList names = {QStringLiteral("qtbase_ru"), QStringLiteral("qt_ru")};
    for (const QString& folder : folders) {
        for (const QString& name : names) {
            // The application owns the translator, so it lives as long as the texts are used.
            auto* translator = new QTranslator(QCoreApplication::instance());
            if (translator->load(name, folder)) {
                QCoreApplication::installTranslator(translator);
                return translator->filePath();
            }
            delete translator;
        }
    }
    return {};
}
