#pragma once

#include "account.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

namespace vk_sandbox {

using Params = QMap<QString, QString>;

// What an API method answers: its response, or VK's error code and message.
struct VkAnswer {
    QJsonValue response;
    int error_code = 0;
    QString error_msg;
    // More members of the error object (a captcha's sid and picture).
    QJsonObject error_details;

    bool is_error() const { return error_code != 0; }
    static VkAnswer ok(const QJsonValue& response);
    static VkAnswer error(int code, const QString& message);
};

// Runs one API method against the account, changing it where the method does.
// A method the sandbox does not know gives error 3.
VkAnswer call_method(Account& account, const QString& method, const Params& params);

} // namespace vk_sandbox
