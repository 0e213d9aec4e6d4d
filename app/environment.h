// The clean-up of the process environment that runs before the toolkit starts.
#pragma once

class QString;

// True for a variable the start-up removes: its name begins with "QT_" and its value contains
// "cv2" (a plain substring test). Such variables come from a Qt build bundled with another
// package and would make this program load the wrong plugins.
bool is_foreign_qt_variable(const QString& name, const QString& value);

// Removes every such variable from the process environment. Call it before the application
// object exists, so the toolkit never sees them.
void clean_environment();
