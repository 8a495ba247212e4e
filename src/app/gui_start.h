#pragma once

// What the program sets on its application object before the main window is made: the
// "Fusion" style with its standard palette, Qt's own texts in Russian and the icon.
void prepare_application();
