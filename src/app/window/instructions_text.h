#pragma once

#include <QString>

// The instruction text shown at the top of the main window.
QString instructions_text();
