#pragma once

inline constexpr char APP_VERSION[] = "2.2.2";
