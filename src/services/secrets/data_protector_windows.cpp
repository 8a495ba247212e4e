#include "data_protector.h"
#include "win_data_protection.h"
#include "win_error.h"

#include <stdexcept>

namespace {

win32::Bytes to_bytes(const QByteArray& data) {
    return win32::Bytes(data.begin(), data.end());
}

QByteArray to_byte_array(const win32::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// Runs one DPAPI call and words its failure as the token store expects.
template <typename Call> QByteArray _dpapi_call(Call call) {
    try {
        return to_byte_array(call());
    } catch (const win32::WindowsError& error) {
        throw DataProtectionError(error.what());
    } catch (const std::length_error& error) {
        throw DataProtectionError(error.what());
    }
}

// DPAPI for the current Windows user, with no extra entropy and no prompt.
class WindowsDataProtector final : public DataProtector {
public:
    QByteArray protect(const QByteArray& data, const QString& description) const override {
        return _dpapi_call(
            [&] { return win32::protect_data(to_bytes(data), description.toStdWString()); });
    }
    QByteArray unprotect(const QByteArray& data) const override {
        return _dpapi_call([&] { return win32::unprotect_data(to_bytes(data)); });
    }
    QString name() const override { return QStringLiteral("DPAPI"); }
};

} // namespace

std::shared_ptr<const DataProtector> platform_data_protector(const QString&) {
    static const auto protector = std::make_shared<const WindowsDataProtector>();
    return protector;
}
