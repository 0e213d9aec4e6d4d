// Parsing the command line of tarnovel-batch.
#include "batch/batch_options.h"

#include "cli/command_line.h"
#include "cli/data_files.h"
#include "platform/settings_keys.h"

#include <QCommandLineParser>
#include <QFile>

namespace {

// A file the program brings, where it is found (see tool_cli::find_data_file).
QString data_file(const QString& relative)
{
    // The lookup works on native file-name bytes, so the name is encoded on the way in and its
    // answer decoded on the way out.
    return QFile::decodeName(tool_cli::find_data_file(QFile::encodeName(relative).toStdString()).c_str());
}

// The parser contributes the usage line and the option list, so its options must be added before
// this is called. The text below them is what users rely on: exit statuses 1, 3 and 4 are set in
// BatchRun::all_done, and a change there has to be made here too.
QString help_text(const QCommandLineParser& parser)
{
    return parser.helpText() +
           QStringLiteral("\n"
                          "Scores every photo of the image folder, copies the N best into the output folder\n"
                          "and prints on stdout, one per line, what the window's message area shows, in the\n"
                          "window's own (Chinese) words: each photo's score, \"筛选图片复制中...\", a line\n"
                          "per copy and \"已完成!\". A progress bar is drawn on stderr when stderr is a\n"
                          "terminal. Without --param/--bin the network comes from model/param and model/bin\n"
                          "of config.ini in the working directory (default models/model.ncnn.param and\n"
                          "models/model.ncnn.bin); without --cascade the face detector is\n"
                          "data/haarcascade_frontalface_alt.xml. Such default files are looked for in the\n"
                          "working directory first, then in the installed data (share/tarnovel beside the\n"
                          "program's bin/). Files and folders named on the command line are taken from the\n"
                          "working directory as given.\n"
                          "\n"
                          "CSV: UTF-8, a header line, then rank, file name and score text per photo. A\n"
                          "cell a spreadsheet would take for a formula (beginning with =, +, -, @, a tab\n"
                          "or a carriage return, and not a plain number) is written with a leading\n"
                          "apostrophe ('), which spreadsheets show as text. The CSV never replaces a\n"
                          "file that is not a ranking of this tool (a photo, a copy, any file whose\n"
                          "first line is not its header), nor takes the name of a photo the run copies\n"
                          "into the output folder: such a run is refused before the first photo is\n"
                          "scored, unless --force. When a file name is not valid UTF-8 (shown with U+FFFD\n"
                          "in file_name), a last column file_name_bytes gives every row's exact name,\n"
                          "percent-encoded (each byte but A-Z a-z 0-9 - . _ ~ as %XX).\n"
                          "\n"
                          "XMP: with --xmp, the ranking is written into an XMP sidecar beside each scored\n"
                          "photo (the photos themselves are never changed): the N best, the ones copied,\n"
                          "get 4 stars and the label Green (unless the user set a label); the others 3, 2\n"
                          "or 1 star by the third of the rest of the ranking they fall in. 5 stars stay\n"
                          "the user's: a sidecar already rated 5 or -1 (rejected) keeps its rating; a Green\n"
                          "label on a photo no longer among the best is removed. Only the rating and the\n"
                          "label change in an existing sidecar (xmp:Rating, xmp:Label and, where present,\n"
                          "MicrosoftPhoto:Rating, digiKam:ColorLabel, darktable:colorlabels); one that\n"
                          "cannot be read is left alone with a line on stdout. Photos without a score get\n"
                          "no sidecar. --xmp-name=full names the sidecar photo.jpg.xmp (darktable, digiKam;\n"
                          "the default), --xmp-name=stem names it photo.xmp (Lightroom, Capture One); a\n"
                          "sidecar already there under the other name is updated instead. A sidecar that\n"
                          "is a link, a FIFO, a device or larger than 8 MiB is left alone with a line.\n"
                          "Names are printed with control characters escaped.\n"
                          "\n"
                          "Distinct moments: with --distinct, photos whose pictures are near-identical\n"
                          "and (when both say) were taken within 5 seconds of each other are one moment,\n"
                          "as the frames of a burst are; each moment is represented by its best frame\n"
                          "(among frames scoring within 5 points, one with open eyes when the model tells\n"
                          "term_eyes), the ranking lists these first, and the N copied are N different\n"
                          "moments. A line after the scores says how many moments the photos made, and the\n"
                          "CSV gains a moment column.\n"
                          "\n"
                          "Formats: JPEG, PNG and BMP as in the window, and TIFF (the first page), WebP (an\n"
                          "animation's first frame), HEIC/HEIF/AVIF (the primary image, turned as stored)\n"
                          "and camera raw files (DNG, CR2, CR3, NEF, ARW, RAF, ORF, RW2 and the others\n"
                          "LibRaw reads), chosen by the file's content. A raw file is read from the JPEG\n"
                          "preview its camera embedded when that is at least 1600 pixels long (or as large\n"
                          "as a half-size decode), else from its sensor data at half size; --raw=full\n"
                          "decodes the sensor data at full size.\n"
                          "\n"
                          "Memory: the network's working memory for one photo is measured when it is\n"
                          "loaded; the memory budget is TARNOVEL_MEMORY_BUDGET_MB (MiB) when set, otherwise\n"
                          "half of the physical memory, at most 1 GiB. A network that alone needs more is\n"
                          "refused (exit status 1); a TARNOVEL_MEMORY_BUDGET_MB that is not a whole number\n"
                          "from 1 to 2^40 is refused before any work (exit status 2).\n"
                          "\n"
                          "Before the first photo is read, the image folder must be listable, the output\n"
                          "folder a writable folder and the CSV writable where it is named; otherwise the\n"
                          "run ends with one line on stderr and exit status 1, and nothing is written.\n"
                          "\n"
                          "Exit status: 0 done; 1 the image folder, the output folder, the model, the CSV\n"
                          "file, an XMP sidecar or the standard output cannot be used; 2 a command-line\n"
                          "error; 3 a photo that\n"
                          "should have been copied was not (the output says why); 4 not one photo was\n"
                          "scored, and some could not be because of the network or the face detector (an\n"
                          "output of other than one value, not a number, a run that fails): said once on\n"
                          "stderr after the photos' lines.\n"
                          "Interrupted (Ctrl-C, SIGTERM): one line on stderr saying how many photos were\n"
                          "scored and what was left undone, then status 130 or 143.\n");
}

} // namespace

