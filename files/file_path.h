// How a folder text and a file name become a path, for the scoring pass, the copy pass and
// the preview alike.
#pragma once

#include <QString>

// Joins a folder text and a file name with the platform's separator, adding none when the
// folder already ends with one. An empty folder text stands for the working directory.
QString join_path(const QString& folder, const QString& name);
