#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <memory>
#include <utility>

// Named parameters of one VK API call, in the order they are sent.
using VkParams = QList<std::pair<QString, QString>>;

// Calls VK API methods by name: POST {base}{method} with the parameters, access_token
// and v=5.131 as a form body, so the token never appears in a URL. Safe to call from
// several threads at once.
class VkApiClient {
public:
    static constexpr auto API_VERSION = "5.131";

    // base_url defaults to api_base_url().
    explicit VkApiClient(QString access_token, QString base_url = {});

    // Returns the decoded "response". Throws VkApiError for an error answer, and
    // NetworkError / HttpStatusError / BadResponseError for everything else.
    QJsonValue call(const QString& method, const VkParams& params = {}) const;

    const QString& base_url() const noexcept { return m_base_url; }

    // vk_api_endpoint(): QUILLMAR_VK_API_URL when trusted, else VK's own; ends with "/".
    static QString api_base_url();

private:
    QString m_access_token;
    QString m_base_url;
};

using VkApiHandle = std::shared_ptr<VkApiClient>;
