#include "data_protector.h"

#include <QScopeGuard>

// clang-format off
#include <windows.h>
#include <wincrypt.h> // needs windows.h first
// clang-format on

#include <string>

namespace {

// The data-blob record that DPAPI takes and returns: the byte count, then the bytes.
using DataBlob = DATA_BLOB;

// The failure of a call that has just returned false: its last-error code (read right
// after the call, before anything else can change it) and the system's text for it.
DataProtectionError windows_error(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const auto release = qScopeGuard([buffer] { LocalFree(buffer); });
    const QString text =
        length > 0 ? QString::fromWCharArray(buffer, static_cast<qsizetype>(length)).trimmed()
                   : QStringLiteral("Unknown error");
    return DataProtectionError(
        QStringLiteral("[WinError %1] %2").arg(QString::number(code), text).toStdString());
}

// An input blob over `copy`, which the caller keeps alive for the call.
DataBlob input_blob(QByteArray& copy) {
    if (static_cast<quint64>(copy.size()) > MAXDWORD)
        throw DataProtectionError("Data too large for DPAPI.");
    return DataBlob{static_cast<DWORD>(copy.size()), reinterpret_cast<BYTE*>(copy.data())};
}

// Copies DPAPI's output and releases it; the release happens even if the copy fails.
QByteArray take_output(const DataBlob& output) {
    const auto release = qScopeGuard([&output] { LocalFree(output.pbData); });
    return QByteArray(reinterpret_cast<const char*>(output.pbData),
                      static_cast<qsizetype>(output.cbData));
}

QByteArray _crypt_protect_data(const QByteArray& data, const QString& description) {
    QByteArray copy(data.constData(), data.size());
    DataBlob input = input_blob(copy);
    DataBlob output{0, nullptr};
    // The description goes in as a wide string, empty rather than null.
    const std::wstring wide_description = description.toStdWString();
    if (!CryptProtectData(&input, wide_description.c_str(), nullptr, nullptr, nullptr, 0,
                          &output)) {
        const DWORD code = GetLastError();
        throw windows_error(code);
    }
    return take_output(output);
}

QByteArray _crypt_unprotect_data(const QByteArray& data) {
    QByteArray copy(data.constData(), data.size());
    DataBlob input = input_blob(copy);
    DataBlob output{0, nullptr};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output)) {
        const DWORD code = GetLastError();
        throw windows_error(code);
    }
    return take_output(output);
}

// DPAPI for the current Windows user, with no extra entropy and no prompt.
class WindowsDataProtector final : public DataProtector {
public:
    QByteArray protect(const QByteArray& data, const QString& description) const override {
        return _crypt_protect_data(data, description);
    }
    QByteArray unprotect(const QByteArray& data) const override {
        return _crypt_unprotect_data(data);
    }
};

} // namespace

std::shared_ptr<const DataProtector> platform_data_protector(const QString&) {
    static const auto protector = std::make_shared<const WindowsDataProtector>();
    return protector;
}
