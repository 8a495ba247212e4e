#pragma once

#include "call_pacer.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <memory>
#include <utility>

// Named parameters of one VK API call, in the order they are sent.
using VkParams = QList<std::pair<QString, QString>>;

// The answer of VK's execute: the script's value, and the calls that failed inside it.
struct VkExecuteAnswer {
    QJsonValue response;
    QJsonArray execute_errors;
};

// Calls VK API methods by name: POST {base}{method} with the parameters, access_token
// and v=5.131 as a form body, so the token never appears in a URL. Safe to call from
// several threads at once; every call of one client, from any thread, waits its turn in
// the client's pacer.
class VkApiClient {
public:
    static constexpr auto API_VERSION = "5.131";

    // base_url defaults to api_base_url(); without a pacer the client makes its own with
    // CallPacer::configured_calls_per_second().
    explicit VkApiClient(QString access_token, QString base_url = {},
                         std::shared_ptr<CallPacer> pacer = {});

    // Returns the decoded "response". Throws VkApiError for an error answer, and
    // NetworkError / HttpStatusError / BadResponseError for everything else.
    // A call that changes something on VK is sent once: if its connection drops before an
    // answer, it fails as a transport error instead of going out again.
    QJsonValue call(const QString& method, const VkParams& params = {}) const;
    // VK's execute with a script; throws as call() does for the request as a whole.
    // may_resend: every call of the script only reads. extra: parameters of the request
    // itself (a captcha's answer).
    VkExecuteAnswer execute(const QString& code, bool may_resend, const VkParams& extra = {}) const;

    // Whether a method only reads (get…, resolve…): such a call may be sent again.
    static bool only_reads(const QString& method);

    const QString& base_url() const noexcept { return m_base_url; }
    CallPacer& pacer() const noexcept { return *m_pacer; }

    // vk_api_endpoint(): QUILLMAR_VK_API_URL when trusted, else VK's own; ends with "/".
    static QString api_base_url();

private:
    // The answer's root object once it is neither malformed nor an error.
    QJsonObject post(const QString& method, const VkParams& params, bool may_resend) const;

    QString m_access_token;
    QString m_base_url;
    std::shared_ptr<CallPacer> m_pacer;
};

using VkApiHandle = std::shared_ptr<VkApiClient>;
