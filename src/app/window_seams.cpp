#include "window_seams.h"

#include "app_paths.h"
#include "token_store.h"

#include <chrono>

namespace {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

WindowSeams WindowSeams::completed() const {
    WindowSeams seams = *this;
    if (!seams.sleeper)
        seams.sleeper = VkService::sleep_seconds;
    if (!seams.monotonic_clock)
        seams.monotonic_clock = steady_seconds;
    if (!seams.wall_clock)
        seams.wall_clock = current_wall_time;
    if (!seams.token_protector)
        seams.token_protector = platform_data_protector(APP_DATA_DIR());
    if (!seams.auth_command)
        seams.auth_command = [](const QString& url, const QString& output_path) {
            return VkService::build_auth_command(url, output_path);
        };
    if (!seams.captcha_command)
        seams.captcha_command = VkService::build_captcha_command;
    if (!seams.boxes)
        seams.boxes = std::make_shared<ScreenFitBoxes>();
    return seams;
}
