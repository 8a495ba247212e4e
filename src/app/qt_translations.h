#pragma once

#include <QString>

// Loads Qt's own Russian texts ("Да", "Нет", "Отмена" on standard buttons) into the
// application: from beside the executable first (the packaged build ships them there, or
// in its translations folder), then from Qt's installed translations. Returns the file loaded,
// empty when none was found.
QString install_qt_translations();
