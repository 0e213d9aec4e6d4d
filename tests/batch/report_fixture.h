// A run's worth of report input for the report tests: photos with hostile and undecodable
// names, picks, failures, terms and, when asked, moments, with thumbnails made from pictures
// drawn here.
#pragma once

#include "batch/report_page.h"

#include <QString>

namespace report_fixture {

// The name that would run a script if the page wrote it as markup.
inline const QString hostile_name = QStringLiteral("<img src=x onerror=alert(1)>.jpg");

// Eight ranked photos (the first three picks) and two failures; with `moments`, the photos
// fall into three moments. `image_folder` is written into the input as the run's folder.
ReportInput input(const QString& image_folder, bool moments);

// Writes each ranked photo of `input` into its image folder as a JPEG, so that the page's links
// to the originals lead somewhere. Empty on success, otherwise what failed.
QString write_originals(const ReportInput& input);

} // namespace report_fixture
