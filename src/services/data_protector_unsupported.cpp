#include "data_protector.h"

namespace {

// Stands in for DPAPI where Windows is absent: every call fails, so no token is ever
// written in a form that only looks protected.
class UnsupportedDataProtector final : public DataProtector {
public:
    QByteArray protect(const QByteArray&, const QString&) const override { fail(); }
    QByteArray unprotect(const QByteArray&) const override { fail(); }

private:
    [[noreturn]] static void fail() {
        throw DataProtectionError("DPAPI is available only on Windows.");
    }
};

} // namespace

std::shared_ptr<const DataProtector> platform_data_protector() {
    static const auto protector = std::make_shared<const UnsupportedDataProtector>();
    return protector;
}