// Works in three stages: declare the options, check what was typed, then copy the values into the
// result. The outcome starts as usage_error, so an early return that only fills in the text
// already reports an error; help, version and run are set explicitly. Options are filled in only
// after the last check, so they hold their defaults unless the outcome is run. A new check belongs
// before that point. No folder or model is tested here, only the form of the arguments.
ParsedOptions parse_batch_options(const QStringList& arguments, const QSettings& settings)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("tarnovel-batch: picks the best portrait photos of a folder from the command line."));
    // One option with two names: isSet is true for -h as well as for --help.
    const QCommandLineOption help_option({QStringLiteral("h"), QStringLiteral("help")},
                                         QStringLiteral("Shows this help."));
    const QCommandLineOption version_option(QStringLiteral("version"), QStringLiteral("Shows the version."));
    // "(required)" is only text for the help. QCommandLineParser has no mandatory options, so the
    // loop after parsing enforces it. The last argument names the value, and its presence is what
    // makes the option take one.
    const QCommandLineOption images_option(QStringLiteral("images"), QStringLiteral("The image folder (required)."),
                                           QStringLiteral("DIR"));
    const QCommandLineOption output_option(QStringLiteral("output"), QStringLiteral("The output folder (required)."),
                                           QStringLiteral("DIR"));
    const QCommandLineOption count_option(
        QStringLiteral("count"), QStringLiteral("How many photos to copy, 0 or more (required)."), QStringLiteral("N"));
    // No default is given here or for --bin: the fallback is a path from the settings, and isSet
    // decides further down which of the two is used.
    const QCommandLineOption param_option(QStringLiteral("param"), QStringLiteral("The network structure file."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption bin_option(QStringLiteral("bin"), QStringLiteral("The network weights file."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption csv_option(
        QStringLiteral("csv"),
        QStringLiteral(
            "Writes the whole ranking (rank, file name, score, then one column per term_ blob of the model) to FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption report_option(
        QStringLiteral("report"),
        QStringLiteral("Writes the ranking as one offline HTML page (thumbnails, picks, term bars) to FILE.html."),
        QStringLiteral("FILE.html"));
    // Without a value name this is a plain switch. In "--xmp photo" the word photo is therefore
    // not its value but a stray argument, which is refused below.
    const QCommandLineOption xmp_option(QStringLiteral("xmp"),
                                        QStringLiteral("Writes the ranking into XMP sidecars beside the photos."));
    // The fourth argument is the default, so value() gives "full" when the option is absent and
    // the check below needs no special case for it. The same holds for --raw and "preview".
    const QCommandLineOption xmp_name_option(
        QStringLiteral("xmp-name"), QStringLiteral("Sidecar names: full (photo.jpg.xmp, default) or stem (photo.xmp)."),
        QStringLiteral("full|stem"), QStringLiteral("full"));
    const QCommandLineOption recursive_option(
        QStringLiteral("recursive"),
        QStringLiteral("Also scores the photos of the image folder's subfolders (symbolic links to folders are not "
                       "followed); names are shown relative to the image folder, and copies keep that path under "
                       "the output folder."));
    const QCommandLineOption raw_option(
        QStringLiteral("raw"),
        QStringLiteral("Camera raw files: preview (the JPEG the camera embedded, when at least 1600 pixels long or "
                       "as large as a half-size decode; default) or full (the full decode of the sensor data)."),
        QStringLiteral("preview|full"), QStringLiteral("preview"));
    const QCommandLineOption distinct_option(
        QStringLiteral("distinct"), QStringLiteral("Keeps one frame per moment: the N best are N different moments."));
    const QCommandLineOption cascade_option(
        QStringLiteral("cascade"),
        QStringLiteral("The face detector cascade (default data/haarcascade_frontalface_alt.xml, see below)."),
        QStringLiteral("FILE"));
    const QCommandLineOption threads_option(QStringLiteral("threads"),
                                            QStringLiteral("Photos scored at once, 1 to 1024 (default: every core)."),
                                            QStringLiteral("N"));
    // Besides what its help says, this also lifts the refusal of a CSV in the output folder that
    // has the name of a photo (see csv_replacement_problem).
    const QCommandLineOption force_option(
        QStringLiteral("force"), QStringLiteral("Lets --csv replace a file that is not a ranking of this tool."));
    // The parser knows only what is added here: an option declared above but missing from this
    // list would be refused as unknown. The help shows the options in this order.
    parser.addOptions({help_option, version_option, images_option, output_option, count_option, param_option,
                       bin_option, cascade_option, threads_option, csv_option, force_option, xmp_option,
                       xmp_name_option, distinct_option, report_option, recursive_option, raw_option});

    ParsedOptions parsed;
    // parse() reports a problem instead of printing it and ending the process as process() would,
    // which leaves the output and the exit status to the caller. An unknown option or a missing
    // value fails here, before --help is looked at, so "--help --foo" gives the error and not the
    // help.
    if (!parser.parse(arguments)) {
        parsed.text = parser.errorText();
        return parsed;
    }
    // Help and version are answered before the required options are asked for, so "--help" works
    // alone. When both are given, help wins.
    if (parser.isSet(help_option)) {
        parsed.outcome = ParsedOptions::Outcome::help;
        parsed.text = help_text(parser);
        return parsed;
    }
    if (parser.isSet(version_option)) {
        parsed.outcome = ParsedOptions::Outcome::version;
        return parsed;
    }
    // This catches a path with a space that was not quoted: "--images My Photos" takes "My" as the
    // folder and leaves "Photos" over, which would otherwise be ignored while the wrong folder was
    // scored.
    if (!parser.positionalArguments().isEmpty()) {
        parsed.text = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().join(QLatin1Char(' ')));
        return parsed;
    }
    // Reports the first missing option in the order images, output, count. Only presence is
    // tested: "--images=" passes with an empty value, for which images_folder_problem has its own
    // message.
    for (const QCommandLineOption* required : {&images_option, &output_option, &count_option}) {
        if (!parser.isSet(*required)) {
            parsed.text = QStringLiteral("option --%1 is required").arg(required->names().constFirst());
            return parsed;
        }
    }
    bool count_ok = false;
    const int count = parser.value(count_option).toInt(&count_ok);
    // toInt clears count_ok for an empty text, for "3.5", for "12x" and for a number above the int
    // range such as 3000000000. "-1" converts well and is stopped by the second test, while 0 is
    // accepted and asks for no copies.
    if (!count_ok || count < 0) {
        parsed.text =
            QStringLiteral("--count needs a whole number of 0 or more, not \"%1\"").arg(parser.value(count_option));
        return parsed;
    }

    // 0 cannot be typed, since the accepted range begins at 1, so it is free to mean that
    // --threads was not given.
    int threads = 0;
    // The option must be tested first: without it the value is an empty text, which is no number,
    // and a plain run would be refused.
    if (parser.isSet(threads_option) &&
        !tool_cli::parse_whole_number(parser.value(threads_option).toStdString(), 1, 1024, threads)) {
        parsed.text = QStringLiteral("--threads needs a whole number from 1 to 1024, not \"%1\"")
                          .arg(parser.value(threads_option));
        return parsed;
    }

    const QString xmp_name = parser.value(xmp_name_option);
    // The comparison is exact, so "Stem" is refused. It is made even without --xmp, so a misspelt
    // name is reported and not silently ignored.
    if (xmp_name != QLatin1String("full") && xmp_name != QLatin1String("stem")) {
        parsed.text = QStringLiteral("--xmp-name needs full or stem, not \"%1\"").arg(xmp_name);
        return parsed;
    }

    const QString raw = parser.value(raw_option);
    // Exact match here too. Later code compares only with "full", so a value let through by
    // mistake would quietly act as preview.
    if (raw != QLatin1String("preview") && raw != QLatin1String("full")) {
        parsed.text = QStringLiteral("--raw needs preview or full, not \"%1\"").arg(raw);
        return parsed;
    }

    // The page is written over whatever file has its name: a name that must end in .html
    // keeps a slip of the command line from replacing a photo.
    const QString report = parser.value(report_option);
    // The isSet test lets a run without a report through, as its empty name has no ending.
    // "Best.HTML" passes, since case is ignored, and "best.jpg" is refused. "--report=" is refused
    // as well, so an empty report path can only mean that no report was asked for.
    if (parser.isSet(report_option) && !report.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) &&
        !report.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive)) {
        parsed.text = QStringLiteral("--report needs a file name ending in .html or .htm, not \"%1\"").arg(report);
        return parsed;
    }

    // Nothing below can fail. The values go straight into the result through this reference.
    BatchOptions& options = parsed.options;
    options.images = parser.value(images_option);
    options.output = parser.value(output_option);
    options.count = count;
    // Only the path from the settings goes through data_file, which may find it in the installed
    // data. A path from the command line is kept exactly as typed, so a wrong one is never
    // replaced by an installed file.
    options.param_path =
        parser.isSet(param_option) ? parser.value(param_option) : data_file(settings_keys::model_param.read(settings));
    options.bin_path =
        parser.isSet(bin_option) ? parser.value(bin_option) : data_file(settings_keys::model_bin.read(settings));
    // The right-hand side reads the default that PassOptions holds before the assignment
    // overwrites it, so the cascade path must not be set earlier in this function.
    options.pass.cascade_path =
        parser.isSet(cascade_option) ? parser.value(cascade_option) : data_file(options.pass.cascade_path);
    // Carries the 0 from above when --threads is absent; the help describes that case as every
    // core.
    options.pass.workers = threads;
    // An absent --csv gives an empty text, which is how the checks and BatchRun recognise a run
    // without a CSV.
    options.csv_path = parser.value(csv_option);
    options.report_path = report;
    // The report's thumbnails are made on the workers from the pictures they decode anyway.
    options.pass.thumbnails = !report.isEmpty();
    options.force = parser.isSet(force_option);
    options.xmp = parser.isSet(xmp_option);
    options.distinct = parser.isSet(distinct_option);
    // The value was checked above, so whatever is not "stem" is "full" here.
    options.xmp_naming = xmp_name == QLatin1String("stem") ? SidecarNaming::stem : SidecarNaming::full;
    // The batch tool reads what cameras and phones write; the window keeps its three formats.
    options.pass.camera_formats = true;
    options.pass.recursive = parser.isSet(recursive_option);
    options.pass.raw_full = raw == QLatin1String("full");
    // Set last, so that an outcome of run always comes with complete options.
    parsed.outcome = ParsedOptions::Outcome::run;
    return parsed;
}
