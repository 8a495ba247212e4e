#pragma once

#include <QMetaType>
#include <QString>

// What one update check found: the newest release of a channel and whether it is newer
// than the running version. A text field is empty, never absent, when the release lacks it.
struct UpdateResult {
    QString repository_url;
    // latest_tag without its leading "v"/"V", trimmed.
    QString latest_version;
    QString current_version;
    // The release's tag_name, else its name.
    QString latest_tag;
    // The release's own page, else the releases page.
    QString release_url;
    QString release_notes;
    // The archive: the first .zip asset, else the first asset.
    QString download_url;
    QString download_name;
    // A setup program: an .exe asset named "setup" or "installer".
    QString installer_url;
    QString installer_name;
    QString checksum_url;
    bool has_update = false;
    QString release_channel; // "stable" or "beta"
    QString releases_url;
};

Q_DECLARE_METATYPE(UpdateResult)
