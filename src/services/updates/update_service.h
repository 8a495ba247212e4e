#pragma once

#include "release_payload.h"
#include "update_checker.h"

#include <QString>
#include <QStringList>

// Where the program's releases are published, and the channel rule the checks use.

// QUILLMAR_UPDATE_URL, QUILLMAR_UPDATE_REPOSITORY, configured_url, configured_repo,
// then the working directory's .git/config; the first that cleans to an address wins.
// A variable naming an untrusted address (see endpoint_policy.h) is passed over and its
// name added to rejected_variables.
QString detect_update_repository_url(const QString& configured_url = {},
                                     const QString& configured_repo = {},
                                     QStringList* rejected_variables = nullptr);

// A repository web address without trailing "/", ".git", query or fragment; "owner/repo"
// becomes a GitHub address. Empty text when the value is no usable address.
QString _sanitize_repo_url(const QString& value);

// "beta" for beta, betas, pre, prerelease, pre-release (any case, trimmed); else "stable".
QString _normalize_update_channel(const QString& value);
