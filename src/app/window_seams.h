#pragma once

#include "data_protector.h"
#include "message_boxes.h"
#include "update_platform.h"
#include "vk_service.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

// The web-view child's program and arguments for a page's URL and the result path.
using WebViewCommand =
    std::function<std::pair<QString, QStringList>(const QString& url, const QString& output_path)>;

// What the window and its subsystems take from the system, given once at construction so
// that tests can keep waits exact and the real system out. Empty members take the real one.
struct WindowSeams {
    // Retry pauses of VK calls and the pauses between clean-up attempts.
    VkService::Sleeper sleeper;
    // Seconds since an arbitrary start; the re-login back-off counts in them.
    std::function<double()> monotonic_clock;
    // Seconds since the epoch; token expiry counts in them.
    std::function<double()> wall_clock;
    std::shared_ptr<const DataProtector> token_protector;
    // The sign-in child's program and arguments for an authorization URL and result path.
    WebViewCommand auth_command;
    // The same child for the page of VK's newer captcha.
    WebViewCommand captcha_command;
    // Every question and message of the window and its subsystems.
    std::shared_ptr<MessageBoxes> boxes;
    UpdatePlatform update_platform;
    // The silent update check shortly after start.
    bool start_up_update_check = true;

    // These seams with every empty member replaced by the real thing.
    WindowSeams completed() const;
};
