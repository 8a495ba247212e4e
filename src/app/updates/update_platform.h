#pragma once

#include <QUrl>
#include <functional>
#include <optional>

// What updating takes from the machine it runs on; an empty member takes the real one.
struct UpdatePlatform {
    // Opens an address in the operator's browser; false when no browser could be started.
    std::function<bool(const QUrl&)> open_url;
    // Whether this is the Windows build, and the packaged one: updating at once needs both.
    std::optional<bool> windows_build;
    std::optional<bool> packaged_build;
};
