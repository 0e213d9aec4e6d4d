// The clean-up of the process environment that runs before the toolkit starts.
//
// A Python OpenCV package ("cv2") ships a Qt of its own and points variables such as
// QT_QPA_PLATFORM_PLUGIN_PATH at its plugins. Started from such an environment, this program
// would load plugins built for that other Qt and fail to start, or crash, instead of using the
// system's.
#pragma once

class QString;

// True for a variable the start-up removes: its name begins with "QT_" and its value contains
// "cv2". A plain substring test: the paths differ from one installation to the next.
bool is_foreign_qt_variable(const QString& name, const QString& value);

// Removes every such variable from the process environment. Call it before the application
// object exists, so the toolkit never sees them.
void clean_environment();
