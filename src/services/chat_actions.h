#pragma once

#include "vk_service.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <utility>

// A link that could not be resolved, and why: null error means no name could be
// taken from it or the name is not a user's.
struct FailedLink {
    QString link;
    std::exception_ptr error;
};

struct ResolvedUsers {
    QList<qint64> user_ids;
    QList<FailedLink> failed;
};

// Every conversation item of the account, pages joined; throws what the retry call throws.
QJsonArray load_chat_conversations(const VkService::RetryCall& vk_call_with_retry,
                                   const VkApiHandle& api);

// The screen name a profile link names, or empty text.
QString screen_name_from_link(const QString& link);

// Never throws; one utils.resolveScreenName call per link with a name.
ResolvedUsers resolve_user_ids(const VkService::RetryCall& vk_call_with_retry,
                               const VkApiHandle& api, const QStringList& links);
