#include "auth_module.h"

#include "auth_child_protocol.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <cstdio>
#include <cstring>
#include <iterator>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

// The running executable, found before any application object exists.
QString executable_path() {
#if defined(Q_OS_WIN)
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    return QString::fromWCharArray(buffer, int(length));
#else
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
}

void print_error(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

bool is_auth_invocation(int argc, char** argv) {
    return auth_child::first_mode_flag(argc, argv) >= 0;
}

QString auth_module_path() {
    const QString name = QString::fromLatin1(auth_child::MODULE_NAME);
#if defined(Q_OS_WIN)
    const QString file = name + QStringLiteral(".dll");
#elif defined(Q_OS_MACOS)
    const QString file = QStringLiteral("lib") + name + QStringLiteral(".dylib");
#else
    const QString file = QStringLiteral("lib") + name + QStringLiteral(".so");
#endif
    return QFileInfo(executable_path()).absoluteDir().filePath(file);
}

int run_auth_child(int argc, char** argv) {
    const int flag = auth_child::first_mode_flag(argc, argv);
    if (flag < 0 || flag + 2 >= argc)
        return auth_child::BAD_ARGUMENTS;

#ifndef Q_OS_WIN
    // Asked to end before its window exists (the sign-in cancelled at once): end as a window
    // closed without a result would. The window installs its own handler once it is shown.
    std::signal(SIGTERM, [](int) { ::_exit(0); });
#endif
    QLibrary module(auth_module_path());
    using Entry = int (*)(int, char**);
    const auto entry =
        module.load() ? reinterpret_cast<Entry>(module.resolve(auth_child::ENTRY_POINT)) : nullptr;
    if (!entry) {
        const bool captcha = std::strcmp(argv[flag], auth_child::CAPTCHA_FLAG) == 0;
        print_error(
            (captcha ? QStringLiteral("Окно проверки VK") : QStringLiteral("Окно входа VK")) +
            QStringLiteral(" не может открыться: не загружен модуль %1 (%2)")
                .arg(QDir::toNativeSeparators(module.fileName()), module.errorString()));
        return auth_child::BAD_ARGUMENTS;
    }
    return entry(argc, argv);
}
