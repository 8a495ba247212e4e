#include "auth_child_protocol.h"
#include "vk_service.h"

#include <QCoreApplication>

// A C++ build always runs as its own native executable, so the child is this executable
// in every build; there is no interpreter or entry script to put first, and
// entry_script_path is not needed.
std::pair<QString, QStringList>
VkService::build_auth_command(const QString& auth_url, const QString& output_path,
                              const QString& /*entry_script_path*/) {
    return {QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(auth_child::AUTH_FLAG), auth_url, output_path}};
}

std::pair<QString, QStringList> VkService::build_captcha_command(const QString& page_url,
                                                                 const QString& output_path) {
    return {QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(auth_child::CAPTCHA_FLAG), page_url, output_path}};
}
