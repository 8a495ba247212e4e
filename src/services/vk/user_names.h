#pragma once

#include "vk_service.h"

#include <QList>
#include <QString>
#include <utility>

// Display names by user id, in the order of the targets, each id once.
using UserInfos = QList<std::pair<qint64, QString>>;

// The most ids VK takes in one users.get call.
inline constexpr int USERS_GET_MAX_IDS = 1000;

// "first_name last_name" of one users.get item, each part empty when absent.
QString display_name_of(const QJsonObject& user);
// What stands for a user whose name could not be fetched.
QString placeholder_name(qint64 user_id);

// One users.get call for one id, without retries; placeholder_name on any failure.
QString fetch_user_name(const VkApiHandle& api, qint64 user_id);

// The display names of user_ids (repeats dropped, first place kept), asked with one users.get
// per USERS_GET_MAX_IDS ids through the retry call. Never throws: the ids of a call that
// fails, and ids VK does not answer for, get placeholder_name.
UserInfos fetch_user_infos(const VkService::RetryCall& vk_call_with_retry, const VkApiHandle& api,
                           const QList<qint64>& user_ids);
