#pragma once

// Gives Desktop the graphical application's clipboard, browser and application state; call once a
// QGuiApplication exists.
void installGuiDesktop();
