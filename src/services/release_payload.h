#pragma once

#include "update_result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// Reading the releases API's answer. A release or asset of the wrong shape (an asset that is
// not an object, a text member that is not text) throws BadResponseError.

// The first entry of a beta listing that is an object, not a draft, and has a tag or a name.
std::optional<QJsonObject> _select_release_from_list(const QJsonArray& releases);

// Every field of the result but release_channel and releases_url.
// release_url falls back to the releases page, which the caller passes in.
UpdateResult _extract_release_payload(const QJsonObject& release_data,
                                      const QString& repository_url, const QString& current_version,
                                      const QString& releases_page);
