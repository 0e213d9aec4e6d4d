// The command line of tarnovel-batch.
#pragma once

#include "scoring/pass_options.h"
#include "selection/xmp_sidecar.h"

#include <QSettings>
#include <QString>
#include <QStringList>

struct BatchOptions
{
    QString images;
    QString output;
    int count = 0;
    QString param_path;
    QString bin_path;
    QString csv_path;    // empty: no CSV
    QString report_path; // empty: no report page (--report, ends in .html or .htm)
    bool force = false;  // the CSV may replace a file that is not a ranking of this tool
    bool xmp = false;    // write the ranking into XMP sidecars
    SidecarNaming xmp_naming = SidecarNaming::full;
    scoring::PassOptions pass; // the detector, threads, subfolders and formats of the pass
    bool distinct = false;     // one frame per moment among the picks
};

struct ParsedOptions
{
    enum class Outcome
    {
        run,
        help,
        version,
        usage_error
    };
    Outcome outcome = Outcome::usage_error;
    BatchOptions options;
    QString text; // the help text, or what is wrong with the command line
};

// Model paths not given on the command line come from `settings` ("config.ini" of the working
// directory), with the same keys and defaults as the window.
ParsedOptions parse_batch_options(const QStringList& arguments, const QSettings& settings);
